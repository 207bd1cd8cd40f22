import { invokeCore, isDesktopRuntime, openExternal } from "../bridge/desktop";
import { PAGE_EVENTS, dispatchPageEvent } from "../events";
import { BACKEND_NOT_CONFIGURED, getBackendClient } from "./client";
import { applyAuthCallback, authPageUrl, ensureSession, signInSiteUrl } from "./auth";

// Signing in from the desktop app: the sign-in page opens in the system
// browser, and after "続ける" it hands the session to the core's one-shot
// loopback listener, which passes the callback URL back to this page.

export const SIGN_IN_SITE_REQUIRED = "ブラウザでログインするには、ログインページのサイトURLの設定が必要です。";

export const CALLBACK_URL_MISSING = "ログインの戻り先URLを取得できませんでした";

const LOOPBACK_HOSTS = new Set(["127.0.0.1", "localhost", "[::1]"]);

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
    if (typeof callbackUrl !== "string" || callbackUrl === "") throw new Error(CALLBACK_URL_MISSING);
    next = callbackUrl;
  }
  const signInUrl = new URL(authPageUrl());
  signInUrl.searchParams.set("next", next);
  await openExternal(signInUrl.toString());
  return { kind: "started", signInUrl: signInUrl.toString() };
}

/**
 * Applies a browser sign-in result delivered by the loopback listener. When one
 * was applied, tells the views that the account changed and resolves true.
 */
export async function completeBrowserSignIn(callbackUrl: string): Promise<boolean> {
  const applied = await applyAuthCallback(callbackUrl);
  if (applied) dispatchPageEvent(PAGE_EVENTS.externalIntegrationsChanged);
  return applied;
}
