import { describe, expect, it, vi } from "vitest";
import { MICROPHONE_CONSTRAINTS, PlatformAudioCapture, type CaptureGraph, type MediaPlatform } from "./capture";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function fakePlatform() {
  const graph = { state: "running", resume: vi.fn(async () => {}) } satisfies CaptureGraph;
  const stream = { id: "microphone" } as unknown as MediaStream;
  const platform = {
    support: () => ({ secureContext: true, mediaDevices: true }),
    enumerateDevices: vi.fn(async () => [
      { kind: "videoinput" },
      { kind: "audioinput" },
      { kind: "audiooutput" },
      { kind: "audioinput" },
    ]),
    getUserMedia: vi.fn(async (_constraints: MediaStreamConstraints) => stream),
    createGraph: vi.fn(
      (_stream: MediaStream, _onBuffer: (samples: Float32Array, rate: number) => void) => graph as CaptureGraph,
    ),
  } satisfies MediaPlatform;
  return { platform, graph, stream };
}

describe("PlatformAudioCapture", () => {
  it("counts only audio inputs", async () => {
    const { platform } = fakePlatform();
    await expect(new PlatformAudioCapture(platform, () => {}).countAudioInputs()).resolves.toBe(2);
  });

  it("opens one mono voice stream and builds the graph on it with the buffer handler", async () => {
    const { platform, stream } = fakePlatform();
    const onBuffer = vi.fn();
    const capture = new PlatformAudioCapture(platform, onBuffer);
    expect(capture.hasMicrophone()).toBe(false);

    await capture.prepare();

    expect(platform.getUserMedia).toHaveBeenCalledWith(MICROPHONE_CONSTRAINTS);
    expect(MICROPHONE_CONSTRAINTS.audio).toEqual({
      channelCount: 1,
      echoCancellation: true,
      noiseSuppression: true,
      autoGainControl: true,
    });
    expect(platform.createGraph).toHaveBeenCalledWith(stream, onBuffer);
    expect(capture.hasMicrophone()).toBe(true);
  });

  it("shares one set-up between a warm-up and a start that overlap", async () => {
    const { platform, stream } = fakePlatform();
    const microphone = deferred<MediaStream>();
    platform.getUserMedia.mockReturnValueOnce(microphone.promise);
    const capture = new PlatformAudioCapture(platform, () => {});
    const warmUpReady = vi.fn();
    const startReady = vi.fn();

    const warmUp = capture.prepare(warmUpReady);
    const start = capture.prepare(startReady);
    microphone.resolve(stream);
    await Promise.all([warmUp, start]);
    await capture.prepare();

    expect(platform.getUserMedia).toHaveBeenCalledTimes(1);
    expect(platform.createGraph).toHaveBeenCalledTimes(1);
    // Only the call that opened the microphone hears about it.
    expect(warmUpReady).toHaveBeenCalledTimes(1);
    expect(startReady).not.toHaveBeenCalled();
  });

  it("resumes a suspended context when the capture is reused", async () => {
    const { platform, graph } = fakePlatform();
    const capture = new PlatformAudioCapture(platform, () => {});
    await capture.prepare();
    expect(graph.resume).not.toHaveBeenCalled();

    graph.state = "suspended";
    await capture.prepare();
    expect(graph.resume).toHaveBeenCalledTimes(1);
    expect(platform.getUserMedia).toHaveBeenCalledTimes(1);
  });

  it("does not wait for a resume that never settles", async () => {
    const { platform, graph } = fakePlatform();
    graph.state = "suspended";
    graph.resume.mockReturnValue(new Promise<void>(() => {}));
    await expect(new PlatformAudioCapture(platform, () => {}).prepare()).resolves.toBeUndefined();
  });

  it("asks again after the microphone was refused", async () => {
    const { platform } = fakePlatform();
    platform.getUserMedia.mockRejectedValueOnce(new DOMException("Permission denied", "NotAllowedError"));
    const capture = new PlatformAudioCapture(platform, () => {});

    await expect(capture.prepare()).rejects.toThrow("Permission denied");
    expect(capture.hasMicrophone()).toBe(false);
    await capture.prepare();
    expect(platform.getUserMedia).toHaveBeenCalledTimes(2);
    expect(capture.hasMicrophone()).toBe(true);
  });

  it("keeps an open stream when the graph fails and builds only the graph next time", async () => {
    const { platform } = fakePlatform();
    platform.createGraph.mockImplementationOnce(() => {
      throw new Error("AudioContext is not available");
    });
    const capture = new PlatformAudioCapture(platform, () => {});

    await expect(capture.prepare()).rejects.toThrow("AudioContext is not available");
    expect(capture.hasMicrophone()).toBe(true);
    await capture.prepare();
    expect(platform.getUserMedia).toHaveBeenCalledTimes(1);
    expect(platform.createGraph).toHaveBeenCalledTimes(2);
  });
});
