import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SpeechEvent } from "../bridge/desktop";
import type { AudioCapture, CaptureSupport } from "./capture";
import { encodeCaptureBuffer } from "./pcm";
import { VoiceSession } from "./voiceSession";

function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets every pending promise callback run. */
const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

type Call = { command: string; args?: Record<string, unknown> };

/** A core that records every command; a command answers null unless a handler is set for it. */
function fakeCore() {
  const calls: Call[] = [];
  const handlers = new Map<string, (args?: Record<string, unknown>) => Promise<unknown>>();
  return {
    calls,
    handlers,
    invoke: async (command: string, args?: Record<string, unknown>) => {
      calls.push({ command, args });
      const handler = handlers.get(command);
      return handler ? handler(args) : null;
    },
    /** The commands other than log lines, in call order. */
    commands: () => calls.filter((call) => call.command !== "log_voice_event").map((call) => call.command),
    logs: () => calls.filter((call) => call.command === "log_voice_event").map((call) => call.args?.text),
    statuses: () => calls.filter((call) => call.command === "set_transcript_status").map((call) => call.args?.status),
    sent: () => calls.filter((call) => call.command === "send_speech_audio_chunk").map((call) => call.args?.data),
  };
}

/** A microphone that opens at its first preparation, optionally only when the test lets it. */
function fakeCapture() {
  let opened = false;
  const state = {
    support: { secureContext: true, mediaDevices: true } as CaptureSupport,
    inputs: 1,
    gate: null as Promise<void> | null,
    failure: null as unknown,
  };
  const capture: AudioCapture = {
    support: () => state.support,
    countAudioInputs: async () => state.inputs,
    hasMicrophone: () => opened,
    prepare: vi.fn(async (onMicrophoneReady?: () => void) => {
      if (state.gate) await state.gate;
      if (state.failure !== null) throw state.failure;
      if (!opened) {
        opened = true;
        onMicrophoneReady?.();
      }
    }),
  };
  return { capture, state };
}

const buffer = (value: number) => new Float32Array(2_048).fill(value);

let now = 0;
let core: ReturnType<typeof fakeCore>;
let microphone: ReturnType<typeof fakeCapture>;
let speechText: { text: string; isFinal: boolean }[];
let session: VoiceSession;

