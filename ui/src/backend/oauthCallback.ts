import { listenCore } from "../bridge/desktop";
import { authErrorText } from "./auth";
import { completeBrowserSignIn } from "./browserSignIn";

// The page's one listener of the core's loopback callback event. Only a URL
// that the core's own listener can have produced is acted on; anything else
// that arrives on the event is logged and dropped.

const CALLBACK_HOST = "127.0.0.1";
const CALLBACK_PATH = "/oauth/callback";

/** The payload's URL when it is an "http:" URL on 127.0.0.1 with path /oauth/callback, else null. */
export function acceptedCallbackUrl(payload: unknown): string | null {
  const url = (payload as { url?: unknown } | null | undefined)?.url;
  if (typeof url !== "string") return null;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol !== "http:" || parsed.hostname !== CALLBACK_HOST || parsed.pathname !== CALLBACK_PATH)
    return null;
  return url;
}

// Never the URL itself: its query carries the session's tokens.
function payloadSummary(payload: unknown): Record<string, unknown> {
  const url = (payload as { url?: unknown } | null | undefined)?.url;
  if (typeof url !== "string") return { payloadType: payload === null ? "null" : typeof payload, hasUrl: false };
  try {
    const parsed = new URL(url);
    return { payloadType: typeof payload, protocol: parsed.protocol, host: parsed.hostname, path: parsed.pathname };
  } catch {
    return { payloadType: typeof payload, hasUrl: true, parsable: false };
  }
}

type ErrorHandler = (text: string) => void;
const errorHandlers = new Set<ErrorHandler>();

/** Calls the handler with the text of every failed callback until the returned function is called. */
export function onOAuthCallbackError(handler: ErrorHandler): () => void {
  errorHandlers.add(handler);
  return () => errorHandlers.delete(handler);
}

/** Handles one event payload: ignored, or applied as a browser sign-in. Never throws. */
export async function handleOAuthCallback(payload: unknown): Promise<void> {
  const url = acceptedCallbackUrl(payload);
  if (url === null) {
    console.info("loopback:ignored", payloadSummary(payload));
    return;
  }
  console.info("loopback:received", payloadSummary(payload));
  try {
    await completeBrowserSignIn(url);
  } catch (error) {
    const text = authErrorText(error);
    console.error("browser sign-in callback failed", text);
    for (const handler of errorHandlers) handler(text);
  }
}

let listening: Promise<() => void> | null = null;

/**
 * Starts listening for the callback event (desktop runtime only; elsewhere
 * nothing is listened to). Repeated calls share the one listener.
 */
export function startOAuthCallbackListener(): Promise<() => void> {
  listening ??= listenCore("velmora:oauth-callback", (payload) => void handleOAuthCallback(payload)).catch(
    (error: unknown) => {
      console.error("could not listen for the sign-in callback", error);
      listening = null;
      return () => {};
    },
  );
  return listening;
}

/** Forgets the started listener (for tests); the returned stop function still works. */
export function resetOAuthCallbackListener(): void {
  listening = null;
}
