// The voice module's state machine: the shortcut toggle, start with chunks
// queued until the core's stream is ready, stop, and the speech events.
//
//   idle -> starting (start) -> capturing (capture ready, chunks queue)
//        -> streaming (core stream ready, chunks sent) -> idle (stop)
//
// Every core call and the clock come in through `VoiceSessionDeps`, so that the
// whole sequence runs against fakes in tests.

import type { AudioCapture } from "./capture";
import { errorLine, timedLine } from "./logLines";
import { encodeCaptureBuffer } from "./pcm";
import { ShortcutGuard } from "./shortcutGuard";
import { readSpeechEvent, speechAction, SpeechRepeatFilter } from "./speechEvents";

/** The menu-bar status the core shows. */
export type TranscriptStatus = "idle" | "listening" | "error";

/** Where the session is, for callers and tests. */
export type VoicePhase = "idle" | "starting" | "capturing" | "streaming";

export interface VoiceSessionDeps {
  /** Runs a core command; rejects with the core's error. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  capture: AudioCapture;
  /** Milliseconds on a monotonic clock. */
  now(): number;
  /** Hands interim or final text to the page. */
  dispatchSpeechText(detail: { text: string; isFinal: boolean }): void;
}

type Settled = { ok: true } | { ok: false; error: unknown };

const settle = (promise: Promise<unknown>): Promise<Settled> =>
  promise.then(
    (): Settled => ({ ok: true }),
    (error: unknown): Settled => ({ ok: false, error }),
  );

export class VoiceSession {
  private capturing = false;
  private starting = false;
  private stopping = false;
  private streamReady = false;
  /** Base64 chunks captured before the core's stream was ready, in capture order. */
  private queue: string[] = [];
  private startTime = 0;
  /** Bumped by every start and stop; work of an older attempt sees it changed and gives up. */
  private attempt = 0;
  private readonly repeats = new SpeechRepeatFilter();
  private readonly guard: ShortcutGuard;

  constructor(private readonly deps: VoiceSessionDeps) {
    this.guard = new ShortcutGuard(deps.now);
  }

  get phase(): VoicePhase {
    if (this.capturing) return this.streamReady ? "streaming" : "capturing";
    return this.starting ? "starting" : "idle";
  }

  /** The number of chunks waiting for the core's stream. */
  get queuedChunks(): number {
    return this.queue.length;
  }

  /** A voice-shortcut press: ignored within 700 ms of the last accepted one, else toggles listening. */
  async handleShortcut(): Promise<void> {
    if (!this.guard.accept()) return;
    this.log("Transcript window received voice shortcut");
    if (this.capturing) await this.stop();
    else await this.start();
  }

  /** Opens the microphone ahead of the first start; failures are logged, never thrown. */
  async warmUp(): Promise<void> {
    try {
      await this.deps.capture.prepare();
    } catch (error) {
      this.logError("Failed to warm up audio capture", error);
    }
  }

  /** Starts listening; ignored while capturing or starting. Never throws. */
  async start(): Promise<void> {
    if (this.capturing || this.starting) return;
    this.starting = true;
    const attempt = ++this.attempt;
    const superseded = () => attempt !== this.attempt;
    this.startTime = this.deps.now();
    this.streamReady = false;
    this.queue = [];
    let streamRequest: Promise<Settled> | null = null;
    try {
      void this.setStatus("listening");

      const { capture } = this.deps;
      const support = capture.support();
      if (!support.mediaDevices) {
        throw new Error(
          `Microphone access is not available in this WebView (secureContext=${support.secureContext}, mediaDevices=${support.mediaDevices})`,
        );
      }
      const inputs = await capture.countAudioInputs();
      if (superseded()) return;
      this.log(`Audio input devices visible: ${inputs}`);
      if (inputs === 0) throw new Error("No microphone device is visible to the app");

      // The core starts its worker while the microphone is being set up.
      streamRequest = settle(this.deps.invoke("start_speech_stream"));

      await capture.prepare(() => this.logTimed("getUserMedia ready"));
      if (superseded()) return;
      this.logTimed("audio capture ready");
      this.capturing = true;

      const started = await streamRequest;
      if (superseded()) return;
      if (!started.ok) throw started.error;
      this.streamReady = true;
      this.logTimed("speech stream ready");
      this.flushQueue(attempt);
    } catch (error) {
      // A stop that came in meanwhile has already cleaned up after this attempt.
      if (!superseded()) await this.failStart(error, streamRequest !== null);
    } finally {
      this.starting = false;
    }
  }

