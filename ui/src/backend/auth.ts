import { isAuthSessionMissingError, type AuthChangeEvent, type Session, type User } from "@supabase/supabase-js";
import { isDesktopRuntime } from "../bridge/desktop";
import { forgetAccountTodos } from "../state/workspaceState";
import { BACKEND_NOT_CONFIGURED, SIGN_IN_REQUIRED, getBackendClient, requireBackendClient } from "./client";

// Sign-in state and session handling on the page's one backend client.

export const NOT_SIGNED_IN = "未ログイン";
export const GENERIC_AUTH_ERROR = "認証でエラーが発生しました";
export const CALLBACK_SESSION_MISSING = "ブラウザログインのセッションを取得できませんでした";
export const DEFAULT_AUTH_PAGE = "/auth/login";

export interface AuthStatus {
  /** False when the page was built without the backend settings. */
  configured: boolean;
  user: User | null;
  /** The text for a status line: the e-mail, "未ログイン", "Supabase未設定" or the lookup's error. */
  message: string;
}

/** Turns a caught value into status-line text: an error's message, a string as is, else a fixed text. */
export function authErrorText(error: unknown): string {
  if (typeof error === "string") return error;
  // The client library's errors are Error subclasses; some of its answers are
  // plain objects carrying a message.
  if (typeof error === "object" && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  return GENERIC_AUTH_ERROR;
}

/** Looks up the signed-in user with the backend. Never throws. */
export async function getAuthStatus(): Promise<AuthStatus> {
  const client = getBackendClient();
  if (!client) return { configured: false, user: null, message: BACKEND_NOT_CONFIGURED };
  try {
    const { data, error } = await client.auth.getUser();
    if (error) {
      // Having no session is the ordinary signed-out state, not a failure.
      if (isAuthSessionMissingError(error)) return { configured: true, user: null, message: NOT_SIGNED_IN };
      return { configured: true, user: null, message: authErrorText(error) };
    }
    const user = data.user ?? null;
    return { configured: true, user, message: user?.email || NOT_SIGNED_IN };
  } catch (error) {
    return { configured: true, user: null, message: authErrorText(error) };
  }
}

let pendingSession: Promise<Session | null> | null = null;

/**
 * Resolves with the current session, or null when there is none, no client, or
 * it cannot be read. Concurrent callers share one lookup.
 */
export function ensureSession(): Promise<Session | null> {
  const client = getBackendClient();
  if (!client) return Promise.resolve(null);
  if (pendingSession) return pendingSession;
  const lookup = client.auth
    .getSession()
    .then(({ data, error }) => (error ? null : data.session))
    .catch(() => null)
    .finally(() => {
      if (pendingSession === lookup) pendingSession = null;
    });
  pendingSession = lookup;
  return lookup;
}

/** Resolves with the current session; fails with "ログインが必要です" when there is none. */
export async function requireSession(): Promise<Session> {
  requireBackendClient();
  const session = await ensureSession();
  if (!session) throw new Error(SIGN_IN_REQUIRED);
  return session;
}

/** The current session's access token, or null. */
export async function getAccessToken(): Promise<string | null> {
  return (await ensureSession())?.access_token ?? null;
}

/**
 * Calls the handler with the user (null when signed out) on every change of the
 * sign-in state, including the stored session found at start-up, until the
 * returned function is called. Without a client nothing is listened to.
 */
export function onAuthUserChange(handler: (user: User | null, event: AuthChangeEvent) => void): () => void {
  const client = getBackendClient();
  if (!client) return () => {};
  const { data } = client.auth.onAuthStateChange((event, session) => {
    // The library notifies while it holds its session lock: a handler that
    // calls back into it directly would wait for itself, so run it afterwards.
    setTimeout(() => handler(session?.user ?? null, event), 0);
  });
  return () => data.subscription.unsubscribe();
}

/** Signs in with e-mail and password and resolves with the user. */
export async function signInWithPassword(email: string, password: string): Promise<User> {
  const { data, error } = await requireBackendClient().auth.signInWithPassword({ email, password });
  if (error) throw error;
  return data.user;
}

/** Ends the session with the backend and forgets it locally, with the account's todos kept on this page. */
export async function signOut(): Promise<void> {
  const { error } = await requireBackendClient().auth.signOut();
  if (error) throw error;
  forgetAccountTodos();
}

/**
 * Collects the parameters of a URL: the query's first, then the fragment's for
 * names the query lacks. An unparsable URL has none.
 */
export function callbackParams(url: string | URL): Map<string, string> {
  const params = new Map<string, string>();
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return params;
  }
  for (const [name, value] of parsed.searchParams) {
    if (!params.has(name)) params.set(name, value);
  }
  for (const [name, value] of new URLSearchParams(parsed.hash.replace(/^#/, ""))) {
    if (!params.has(name)) params.set(name, value);
  }
  return params;
}

/**
 * Applies a browser sign-in result carried by the URL (`auth_session` "1" with
 * a PKCE `code`, or with `access_token` and `refresh_token`). Resolves true when
 * a session was applied, false when the URL carries no sign-in result or there
 * is no client; fails with the backend's error or, when the tokens are
 * missing, "ブラウザログインのセッションを取得できませんでした".
 */
export async function applyAuthCallback(url: string | URL): Promise<boolean> {
  const params = callbackParams(url);
  if (params.get("auth_session") !== "1") return false;
  const client = getBackendClient();
  if (!client) return false;

  const code = params.get("code");
  if (code) {
    const { error } = await client.auth.exchangeCodeForSession(code);
    if (error) throw error;
    return true;
  }
  const accessToken = params.get("access_token");
  const refreshToken = params.get("refresh_token");
  if (!accessToken || !refreshToken) throw new Error(CALLBACK_SESSION_MISSING);
  const { error } = await client.auth.setSession({ access_token: accessToken, refresh_token: refreshToken });
  if (error) throw error;
  return true;
}

/**
 * The sign-in site the system browser opens when the desktop app signs in: the
 * build-time setting VITE_SIGN_IN_SITE_URL, an http(s) URL serving these same
 * pages. Null when it is not set or not such a URL.
 */
export function signInSiteUrl(): string | null {
  const value = import.meta.env.VITE_SIGN_IN_SITE_URL?.trim() ?? "";
  if (value === "") return null;
  try {
    const url = new URL(value);
    return url.protocol === "http:" || url.protocol === "https:" ? url.toString() : null;
  } catch {
    return null;
  }
}

/**
 * The path (default "/auth/login") as an absolute URL: on the sign-in site in
 * the desktop app when one is configured (the app's own origin is not one a
 * browser can open), else on the page's own origin.
 */
export function authPageUrl(path: string = DEFAULT_AUTH_PAGE): string {
  const site = isDesktopRuntime() ? signInSiteUrl() : null;
  return new URL(path, site ?? window.location.origin).toString();
}
