import { describe, expect, it } from "vitest";
import type { SpeechEvent } from "../bridge/desktop";
import { readSpeechEvent, speechAction, speechEventKey, SpeechRepeatFilter, type SpeechAction } from "./speechEvents";

const event = (fields: Partial<SpeechEvent> & { eventType: string }): SpeechEvent => ({
  text: null,
  isFinal: null,
  stability: null,
  message: null,
  chunks: null,
  bytes: null,
  ...fields,
});

const timeout = "Speech worker stderr: Error: 10 ABORTED: Stream timed out after receiving no more client requests.";

describe("readSpeechEvent", () => {
  it("reads a full payload", () => {
    const payload = event({ eventType: "transcript", text: "こんにちは", isFinal: true, stability: 0.9 });
    expect(readSpeechEvent(payload)).toEqual(payload);
  });

  const refused: { name: string; payload: unknown }[] = [
    { name: "null", payload: null },
    { name: "a string", payload: "ready" },
    { name: "no event type", payload: { text: "x" } },
    { name: "a numeric event type", payload: { eventType: 3 } },
  ];
  for (const { name, payload } of refused) {
    it(`refuses ${name}`, () => expect(readSpeechEvent(payload)).toBeNull());
  }

  it("reads fields of the wrong type as null", () => {
    expect(readSpeechEvent({ eventType: "transcript", text: 5, isFinal: "true", chunks: "2" })).toEqual(
      event({ eventType: "transcript" }),
    );
  });
});

describe("speechEventKey", () => {
  const cases: { name: string; event: SpeechEvent; key: string }[] = [
    {
      name: "final text",
      event: event({ eventType: "transcript", text: "はい", isFinal: true }),
      key: "transcript:true:はい",
    },
    {
      name: "interim text",
      event: event({ eventType: "transcript", text: "は", isFinal: false }),
      key: "transcript:false:は",
    },
    { name: "message without text", event: event({ eventType: "error", message: "boom" }), key: "error:null:boom" },
    { name: "text before message", event: event({ eventType: "error", text: "t", message: "m" }), key: "error:null:t" },
    { name: "neither", event: event({ eventType: "ready" }), key: "ready:null:" },
    {
      name: "counters are not part of it",
      event: event({ eventType: "audioStats", chunks: 9, bytes: 9 }),
      key: "audioStats:null:",
    },
  ];
  for (const { name, event: e, key } of cases) {
    it(name, () => expect(speechEventKey(e)).toBe(key));
  }
});

describe("SpeechRepeatFilter", () => {
  const interim = event({ eventType: "transcript", text: "は", isFinal: false });
  const final = event({ eventType: "transcript", text: "はい", isFinal: true });
  const stderr = event({ eventType: "error", message: "warning" });

  const cases: { name: string; deliveries: SpeechEvent[]; handled: boolean[] }[] = [
    {
      name: "each event delivered twice is handled once",
      deliveries: [interim, interim, final, final],
      handled: [true, false, true, false],
    },
    // Two utterances of the same phrase from a recogniser without interim results.
    {
      name: "the same phrase said twice is handled twice",
      deliveries: [final, final, final, final],
      handled: [true, false, true, false],
    },
    { name: "a single delivery is handled", deliveries: [stderr, final, final], handled: [true, true, false] },
    {
      name: "a copy is recognised by content, not identity",
      deliveries: [final, { ...final }],
      handled: [true, false],
    },
  ];
  for (const { name, deliveries, handled } of cases) {
    it(name, () => {
      const filter = new SpeechRepeatFilter();
      expect(
        deliveries.map((d) => filter.accept(d)),
        name,
      ).toEqual(handled);
    });
  }
});

describe("speechAction", () => {
  const cases: { name: string; event: SpeechEvent; action: SpeechAction }[] = [
    { name: "ready", event: event({ eventType: "ready" }), action: { kind: "listening" } },
    {
      name: "audio stats",
      event: event({ eventType: "audioStats", chunks: 10, bytes: 13_640 }),
      action: { kind: "listening" },
    },
    { name: "ended", event: event({ eventType: "ended" }), action: { kind: "stop" } },
    { name: "the stream timeout", event: event({ eventType: "error", message: timeout }), action: { kind: "stop" } },
    {
      name: "an abort that is not a timeout",
      event: event({ eventType: "error", message: "10 ABORTED: cancelled" }),
      action: { kind: "error", message: "10 ABORTED: cancelled" },
    },
    {
      name: "an error without message",
      event: event({ eventType: "error" }),
      action: { kind: "error", message: null },
    },
    {
      name: "final transcript",
      event: event({ eventType: "transcript", text: "資料を作る", isFinal: true }),
      action: { kind: "transcript", text: "資料を作る", isFinal: true },
    },
    {
      name: "interim transcript",
      event: event({ eventType: "transcript", text: "資料", isFinal: false }),
      action: { kind: "transcript", text: "資料", isFinal: false },
    },
    {
      name: "transcript without a final flag is interim",
      event: event({ eventType: "transcript", text: "資料" }),
      action: { kind: "transcript", text: "資料", isFinal: false },
    },
    {
      name: "transcript without text",
      event: event({ eventType: "transcript", isFinal: true }),
      action: { kind: "none" },
    },
    {
      name: "transcript with empty text",
      event: event({ eventType: "transcript", text: "" }),
      action: { kind: "none" },
    },
    { name: "an unknown type", event: event({ eventType: "debug", message: "x" }), action: { kind: "none" } },
  ];
  for (const { name, event: e, action } of cases) {
    it(name, () => expect(speechAction(e)).toEqual(action));
  }
});
