import { invokeCore, isDesktopRuntime, openExternal } from "../bridge/desktop";
import { PAGE_EVENTS, dispatchPageEvent } from "../events";
import { BACKEND_NOT_CONFIGURED, getBackendClient } from "./client";
import { applyAuthCallback, authPageUrl, callbackParams, ensureSession, signInSiteUrl } from "./auth";

// Signing in from the desktop app: the sign-in page opens in the system
// browser, and after "続ける" it hands the session to the core's one-shot
// loopback listener, which passes the callback URL back to this page.
//
// Any local process can reach that listener, so a session in a callback is
// applied only when this window started the sign-in: each start gives its
// listener a one-time value (`auth_nonce` on the callback URL, which the
// sign-in page keeps when it adds the tokens), and the callback must bring
// it back. The value lives in this page's memory only, is used once and
// goes when its listener has answered its one request.

/** The callback URL's query parameter that carries the one-time value. */
export const SIGN_IN_NONCE_PARAM = "auth_nonce";

export const SIGN_IN_SITE_REQUIRED = "ブラウザでログインするには、ログインページのサイトURLの設定が必要です。";

export const CALLBACK_URL_MISSING = "ログインの戻り先URLを取得できませんでした";

/** A callback on the listener of this window's sign-in without its one-time value: that sign-in cannot finish. */
export const SIGN_IN_NOT_CONFIRMED = "ブラウザログインを確認できませんでした。もう一度ログインしてください。";

const LOOPBACK_HOSTS = new Set(["127.0.0.1", "localhost", "[::1]"]);

/** The started sign-ins still waiting: the listener's "host:port" -> its one-time value. */
const pendingSignIns = new Map<string, string>();

/** 32 lower-case hexadecimal digits from 16 random bytes. */
function newNonce(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/** Equality of two texts whose running time depends only on their lengths, not on where they differ. */
export function constantTimeEqual(expected: string, given: string): boolean {
  const left = new TextEncoder().encode(expected);
  const right = new TextEncoder().encode(given);
  const length = Math.max(left.length, right.length);
  let difference = left.length ^ right.length;
  for (let index = 0; index < length; index += 1) difference |= (left[index] ?? 0) ^ (right[index] ?? 0);
  return difference === 0;
}

function listenerAddress(url: string): string | null {
  try {
    return new URL(url).host;
  } catch {
    return null;
  }
}

/**
 * Gives the listener at `callbackUrl` a new one-time value and returns the URL
 * with it, for the sign-in page to continue to; null when it is no URL.
 */
export function armSignInCallback(callbackUrl: string): string | null {
  const address = listenerAddress(callbackUrl);
  if (address === null) return null;
  const nonce = newNonce();
  const target = new URL(callbackUrl);
  target.searchParams.set(SIGN_IN_NONCE_PARAM, nonce);
  pendingSignIns.set(address, nonce);
  return target.toString();
}

/** Forgets every started sign-in (for tests). */
export function resetPendingSignIns(): void {
  pendingSignIns.clear();
}

export type BrowserSignInResult =
  /** Already signed in: nothing was opened. */
  | { kind: "signed-in"; email: string }
  /** The sign-in page was opened in the browser. */
  | { kind: "started"; signInUrl: string };

export interface BrowserSignInOptions {
  /** The text to fail with when the page has no backend client (the caller's translation). */
  notConfiguredText?: string;
}

/** True when the browser can reach this page's origin: http(s) on a loopback host. */
export function isBrowserReachableOrigin(origin: string): boolean {
  let url: URL;
  try {
    url = new URL(origin);
  } catch {
    return false;
  }
  return (url.protocol === "http:" || url.protocol === "https:") && LOOPBACK_HOSTS.has(url.hostname);
}

/**
 * Opens the sign-in page in the browser. In the desktop app the page continues
 * to the core's loopback callback listener (started here); in a browser it
 * continues to "/". Does nothing when already signed in.
 */
export async function startBrowserSignIn(options: BrowserSignInOptions = {}): Promise<BrowserSignInResult> {
  const session = await ensureSession();
  if (session?.user) return { kind: "signed-in", email: session.user.email ?? "" };
  if (!getBackendClient()) throw new Error(options.notConfiguredText ?? BACKEND_NOT_CONFIGURED);

  let next = "/";
  if (isDesktopRuntime()) {
    // The system browser must be able to load the sign-in page: from the
    // configured sign-in site, or from this page's origin when it is loopback.
    if (!signInSiteUrl() && !isBrowserReachableOrigin(window.location.origin)) throw new Error(SIGN_IN_SITE_REQUIRED);
    const callbackUrl = await invokeCore<unknown>("start_oauth_callback_server");
    const armed = typeof callbackUrl === "string" ? armSignInCallback(callbackUrl) : null;
    if (armed === null) throw new Error(CALLBACK_URL_MISSING);
    next = armed;
  }
  const signInUrl = new URL(authPageUrl());
  signInUrl.searchParams.set("next", next);
  await openExternal(signInUrl.toString());
  return { kind: "started", signInUrl: signInUrl.toString() };
}

/**
 * Applies a browser sign-in result delivered by the loopback listener when this
 * window started that sign-in and the callback brings back its one-time value;
 * any other sign-in result is logged (without its tokens) and ignored, and
 * when it came on the listener of a started sign-in, which it used up, the
 * call fails with "ブラウザログインを確認できませんでした。…". When one was
 * applied, tells the views that the account changed and resolves true.
 */
export async function completeBrowserSignIn(callbackUrl: string): Promise<boolean> {
  const address = listenerAddress(callbackUrl);
  const expected = address === null ? undefined : pendingSignIns.get(address);
  // The listener answers one request only: whatever this one was, it is closed now.
  if (address !== null) pendingSignIns.delete(address);
  const params = callbackParams(callbackUrl);
  if (params.get("auth_session") !== "1") return false;
  const given = params.get(SIGN_IN_NONCE_PARAM);
  if (expected === undefined || given === undefined || !constantTimeEqual(expected, given)) {
    console.warn("browser sign-in callback ignored", {
      reason: expected === undefined ? "no_sign_in_started" : given === undefined ? "missing_nonce" : "nonce_mismatch",
      listener: address,
    });
    // The listener of this window's sign-in has answered someone else: the
    // browser can no longer reach it, so the user has to start again.
    if (expected !== undefined) throw new Error(SIGN_IN_NOT_CONFIRMED);
    return false;
  }
  const applied = await applyAuthCallback(callbackUrl);
  if (applied) dispatchPageEvent(PAGE_EVENTS.externalIntegrationsChanged);
  return applied;
}
