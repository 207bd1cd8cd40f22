import { listenCore } from "../bridge/desktop";
import { handleIntegrationCallback } from "../integrations/callback";
import { notifyIntegrationsChanged } from "../integrations/integrations";
import { logOAuth } from "../integrations/oauthLog";
import type { IntegrationRecord } from "../integrations/records";
import { authErrorText, callbackParams } from "./auth";
import { completeBrowserSignIn } from "./browserSignIn";

// The page's one listener of the core's loopback callback event. Only a URL
// that the core's own listener can have produced is acted on; anything else
// that arrives on the event is logged and dropped. A URL carrying a browser
// sign-in result signs the user in; any other finishes an integration consent.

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

const signInErrorHandlers = new Set<ErrorHandler>();

/**
 * Calls the handler with the text of every failed browser sign-in callback
 * (after the handlers of every failed callback) until the returned function
 * is called: the account's own status shows those.
 */
export function onBrowserSignInError(handler: ErrorHandler): () => void {
  signInErrorHandlers.add(handler);
  return () => signInErrorHandlers.delete(handler);
}

type RecordHandler = (record: IntegrationRecord) => void;
const recordHandlers = new Set<RecordHandler>();

/** Calls the handler with the record of every integration a callback connected until the returned function is called. */
export function onIntegrationConnected(handler: RecordHandler): () => void {
  recordHandlers.add(handler);
  return () => recordHandlers.delete(handler);
}

/**
 * Finishes an integration consent whose result the URL carries and tells the
 * views; a failure goes to the error handlers. Never throws.
 */
export async function completeIntegrationCallback(url: string): Promise<IntegrationRecord | null> {
  try {
    const record = await handleIntegrationCallback(url);
    if (record) {
      for (const handler of recordHandlers) handler(record);
      notifyIntegrationsChanged(record.provider, record.status, record.id);
    }
    return record;
  } catch (error) {
    const text = authErrorText(error);
    console.error("External integration callback failed", text);
    for (const handler of errorHandlers) handler(text);
    return null;
  }
}

/** Handles one event payload: ignored, applied as a browser sign-in, or as an integration callback. Never throws. */
export async function handleOAuthCallback(payload: unknown): Promise<void> {
  const url = acceptedCallbackUrl(payload);
  if (url === null) {
    logOAuth("loopback:ignored", payloadSummary(payload));
    return;
  }
  logOAuth("loopback:received", payloadSummary(payload));
  if (callbackParams(url).get("auth_session") !== "1") {
    await completeIntegrationCallback(url);
    return;
  }
  try {
    await completeBrowserSignIn(url);
  } catch (error) {
    const text = authErrorText(error);
    console.error("browser sign-in callback failed", text);
    for (const handler of errorHandlers) handler(text);
    for (const handler of signInErrorHandlers) handler(text);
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
