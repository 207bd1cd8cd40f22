// The page's only way to the native core: the bridge object that the desktop
// window shell injects before any page script runs.

/** Metadata the shell attaches to its bridge object. */
export interface ShellMetadata {
  currentWindow?: { label?: string };
}

/** The bridge object injected by the desktop window shell. */
export interface VelmoraShell {
  metadata?: ShellMetadata;
  /** Runs a core command; rejects with the core's error string. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a core event; resolves with a listener id. */
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(id: number): void;
  /** Opens the URL in the system browser. */
  openUrl(url: string): Promise<void>;
  /** Starts moving the window with the pointer. */
  startDragging(): Promise<void>;
}

declare global {
  interface Window {
    __VELMORA_DESKTOP__?: boolean;
    __VELMORA_SHELL__?: Partial<VelmoraShell>;
  }
}

/** Payloads of the events the core sends to the page. */
export interface CoreEventPayloads {
  "speech-transcript": SpeechEvent;
  "voice-shortcut": true;
  "velmora:oauth-callback": { url: string };
}

export type CoreEventName = keyof CoreEventPayloads;

/** One line of the speech worker, as the core forwards it. */
export interface SpeechEvent {
  eventType: string;
  text: string | null;
  isFinal: boolean | null;
  stability: number | null;
  message: string | null;
  chunks: number | null;
  bytes: number | null;
}

export const DEFAULT_FEATURE_LABEL = "この機能";

/** The message a command called outside the desktop app fails with. */
export function desktopOnlyMessage(featureLabel: string = DEFAULT_FEATURE_LABEL): string {
  return `${featureLabel}はデスクトップアプリ内でのみ利用できます。`;
}

function injectedShell(): Partial<VelmoraShell> | undefined {
  if (typeof window === "undefined") return undefined;
  const shell = window.__VELMORA_SHELL__;
  return typeof shell === "object" && shell !== null ? shell : undefined;
}

/** True when the shell's bridge object carries window metadata. */
export function hasShellMetadata(): boolean {
  const metadata = injectedShell()?.metadata;
  return typeof metadata === "object" && metadata !== null;
}

/** True when the page runs inside the desktop window shell; always false without a window. */
export function isDesktopRuntime(): boolean {
  if (typeof window === "undefined") return false;
  return window.__VELMORA_DESKTOP__ === true || hasShellMetadata();
}

let cachedShell: Partial<VelmoraShell> | undefined;

// The bridge is looked up on first use rather than at import, because the
// shell may finish injecting it after this module was evaluated.
function desktopShell(): Partial<VelmoraShell> {
  cachedShell ??= injectedShell();
  if (!cachedShell) throw new Error("デスクトップアプリとの連携を読み込めませんでした。");
  return cachedShell;
}

/** Forgets the looked-up bridge object, so that the next call looks again. */
export function resetDesktopBridge(): void {
  cachedShell = undefined;
}

/**
 * Runs a core command and resolves with its result. Outside the desktop app it
 * rejects at once, before anything is sent, with "{featureLabel}はデスクトップア
 * プリ内でのみ利用できます。"; inside, it rejects with the core's error string.
 */
export async function invokeCore<T = unknown>(
  command: string,
  args?: Record<string, unknown>,
  featureLabel: string = DEFAULT_FEATURE_LABEL,
): Promise<T> {
  if (!isDesktopRuntime()) throw new Error(desktopOnlyMessage(featureLabel));
  const shell = desktopShell();
  if (typeof shell.invoke !== "function") throw new Error("デスクトップアプリとの連携を読み込めませんでした。");
  return (await shell.invoke(command, args)) as T;
}

/**
 * Calls the handler with the payload of every such core event and resolves with
 * a function that stops listening. The shell registers the handler when this is
 * called, before the promise settles, so a caller need not wait for it before
 * calling the core. Outside the desktop app nothing is listened to.
 */
export async function listenCore<K extends CoreEventName>(
  event: K,
  handler: (payload: CoreEventPayloads[K]) => void,
): Promise<() => void> {
  if (!isDesktopRuntime()) return () => {};
  const shell = desktopShell();
  if (typeof shell.listen !== "function") return () => {};
  const id = await shell.listen(event, (payload) => handler(payload as CoreEventPayloads[K]));
  let listening = true;
  return () => {
    if (!listening) return;
    listening = false;
    shell.unlisten?.(id);
  };
}

/**
 * Opens the URL in the system browser: through the shell in the desktop app,
 * else in a new tab without access back to this page.
 */
export async function openExternal(url: string): Promise<void> {
  if (isDesktopRuntime()) {
    const shell = desktopShell();
    if (typeof shell.openUrl === "function") {
      await shell.openUrl(url);
      return;
    }
  }
  if (typeof window !== "undefined") window.open(url, "_blank", "noopener,noreferrer");
}

/** Starts a window drag in the desktop app; does nothing elsewhere. */
export async function startWindowDragging(): Promise<void> {
  if (!isDesktopRuntime()) return;
  await desktopShell().startDragging?.();
}
