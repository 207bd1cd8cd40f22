import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { STORAGE_KEYS } from "../storageKeys";

/** Lets every pending promise callback run. */
const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** The desktop shell's bridge object, recording what the page asks of it. */
function fakeShell(label = "transcript") {
  const journal: string[] = [];
  const listeners = new Map<number, { event: string; handler: (payload: unknown) => void }>();
  const answers = new Map<string, (args?: Record<string, unknown>) => Promise<unknown>>();
  let nextId = 1;
  const shell = {
    metadata: { currentWindow: { label } },
    invoke: vi.fn(async (command: string, args?: Record<string, unknown>) => {
      journal.push(
        command === "log_voice_event" ? `log: ${String(args?.text)}` : `${command} ${JSON.stringify(args ?? {})}`,
      );
      const answer = answers.get(command);
      return answer ? answer(args) : null;
    }),
    listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
      journal.push(`listen ${event}`);
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    }),
    unlisten: vi.fn((id: number) => void listeners.delete(id)),
    openUrl: vi.fn(async (_url: string) => {}),
    startDragging: vi.fn(async () => {}),
  };
  const emit = (event: string, payload: unknown) => {
    for (const listener of [...listeners.values()]) if (listener.event === event) listener.handler(payload);
  };
  const listening = () => [...listeners.values()].map((listener) => listener.event).sort();
  const commands = (name: string) =>
    shell.invoke.mock.calls.filter(([command]) => command === name).map(([, args]) => args);
  return { shell, journal, answers, emit, listening, commands };
}

type Processor = {
  bufferSize: number;
  inputs: number;
  outputs: number;
  onaudioprocess: ((event: unknown) => void) | null;
  connect: ReturnType<typeof vi.fn>;
};

/** Just enough of Web Audio for the capture graph. */
class FakeAudioContext {
  static last: FakeAudioContext | undefined;
  readonly sampleRate = 48_000;
  state = "running";
  readonly destination = { kind: "destination" };
  source: { stream: unknown; connect: ReturnType<typeof vi.fn> } | undefined;
  processor: Processor | undefined;
  resume = vi.fn(async () => {});

  constructor() {
    FakeAudioContext.last = this;
  }

  createMediaStreamSource(stream: unknown) {
    this.source = { stream, connect: vi.fn() };
    return this.source;
  }

  createScriptProcessor(bufferSize: number, inputs: number, outputs: number) {
    this.processor = { bufferSize, inputs, outputs, onaudioprocess: null, connect: vi.fn() };
    return this.processor;
  }

  /** Delivers one processing buffer as the audio thread would. */
  deliver(samples: Float32Array) {
    this.processor?.onaudioprocess?.({ inputBuffer: { sampleRate: this.sampleRate, getChannelData: () => samples } });
  }
}

const microphoneStream = { id: "microphone" };
const mediaDevices = {
  getUserMedia: vi.fn(async (_constraints: unknown) => microphoneStream),
  enumerateDevices: vi.fn(async () => [{ kind: "audioinput" }]),
};

let clock = 0;
let fake: ReturnType<typeof fakeShell>;

async function loadVoiceModule(label?: string) {
  fake = fakeShell(label);
  window.__VELMORA_SHELL__ = fake.shell;
  // A fresh module per test: the voice session and the bridge lookup are per page.
  vi.resetModules();
  return import("./velmora");
}

/** Starts the module as the page does: with the page, then the workspace renders. */
async function startWithWorkspace(voice: Awaited<ReturnType<typeof loadVoiceModule>>) {
  await voice.initializeVelmora();
  voice.attachWorkspace();
  await settle();
}

beforeEach(() => {
  document.body.innerHTML = '<div id="windowDragRegion"></div>';
  delete document.body.dataset.window;
  localStorage.clear();
  clock = 10_000;
  vi.spyOn(performance, "now").mockImplementation(() => clock);
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.stubGlobal("AudioContext", FakeAudioContext);
  vi.stubGlobal("isSecureContext", true);
  Object.defineProperty(navigator, "mediaDevices", { value: mediaDevices, configurable: true });
  mediaDevices.getUserMedia.mockClear();
  FakeAudioContext.last = undefined;
});

afterEach(() => {
  window.__velmoraVoiceShortcutUnlisten?.();
  window.__velmoraSpeechUnlisten?.();
  delete window.__velmoraVoiceShortcutUnlisten;
  delete window.__velmoraSpeechUnlisten;
  delete window.__VELMORA_SHELL__;
  delete (navigator as unknown as Record<string, unknown>).mediaDevices;
  document.body.innerHTML = "";
});

