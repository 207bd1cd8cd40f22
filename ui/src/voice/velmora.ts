// The voice module of the desktop window: it answers the voice shortcut by
// starting or stopping listening, streams the microphone to the core as 16 kHz
// PCM, and turns the core's speech events into "velmora:speech-text" page events.

import { invokeCore, listenCore, startWindowDragging } from "../bridge/desktop";
import { dispatchPageEvent, PAGE_EVENTS } from "../events";
import { readStorage } from "../storage";
import { STORAGE_KEYS } from "../storageKeys";
import { browserMediaPlatform, mediaPlatformOnceReady, PlatformAudioCapture } from "./capture";
import { VoiceSession } from "./voiceSession";

declare global {
  interface Window {
    /** Stops this page's "voice-shortcut" listener. */
    __velmoraVoiceShortcutUnlisten?: () => void;
    /** Stops this page's "speech-transcript" listener. */
    __velmoraSpeechUnlisten?: () => void;
  }
}

type ListenerGlobal = "__velmoraVoiceShortcutUnlisten" | "__velmoraSpeechUnlisten";

const TRANSCRIPT_WINDOW_LABEL = "transcript";
const DEFAULT_VOICE_SHORTCUT = "control-space";
const DRAG_REGION_ID = "windowDragRegion";

// One session per window: the microphone it opens stays open for the window's life.
let session: VoiceSession | undefined;
const dragRegions = new WeakSet<Element>();

// Opens once the workspace has rendered (attachWorkspace): the microphone and
// the "initialized" line wait for it, the shortcut and its listener do not.
let openWorkspaceGate: () => void = () => {};
const workspaceRendered = new Promise<void>((resolve) => {
  openWorkspaceGate = resolve;
});

function voiceSession(): VoiceSession {
  if (session) return session;
  const platform = mediaPlatformOnceReady(browserMediaPlatform(), workspaceRendered);
  const capture = new PlatformAudioCapture(platform, (samples, sampleRate) =>
    session?.handleAudioBuffer(samples, sampleRate),
  );
  session = new VoiceSession({
    invoke: (command, args) => invokeCore(command, args),
    capture,
    now: () => performance.now(),
    dispatchSpeechText: (detail) => dispatchPageEvent(PAGE_EVENTS.speechText, detail),
  });
  return session;
}

function currentWindowLabel(): string | undefined {
  return window.__VELMORA_SHELL__?.metadata?.currentWindow?.label;
}

function dropListener(name: ListenerGlobal): void {
  const stop = window[name];
  delete window[name];
  if (typeof stop === "function") stop();
}

function keepListener(name: ListenerGlobal, stop: () => void): void {
  // A set-up that overlapped this one may have stored its listener meanwhile.
  dropListener(name);
  window[name] = stop;
}

function storedVoiceShortcut(): string {
  return readStorage(STORAGE_KEYS.voiceShortcut) || DEFAULT_VOICE_SHORTCUT;
}

function installDragHandler(voice: VoiceSession): void {
  const region = document.getElementById(DRAG_REGION_ID);
  if (!region || dragRegions.has(region)) return;
  dragRegions.add(region);
  region.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    startWindowDragging().catch((error: unknown) =>
      voice.logError("Failed to start transcript window dragging", error),
    );
  });
}

async function setUpTranscriptWindow(voice: VoiceSession): Promise<void> {
  document.body.dataset.window = "transcript";
  dropListener("__velmoraVoiceShortcutUnlisten");
  dropListener("__velmoraSpeechUnlisten");

  // The listener is registered once listenCore is called; the status call
  // follows at once, so the page's first call to the core leaves while the
  // entry script is still being evaluated, not after it.
  const shortcutListener = listenCore("voice-shortcut", () => void voice.handleShortcut());
  const idle = voice.setStatus("idle");
  keepListener("__velmoraVoiceShortcutUnlisten", await shortcutListener);
  await idle;
  installDragHandler(voice);
  void voice.warmUp();
  await voice.registerShortcut(storedVoiceShortcut());

  // The core sends every worker line both to this window and to every
  // listener; both reach this one listener, and the session drops the copy.
  keepListener(
    "__velmoraSpeechUnlisten",
    await listenCore("speech-transcript", (payload) => void voice.handleSpeechEvent(payload)),
  );
  // The window is ready for speech once its screen is drawn as well.
  void workspaceRendered.then(() => voice.log("Transcript window initialized"));
}

/**
 * Tells the voice module that the workspace has rendered. The module starts
 * with the page, before the workspace: this lets it open the microphone and
 * makes the drag region the workspace drew move the window (a region already
 * set up is left as it is).
 */
export function attachWorkspace(): void {
  openWorkspaceGate();
  if (currentWindowLabel() === TRANSCRIPT_WINDOW_LABEL) installDragHandler(voiceSession());
}

/**
 * Starts the voice module. In the window labelled "transcript" it listens to
 * the voice shortcut and speech events, sets the status to idle, makes the drag
 * region move the window, opens the microphone ahead of the first start (once
 * the workspace has rendered) and registers the stored voice shortcut. In any
 * other window it only logs what the web view offers for capture.
 */
export async function initializeVelmora(): Promise<void> {
  const voice = voiceSession();
  if (currentWindowLabel() !== TRANSCRIPT_WINDOW_LABEL) {
    document.body.dataset.window = "control";
    const { secureContext, mediaDevices } = browserMediaPlatform().support();
    voice.log(`WebView capability check: secureContext=${secureContext}, mediaDevices=${mediaDevices}`);
    return;
  }
  await setUpTranscriptWindow(voice);
}
