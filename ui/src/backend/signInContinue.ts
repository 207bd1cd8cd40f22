import type { Session } from "@supabase/supabase-js";

// Where the sign-in page goes on "続ける": back into this site, or to the
// desktop app's local callback listener with the session's tokens.

export const CONTINUE_SESSION_MISSING = "ログインセッションを取得できませんでした";

export type ContinueTarget =
  /** The core's local callback listener; it receives the session's tokens. */
  | { kind: "loopback"; url: URL }
  /** A path on this site (with its query and fragment). */
  | { kind: "page"; path: string };

/** True for an "http:" URL on 127.0.0.1 with the path "/oauth/callback" (any port). */
export function isLoopbackCallbackUrl(value: unknown): boolean {
  return loopbackCallbackUrl(value) !== null;
}

function loopbackCallbackUrl(value: unknown): URL | null {
  if (typeof value !== "string") return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  return url.protocol === "http:" && url.hostname === "127.0.0.1" && url.pathname === "/oauth/callback" ? url : null;
}

/**
 * Decides where to continue from the `next` query value: the loopback callback
 * listener, a same-site path, or "/" for anything else (not a string, an
 * absolute URL elsewhere, or a path the browser would read as another host,
 * such as "//host", "/\host" or one with a tab after the first slash).
 */
export function continueTarget(next: unknown, origin: string): ContinueTarget {
  const loopback = loopbackCallbackUrl(next);
  if (loopback) return { kind: "loopback", url: loopback };
  if (typeof next === "string" && next.startsWith("/") && !next.startsWith("//")) {
    const site = new URL(origin);
    const resolved = new URL(next, site);
    if (resolved.origin === site.origin)
      return { kind: "page", path: resolved.pathname + resolved.search + resolved.hash };
  }
  return { kind: "page", path: "/" };
}

/**
 * Returns the loopback URL with `auth_session` "1", `access_token` and
 * `refresh_token` set from the session; fails with
 * "ログインセッションを取得できませんでした" unless the session has both tokens.
 */
export function loopbackUrlWithSession(
  url: URL,
  session: Pick<Session, "access_token" | "refresh_token"> | null,
): string {
  if (!session?.access_token || !session.refresh_token) throw new Error(CONTINUE_SESSION_MISSING);
  const target = new URL(url);
  target.searchParams.set("auth_session", "1");
  target.searchParams.set("access_token", session.access_token);
  target.searchParams.set("refresh_token", session.refresh_token);
  return target.toString();
}