describe("initializeVelmora in the transcript window", () => {
  it("listens, sets idle, registers the stored shortcut, then listens to speech", async () => {
    localStorage.setItem(STORAGE_KEYS.voiceShortcut, "option-space");
    const { initializeVelmora, attachWorkspace } = await loadVoiceModule();
    fake.answers.set("set_voice_shortcut", async () => "Option + Space");

    const setUp = [
      "listen voice-shortcut",
      'set_transcript_status {"status":"idle"}',
      'set_voice_shortcut {"shortcut":"option-space"}',
      "log: Voice shortcut set to Option + Space",
      "listen speech-transcript",
    ];
    const started = initializeVelmora();
    // The first call to the core leaves before the set-up first waits, so the
    // rest of the entry script's evaluation does not hold it back.
    expect(fake.journal).toEqual(setUp.slice(0, 2));
    await started;
    await settle();
    expect(fake.journal).toEqual(setUp);
    // Ready once the workspace has rendered too.
    attachWorkspace();
    await settle();
    expect(fake.journal).toEqual([...setUp, "log: Transcript window initialized"]);
    expect(document.body.dataset.window).toBe("transcript");
    expect(typeof window.__velmoraVoiceShortcutUnlisten).toBe("function");
    expect(typeof window.__velmoraSpeechUnlisten).toBe("function");
  });

  it("warms up the microphone into a script processor graph at the native rate", async () => {
    await startWithWorkspace(await loadVoiceModule());

    expect(mediaDevices.getUserMedia).toHaveBeenCalledTimes(1);
    const context = FakeAudioContext.last!;
    expect(context.source?.stream).toBe(microphoneStream);
    expect(context.processor).toMatchObject({ bufferSize: 2_048, inputs: 1, outputs: 1 });
    expect(context.source?.connect).toHaveBeenCalledWith(context.processor);
    expect(context.processor?.connect).toHaveBeenCalledWith(context.destination);
  });

  it("logs a warm-up the microphone refused", async () => {
    mediaDevices.getUserMedia.mockRejectedValueOnce(new DOMException("Permission denied", "NotAllowedError"));
    await startWithWorkspace(await loadVoiceModule());
    expect(fake.journal).toContain("log: Failed to warm up audio capture: NotAllowedError: Permission denied");
  });

  const shortcuts: { name: string; stored: string | null; registered: string; fails: boolean }[] = [
    { name: "nothing stored", stored: null, registered: "control-space", fails: false },
    { name: "an empty value", stored: "", registered: "control-space", fails: false },
    { name: "a shortcut the core refuses", stored: "Control-Space", registered: "Control-Space", fails: true },
  ];
  for (const { name, stored, registered, fails } of shortcuts) {
    it(`registers "${registered}" for ${name}`, async () => {
      if (stored !== null) localStorage.setItem(STORAGE_KEYS.voiceShortcut, stored);
      const { initializeVelmora } = await loadVoiceModule();
      fake.answers.set("set_voice_shortcut", async (args) =>
        fails ? Promise.reject(`unsupported voice shortcut: ${String(args?.shortcut)}`) : "Control + Space",
      );
      await initializeVelmora();

      expect(fake.commands("set_voice_shortcut"), name).toEqual([{ shortcut: registered }]);
      const statuses = fake.commands("set_transcript_status").map((args) => args?.status);
      if (fails) {
        expect(statuses, name).toEqual(["idle", "error"]);
        expect(fake.journal, name).toContain(
          "log: Failed to set voice shortcut: unsupported voice shortcut: Control-Space",
        );
      } else {
        expect(statuses, name).toEqual(["idle"]);
        expect(fake.journal, name).toContain("log: Voice shortcut set to Control + Space");
      }
      // The window is still set up after a refused shortcut.
      expect(fake.listening(), name).toEqual(["speech-transcript", "voice-shortcut"]);
    });
  }

  it("replaces the listeners of an earlier set-up instead of adding to them", async () => {
    const voice = await loadVoiceModule();
    await voice.initializeVelmora();
    await startWithWorkspace(voice);
    expect(fake.listening()).toEqual(["speech-transcript", "voice-shortcut"]);

    fake.emit("voice-shortcut", true);
    await settle();
    expect(fake.commands("start_speech_stream")).toHaveLength(1);
    expect(mediaDevices.getUserMedia).toHaveBeenCalledTimes(1);
  });
});