  /**
   * Stops listening; ignored while stopping, and when nothing is capturing and
   * the microphone was never opened. The microphone and audio graph stay open.
   */
  async stop(): Promise<void> {
    if (this.stopping) return;
    if (!this.capturing && !this.deps.capture.hasMicrophone()) return;
    this.stopping = true;
    this.attempt++;
    this.capturing = false;
    this.streamReady = false;
    this.queue = [];
    try {
      await this.deps.invoke("stop_speech_stream");
    } catch (error) {
      this.logError("Failed to stop speech stream", error);
    } finally {
      this.stopping = false;
    }
    await this.setStatus("idle");
  }

  /** One processing buffer: queued while the core's stream is not ready, else sent. */
  handleAudioBuffer(samples: Float32Array, sampleRate: number): void {
    if (!this.capturing) return;
    for (const chunk of encodeCaptureBuffer(samples, sampleRate)) {
      if (this.streamReady) this.sendChunk(chunk, this.attempt);
      else this.queue.push(chunk);
    }
  }

  /** A "speech-transcript" payload; the second delivery of each event is dropped. */
  async handleSpeechEvent(payload: unknown): Promise<void> {
    const event = readSpeechEvent(payload);
    if (!event || !this.repeats.accept(event)) return;
    const action = speechAction(event);
    switch (action.kind) {
      case "listening":
        await this.setStatus("listening");
        return;
      case "stop":
        await this.stop();
        return;
      case "error":
        await this.setStatus("error");
        if (action.message) this.deps.dispatchSpeechText({ text: action.message, isFinal: false });
        return;
      case "transcript":
        this.log(`Transcript window received ${action.isFinal ? "final" : "interim"}: ${action.text}`);
        if (action.isFinal) {
          this.deps.dispatchSpeechText({ text: "", isFinal: false });
          this.deps.dispatchSpeechText({ text: action.text, isFinal: true });
          this.deps.invoke("log_transcript", { text: action.text }).catch(() => {});
        } else {
          this.deps.dispatchSpeechText({ text: action.text, isFinal: false });
        }
        return;
      case "none":
        return;
    }
  }

  /** Registers the voice shortcut with the core; a failure shows as status "error". */
  async registerShortcut(shortcut: string): Promise<void> {
    try {
      const label = await this.deps.invoke("set_voice_shortcut", { shortcut });
      this.log(`Voice shortcut set to ${String(label)}`);
    } catch (error) {
      await this.setStatus("error");
      this.logError("Failed to set voice shortcut", error);
    }
  }

  /** Sets the menu-bar status; a failure is logged. Never throws. */
  async setStatus(status: TranscriptStatus): Promise<void> {
    try {
      await this.deps.invoke("set_transcript_status", { status });
    } catch (error) {
      this.logError("Failed to update menu bar icon", error);
    }
  }

  /** Appends a line to the voice log without waiting for it. */
  log(text: string): void {
    // A log line that cannot be written has nowhere better to go.
    this.deps.invoke("log_voice_event", { text }).catch(() => {});
  }

  /** Logs "{context}: {error}" and writes it to the console too. */
  logError(context: string, error: unknown): void {
    const line = errorLine(context, error);
    console.error(line);
    this.log(line);
  }

  private logTimed(label: string): void {
    this.log(timedLine(label, this.startTime, this.deps.now()));
  }

  private async failStart(error: unknown, streamRequested: boolean): Promise<void> {
    this.capturing = false;
    this.streamReady = false;
    this.queue = [];
    if (streamRequested) await this.deps.invoke("stop_speech_stream").catch(() => {});
    await this.setStatus("error");
    this.logError("Failed to start voice recognition", error);
  }

  private flushQueue(attempt: number): void {
    const queued = this.queue;
    this.queue = [];
    this.log(`Flushing buffered speech audio chunks: ${queued.length}`);
    // Sent without waiting, in order, before any newer buffer can be sent.
    for (const chunk of queued) {
      if (!this.capturing || !this.streamReady) break;
      this.sendChunk(chunk, attempt);
    }
  }

  private sendChunk(data: string, attempt: number): void {
    this.deps.invoke("send_speech_audio_chunk", { data }).catch((error: unknown) => {
      // A late failure of an earlier session must not stop the current one.
      if (!this.capturing || attempt !== this.attempt) return;
      this.logError("Failed to send speech audio; stopping current session", error);
      void this.stop();
    });
  }
}
