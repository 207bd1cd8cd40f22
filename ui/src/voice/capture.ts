// Microphone capture: one microphone stream and one processing graph per
// window, opened at warm-up or at the first start and kept for the window's life.

import { CAPTURE_BUFFER_FRAMES } from "./pcm";

/** What the web view offers for microphone capture. */
export interface CaptureSupport {
  secureContext: boolean;
  /** True when `navigator.mediaDevices.getUserMedia` exists. */
  mediaDevices: boolean;
}

/** Receives channel 0 of every processing buffer, with the context's sample rate. */
export type AudioBufferHandler = (samples: Float32Array, sampleRate: number) => void;

/** The microphone as the voice session uses it. */
export interface AudioCapture {
  support(): CaptureSupport;
  /** Counts the audio-input devices the web view lists; rejects without media devices. */
  countAudioInputs(): Promise<number>;
  /**
   * Opens the microphone and builds the processing graph, or reuses them.
   * Concurrent calls share one set-up. `onMicrophoneReady` is called when this
   * call is the one that opened the microphone.
   */
  prepare(onMicrophoneReady?: () => void): Promise<void>;
  /** True once a microphone stream has been opened. */
  hasMicrophone(): boolean;
}

/** The audio graph built on an open microphone stream. */
export interface CaptureGraph {
  /** The audio context's state: "running", "suspended" or "closed". */
  readonly state: string;
  resume(): Promise<void>;
}

/** The web platform calls the capture needs; tests replace them with fakes. */
export interface MediaPlatform {
  support(): CaptureSupport;
  enumerateDevices(): Promise<{ kind: string }[]>;
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  /** Creates the context at the device's native rate, the source and the processor, and connects them. */
  createGraph(stream: MediaStream, onBuffer: AudioBufferHandler): CaptureGraph;
}

/** One channel with the voice-processing features on. */
export const MICROPHONE_CONSTRAINTS: MediaStreamConstraints = {
  audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true },
  video: false,
};

/** Capture through a media platform: single-flight set-up, reuse, resume of a suspended context. */
export class PlatformAudioCapture implements AudioCapture {
  private stream: MediaStream | null = null;
  private graph: CaptureGraph | null = null;
  private pending: Promise<void> | null = null;

  constructor(
    private readonly platform: MediaPlatform,
    private readonly onBuffer: AudioBufferHandler,
  ) {}

  support(): CaptureSupport {
    return this.platform.support();
  }

  async countAudioInputs(): Promise<number> {
    const devices = await this.platform.enumerateDevices();
    return devices.filter((device) => device.kind === "audioinput").length;
  }

  hasMicrophone(): boolean {
    return this.stream !== null;
  }

  async prepare(onMicrophoneReady?: () => void): Promise<void> {
    if (!this.stream || !this.graph) {
      this.pending ??= this.open(onMicrophoneReady).finally(() => {
        this.pending = null;
      });
      await this.pending;
    }
    const graph = this.graph;
    if (graph?.state === "suspended") {
      // Not awaited: a context that may not run yet resolves its resume only
      // when it can, and a start must not hang on it. Chunks queue meanwhile.
      graph.resume().catch(() => {});
    }
  }

  private async open(onMicrophoneReady?: () => void): Promise<void> {
    // A stream that opened while the graph failed is kept, so that a retry
    // does not ask for the microphone a second time.
    if (!this.stream) {
      this.stream = await this.platform.getUserMedia(MICROPHONE_CONSTRAINTS);
      onMicrophoneReady?.();
    }
    this.graph ??= this.platform.createGraph(this.stream, this.onBuffer);
  }
}

/**
 * The platform with its device list and microphone held back until `ready`
 * settles. The voice module starts with the page, ahead of the workspace;
 * opening the microphone (which loads the media stack) waits until the first
 * screen is drawn, so the two do not compete. Everything else passes through.
 */
export function mediaPlatformOnceReady(platform: MediaPlatform, ready: Promise<void>): MediaPlatform {
  return {
    support: () => platform.support(),
    enumerateDevices: () => ready.then(() => platform.enumerateDevices()),
    getUserMedia: (constraints) => ready.then(() => platform.getUserMedia(constraints)),
    createGraph: (stream, onBuffer) => platform.createGraph(stream, onBuffer),
  };
}

type AudioContextConstructor = new () => AudioContext;

function audioContextConstructor(): AudioContextConstructor | undefined {
  const host = window as unknown as {
    AudioContext?: AudioContextConstructor;
    webkitAudioContext?: AudioContextConstructor;
  };
  return host.AudioContext ?? host.webkitAudioContext;
}

/**
 * The browser's media devices and Web Audio. The processor is a script
 * processor: the page's content policy allows no inline or blob worklet code.
 */
export function browserMediaPlatform(): MediaPlatform {
  const mediaDevices = (): MediaDevices => {
    const devices = typeof navigator === "undefined" ? undefined : navigator.mediaDevices;
    if (!devices) throw new Error("navigator.mediaDevices is not available");
    return devices;
  };
  return {
    support: () => ({
      secureContext: typeof window !== "undefined" && window.isSecureContext === true,
      mediaDevices: typeof navigator !== "undefined" && typeof navigator.mediaDevices?.getUserMedia === "function",
    }),
    enumerateDevices: () => mediaDevices().enumerateDevices(),
    getUserMedia: (constraints) => mediaDevices().getUserMedia(constraints),
    createGraph(stream, onBuffer) {
      const Context = audioContextConstructor();
      if (!Context) throw new Error("AudioContext is not available");
      const context = new Context();
      const source = context.createMediaStreamSource(stream);
      const processor = context.createScriptProcessor(CAPTURE_BUFFER_FRAMES, 1, 1);
      processor.onaudioprocess = (event) => {
        onBuffer(event.inputBuffer.getChannelData(0), event.inputBuffer.sampleRate);
      };
      source.connect(processor);
      processor.connect(context.destination);
      // The nodes are held here for the window's life: a script processor that
      // nothing references may be collected and stop delivering buffers.
      return {
        get state() {
          return context.state;
        },
        resume: () => context.resume(),
        context,
        source,
        processor,
      } as CaptureGraph;
    },
  };
}