describe("the drag region", () => {
  const buttons: { name: string; button: number; drags: boolean }[] = [
    { name: "primary button", button: 0, drags: true },
    { name: "middle button", button: 1, drags: false },
    { name: "secondary button", button: 2, drags: false },
  ];
  for (const { name, button, drags } of buttons) {
    it(`${drags ? "starts" : "does not start"} a window drag on a ${name} press`, async () => {
      const { initializeVelmora } = await loadVoiceModule();
      await initializeVelmora();
      // A second set-up must not install a second handler.
      await initializeVelmora();
      document
        .getElementById("windowDragRegion")!
        .dispatchEvent(new MouseEvent("mousedown", { button, bubbles: true }));
      expect(fake.shell.startDragging).toHaveBeenCalledTimes(drags ? 1 : 0);
    });
  }

  it("moves the window from a region the workspace draws after the start, once", async () => {
    const { initializeVelmora, attachWorkspace } = await loadVoiceModule();
    document.body.innerHTML = "";
    await initializeVelmora();
    document.body.innerHTML = '<div id="windowDragRegion"></div>';
    attachWorkspace();
    attachWorkspace();
    document.getElementById("windowDragRegion")!.dispatchEvent(new MouseEvent("mousedown", { button: 0 }));
    expect(fake.shell.startDragging).toHaveBeenCalledTimes(1);
  });

  it("logs a drag the shell could not start", async () => {
    const { initializeVelmora } = await loadVoiceModule();
    fake.shell.startDragging.mockRejectedValueOnce("no pointer grab");
    await initializeVelmora();
    document.getElementById("windowDragRegion")!.dispatchEvent(new MouseEvent("mousedown", { button: 0 }));
    await settle();
    expect(fake.journal).toContain("log: Failed to start transcript window dragging: no pointer grab");
  });
});

describe("listening through the shell", () => {
  it("starts on the shortcut, streams microphone chunks, shows speech once per event and stops on the next press", async () => {
    await startWithWorkspace(await loadVoiceModule());
    const speechText: unknown[] = [];
    window.addEventListener("velmora:speech-text", (event) => speechText.push((event as CustomEvent).detail));

    fake.emit("voice-shortcut", true);
    await settle();
    FakeAudioContext.last!.deliver(new Float32Array(2_048).fill(0.25));
    await settle();

    const chunks = fake.commands("send_speech_audio_chunk");
    expect(chunks).toHaveLength(1);
    const pcm = Buffer.from(String(chunks[0]?.data), "base64");
    expect(pcm.length).toBe(1_364);
    expect(pcm.readInt16LE(0)).toBe(Math.trunc(0.25 * 32_767));

    const final = {
      eventType: "transcript",
      text: "明日までに資料を作る",
      isFinal: true,
      stability: null,
      message: null,
      chunks: null,
      bytes: null,
    };
    // Once aimed at the window, once to every listener.
    fake.emit("speech-transcript", final);
    fake.emit("speech-transcript", { ...final });
    await settle();
    expect(speechText).toEqual([
      { text: "", isFinal: false },
      { text: "明日までに資料を作る", isFinal: true },
    ]);
    expect(fake.commands("log_transcript")).toEqual([{ text: "明日までに資料を作る" }]);

    clock += 300;
    fake.emit("voice-shortcut", true);
    await settle();
    expect(fake.commands("stop_speech_stream")).toHaveLength(0);

    clock += 700;
    fake.emit("voice-shortcut", true);
    await settle();
    expect(fake.commands("stop_speech_stream")).toHaveLength(1);
    expect(fake.commands("set_transcript_status").map((args) => args?.status)).toEqual(["idle", "listening", "idle"]);
  });
});

describe("before the workspace has rendered", () => {
  it("answers a press at once but opens the microphone only once the workspace has rendered", async () => {
    const { initializeVelmora, attachWorkspace } = await loadVoiceModule();
    await initializeVelmora();
    await settle();
    expect(mediaDevices.getUserMedia).not.toHaveBeenCalled();

    fake.emit("voice-shortcut", true);
    await settle();
    expect(fake.commands("set_transcript_status").map((args) => args?.status)).toEqual(["idle", "listening"]);
    expect(mediaDevices.getUserMedia).not.toHaveBeenCalled();
    expect(fake.journal).not.toContain("log: Transcript window initialized");

    attachWorkspace();
    await settle();
    // The warm-up and the press share one microphone.
    expect(mediaDevices.getUserMedia).toHaveBeenCalledTimes(1);
    expect(fake.commands("start_speech_stream")).toHaveLength(1);
    FakeAudioContext.last!.deliver(new Float32Array(2_048).fill(0.25));
    await settle();
    expect(fake.commands("send_speech_audio_chunk")).toHaveLength(1);
    expect(fake.journal).toContain("log: Transcript window initialized");
  });
});

describe("initializeVelmora in another window", () => {
  it("marks the body and only logs what the web view offers", async () => {
    const { initializeVelmora } = await loadVoiceModule("control");
    await initializeVelmora();
    await settle();
    expect(document.body.dataset.window).toBe("control");
    expect(fake.journal).toEqual(["log: WebView capability check: secureContext=true, mediaDevices=true"]);
    expect(mediaDevices.getUserMedia).not.toHaveBeenCalled();
  });
});
