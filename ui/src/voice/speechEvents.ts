import type { SpeechEvent } from "../bridge/desktop";

/** What the voice module does with one speech event. */
export type SpeechAction =
  | { kind: "listening" }
  | { kind: "stop" }
  | { kind: "error"; message: string | null }
  | { kind: "transcript"; text: string; isFinal: boolean }
  | { kind: "none" };

const nullableString = (value: unknown): string | null => (typeof value === "string" ? value : null);
const nullableBoolean = (value: unknown): boolean | null => (typeof value === "boolean" ? value : null);
const nullableNumber = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;

/**
 * Reads a "speech-transcript" payload. Returns null when it is not an object
 * with a string `eventType`; any other field of the wrong type reads as null.
 */
export function readSpeechEvent(payload: unknown): SpeechEvent | null {
  if (typeof payload !== "object" || payload === null) return null;
  const record = payload as Record<string, unknown>;
  if (typeof record.eventType !== "string") return null;
  return {
    eventType: record.eventType,
    text: nullableString(record.text),
    isFinal: nullableBoolean(record.isFinal),
    stability: nullableNumber(record.stability),
    message: nullableString(record.message),
    chunks: nullableNumber(record.chunks),
    bytes: nullableNumber(record.bytes),
  };
}

/** The key two deliveries of the same event share: type, final flag and text (else message). */
export function speechEventKey(event: SpeechEvent): string {
  return [event.eventType, String(event.isFinal), event.text ?? event.message ?? ""].join(":");
}

/**
 * Drops the second delivery of an event. The core emits every worker line twice
 * (to this window, then to every listener), so an event whose key equals the
 * one just handled is its copy. Only one copy is dropped: a third equal event
 * in a row is new, so that the same short phrase said twice is not lost.
 */
export class SpeechRepeatFilter {
  private lastKey: string | null = null;
  private lastCopySeen = false;

  /** True when the event should be handled; false for the copy of the previous one. */
  accept(event: SpeechEvent): boolean {
    const key = speechEventKey(event);
    if (key === this.lastKey && !this.lastCopySeen) {
      this.lastCopySeen = true;
      return false;
    }
    this.lastKey = key;
    this.lastCopySeen = false;
    return true;
  }
}

/** The recognition service ends long streams with this error; it is a normal end, not a failure. */
export function isStreamTimeout(message: string | null): boolean {
  return message !== null && message.includes("10 ABORTED") && message.includes("Stream timed out");
}

/** Decides what a speech event asks for. */
export function speechAction(event: SpeechEvent): SpeechAction {
  switch (event.eventType) {
    case "ready":
    case "audioStats":
      return { kind: "listening" };
    case "error":
      return isStreamTimeout(event.message) ? { kind: "stop" } : { kind: "error", message: event.message };
    case "ended":
      return { kind: "stop" };
    case "transcript":
      if (event.text === null || event.text === "") return { kind: "none" };
      return { kind: "transcript", text: event.text, isFinal: event.isFinal === true };
    default:
      return { kind: "none" };
  }
}