beforeEach(() => {
  now = 1_000;
  core = fakeCore();
  microphone = fakeCapture();
  speechText = [];
  session = new VoiceSession({
    invoke: core.invoke,
    capture: microphone.capture,
    now: () => now,
    dispatchSpeechText: (detail) => speechText.push(detail),
  });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("start and stop", () => {
  it("queues chunks until the core's stream is ready, flushes them in order, then sends directly", async () => {
    const stream = deferred();
    core.handlers.set("start_speech_stream", () => stream.promise);
    let releaseMicrophone!: () => void;
    microphone.state.gate = new Promise<void>((resolve) => (releaseMicrophone = resolve));

    const started = session.start();
    await settle();
    expect(session.phase).toBe("starting");
    // The worker is asked for before the microphone is ready.
    expect(core.commands()).toEqual(["set_transcript_status", "start_speech_stream"]);

    now = 1_012.4;
    releaseMicrophone();
    await settle();
    expect(session.phase).toBe("capturing");

    session.handleAudioBuffer(buffer(0.1), 48_000);
    session.handleAudioBuffer(buffer(0.2), 48_000);
    expect(session.queuedChunks).toBe(2);
    expect(core.sent()).toEqual([]);

    now = 1_250;
    stream.resolve(null);
    await started;
    session.handleAudioBuffer(buffer(0.3), 48_000);
    await settle();

    expect(session.phase).toBe("streaming");
    expect(core.sent()).toEqual([
      ...encodeCaptureBuffer(buffer(0.1), 48_000),
      ...encodeCaptureBuffer(buffer(0.2), 48_000),
      ...encodeCaptureBuffer(buffer(0.3), 48_000),
    ]);
    expect(core.logs()).toEqual([
      "Audio input devices visible: 1",
      "getUserMedia ready: 12ms",
      "audio capture ready: 12ms",
      "speech stream ready: 250ms",
      "Flushing buffered speech audio chunks: 2",
    ]);

    await session.stop();
    session.handleAudioBuffer(buffer(0.4), 48_000);
    await settle();

    expect(session.phase).toBe("idle");
    expect(core.sent()).toHaveLength(3);
    expect(core.commands().slice(-2)).toEqual(["stop_speech_stream", "set_transcript_status"]);
    expect(core.statuses()).toEqual(["listening", "idle"]);
  });

  it("keeps the microphone for the next start and queues again until that stream is ready", async () => {
    await session.start();
    await session.stop();
    const stream = deferred();
    core.handlers.set("start_speech_stream", () => stream.promise);

    const started = session.start();
    await settle();
    session.handleAudioBuffer(buffer(0.5), 48_000);
    expect(core.sent()).toEqual([]);
    stream.resolve(null);
    await started;

    expect(core.sent()).toEqual(encodeCaptureBuffer(buffer(0.5), 48_000));
    // The second start reused the open microphone: no new getUserMedia line.
    expect(core.logs().filter((line) => String(line).startsWith("getUserMedia ready"))).toHaveLength(1);
  });

  it("ignores a start while one is starting or capturing", async () => {
    const stream = deferred();
    core.handlers.set("start_speech_stream", () => stream.promise);
    const first = session.start();
    await session.start();
    await settle();
    await session.start();
    stream.resolve(null);
    await first;
    expect(core.commands().filter((command) => command === "start_speech_stream")).toHaveLength(1);
  });

  const failures: {
    name: string;
    arrange: () => void;
    error: string;
    stopsStream: boolean;
  }[] = [
    {
      name: "no microphone access in the web view",
      arrange: () => (microphone.state.support = { secureContext: false, mediaDevices: false }),
      error:
        "Failed to start voice recognition: Error: Microphone access is not available in this WebView (secureContext=false, mediaDevices=false)",
      stopsStream: false,
    },
    {
      name: "no audio input device",
      arrange: () => (microphone.state.inputs = 0),
      error: "Failed to start voice recognition: Error: No microphone device is visible to the app",
      stopsStream: false,
    },
    {
      name: "the microphone refused",
      arrange: () => (microphone.state.failure = new DOMException("Permission denied", "NotAllowedError")),
      error: "Failed to start voice recognition: NotAllowedError: Permission denied",
      stopsStream: true,
    },
    {
      name: "the core's stream failing to start",
      arrange: () =>
        core.handlers.set("start_speech_stream", async () => {
          throw "failed to start speech worker: No such file or directory";
        }),
      error: "Failed to start voice recognition: failed to start speech worker: No such file or directory",
      stopsStream: true,
    },
  ];
  for (const { name, arrange, error, stopsStream } of failures) {
    it(`fails to idle with status "error" on ${name}`, async () => {
      arrange();
      // A stop failure after a failed start is ignored.
      core.handlers.set("stop_speech_stream", async () => Promise.reject("speech bridge lock was poisoned"));
      const started = session.start();
      await settle();
      session.handleAudioBuffer(buffer(0.1), 48_000);
      await started;

      expect(session.phase, name).toBe("idle");
      expect(session.queuedChunks, name).toBe(0);
      expect(core.statuses(), name).toEqual(["listening", "error"]);
      expect(core.commands().includes("stop_speech_stream"), name).toBe(stopsStream);
      expect(core.logs().at(-1), name).toBe(error);
      expect(
        core.logs().some((line) => String(line).includes("Failed to stop")),
        name,
      ).toBe(false);
      expect(console.error).toHaveBeenCalledWith(error);
    });
  }

  it("stops the session when a chunk cannot be sent", async () => {
    core.handlers.set("send_speech_audio_chunk", async () => Promise.reject("speech stream is not running"));
    await session.start();
    session.handleAudioBuffer(buffer(0.1), 48_000);
    session.handleAudioBuffer(buffer(0.2), 48_000);
    await settle();

    expect(session.phase).toBe("idle");
    expect(core.logs()).toContain(
      "Failed to send speech audio; stopping current session: speech stream is not running",
    );
    // Both sends failed; only the first one stops the session.
    expect(core.commands().filter((command) => command === "stop_speech_stream")).toHaveLength(1);
    expect(core.statuses()).toEqual(["listening", "idle"]);
  });

  it("does not let a late send failure of an earlier session stop the current one", async () => {
    const lateFailure = deferred();
    core.handlers.set("send_speech_audio_chunk", () => lateFailure.promise);
    await session.start();
    session.handleAudioBuffer(buffer(0.1), 48_000);
    await session.stop();
    await session.start();
    lateFailure.reject("failed to send speech audio: Broken pipe");
    await settle();

    expect(session.phase).toBe("streaming");
    expect(core.logs().some((line) => String(line).startsWith("Failed to send speech audio"))).toBe(false);
  });

  it("abandons a start that is stopped while the core's stream is starting", async () => {
    const stream = deferred();
    core.handlers.set("start_speech_stream", () => stream.promise);
    const started = session.start();
    await settle();
    await session.stop();
    stream.resolve(null);
    await started;
    session.handleAudioBuffer(buffer(0.1), 48_000);
    await settle();

    expect(session.phase).toBe("idle");
    expect(core.sent()).toEqual([]);
    expect(core.logs().some((line) => String(line).startsWith("speech stream ready"))).toBe(false);
    expect(core.statuses()).toEqual(["listening", "idle"]);
  });

  it("does nothing on a stop before the microphone was ever opened", async () => {
    await session.stop();
    expect(core.calls).toEqual([]);
  });

  it("logs a failed stop and still returns to idle", async () => {
    core.handlers.set("stop_speech_stream", async () => Promise.reject("speech bridge lock was poisoned"));
    await session.start();
    await session.stop();
    expect(core.logs().at(-1)).toBe("Failed to stop speech stream: speech bridge lock was poisoned");
    expect(core.statuses()).toEqual(["listening", "idle"]);
    expect(session.phase).toBe("idle");
  });

  it("logs a status the core cannot show", async () => {
    core.handlers.set("set_transcript_status", async () => Promise.reject("menu bar icon was not found"));
    await session.setStatus("idle");
    expect(core.logs()).toEqual(["Failed to update menu bar icon: menu bar icon was not found"]);
  });
});

describe("voice shortcut", () => {
  it("toggles once for two presses 500 ms apart and stops on a press after the guard", async () => {
    const press = async (at: number) => {
      now = at;
      await session.handleShortcut();
    };
    await press(0);
    await press(500);
    expect(session.phase).toBe("streaming");
    await press(700);

    expect(session.phase).toBe("idle");
    expect(core.commands().filter((command) => command.endsWith("_speech_stream"))).toEqual([
      "start_speech_stream",
      "stop_speech_stream",
    ]);
    expect(core.logs().filter((line) => line === "Transcript window received voice shortcut")).toHaveLength(2);
  });

  it("registers the shortcut and logs its label, or shows the failure as status error", async () => {
    core.handlers.set("set_voice_shortcut", async (args) =>
      args?.shortcut === "option-space"
        ? "Option + Space"
        : Promise.reject(`unsupported voice shortcut: ${String(args?.shortcut)}`),
    );
    await session.registerShortcut("option-space");
    await session.registerShortcut("Control-Space");

    expect(core.calls.filter((call) => call.command === "set_voice_shortcut").map((call) => call.args)).toEqual([
      { shortcut: "option-space" },
      { shortcut: "Control-Space" },
    ]);
    expect(core.logs()).toEqual([
      "Voice shortcut set to Option + Space",
      "Failed to set voice shortcut: unsupported voice shortcut: Control-Space",
    ]);
    expect(core.statuses()).toEqual(["error"]);
  });
});

describe("speech events", () => {
  const speech = (fields: Partial<SpeechEvent> & { eventType: string }): SpeechEvent => ({
    text: null,
    isFinal: null,
    stability: null,
    message: null,
    chunks: null,
    bytes: null,
    ...fields,
  });

  /** Delivers each event twice, as the core does for worker output. */
  const deliverTwice = async (...events: SpeechEvent[]) => {
    for (const event of events) {
      await session.handleSpeechEvent(event);
      await session.handleSpeechEvent({ ...event });
    }
  };

  it("turns interim and final transcripts into page text once each, and logs the final one", async () => {
    await deliverTwice(
      speech({ eventType: "ready" }),
      speech({ eventType: "transcript", text: "資料", isFinal: false, stability: 0.5 }),
      speech({ eventType: "transcript", text: "資料を作る", isFinal: true }),
    );

    expect(speechText).toEqual([
      { text: "資料", isFinal: false },
      { text: "", isFinal: false },
      { text: "資料を作る", isFinal: true },
    ]);
    expect(core.logs()).toEqual([
      "Transcript window received interim: 資料",
      "Transcript window received final: 資料を作る",
    ]);
    expect(core.calls.filter((call) => call.command === "log_transcript").map((call) => call.args)).toEqual([
      { text: "資料を作る" },
    ]);
    expect(core.statuses()).toEqual(["listening"]);
  });

  it("keeps a phrase said twice in a row", async () => {
    const yes = speech({ eventType: "transcript", text: "はい", isFinal: true });
    await deliverTwice(yes, yes);
    expect(speechText.filter((detail) => detail.isFinal)).toHaveLength(2);
  });

  it("shows an error's message as interim text with status error, and an error without message only as status", async () => {
    await session.start();
    await deliverTwice(speech({ eventType: "error", message: "GOOGLE_APPLICATION_CREDENTIALS を設定してください" }));
    await session.handleSpeechEvent(speech({ eventType: "error" }));

    expect(speechText).toEqual([{ text: "GOOGLE_APPLICATION_CREDENTIALS を設定してください", isFinal: false }]);
    expect(core.statuses()).toEqual(["listening", "error", "error"]);
    // An error event does not stop the stream by itself.
    expect(session.phase).toBe("streaming");
  });

  const stops: { name: string; event: SpeechEvent }[] = [
    { name: "ended", event: speech({ eventType: "ended" }) },
    {
      name: "the stream timeout",
      event: speech({
        eventType: "error",
        message: "Error: 10 ABORTED: Stream timed out after receiving no more client requests.",
      }),
    },
  ];
  for (const { name, event } of stops) {
    it(`stops quietly on ${name}`, async () => {
      await session.start();
      await deliverTwice(event);

      expect(session.phase, name).toBe("idle");
      expect(speechText, name).toEqual([]);
      expect(core.statuses(), name).toEqual(["listening", "idle"]);
      expect(
        core.commands().filter((command) => command === "stop_speech_stream"),
        name,
      ).toHaveLength(1);
    });
  }

  it("ignores payloads that are not speech events", async () => {
    await session.handleSpeechEvent(null);
    await session.handleSpeechEvent({ text: "no type" });
    expect(core.calls).toEqual([]);
    expect(speechText).toEqual([]);
  });
});
