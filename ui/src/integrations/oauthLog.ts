import { invokeCore, isDesktopRuntime } from "../bridge/desktop";
import { readStorage, writeStorage } from "../storage";
import { STORAGE_KEYS } from "../storageKeys";

// The OAuth log: every step of connecting an account, kept where a user or
// developer can read it afterwards. Nothing logged may carry a token: URLs go
// through redactUrl or callbackUrlSummary first.

export const OAUTH_LOG_LIMIT = 80;
export const OAUTH_LOG_PREFIX = "[velmora:oauth] ";

export type OAuthLogEvent =
  | "loopback:received"
  | "loopback:ignored"
  | "connect:start"
  | "connect:open-system-browser"
  | "connect:system-browser-opened"
  | "connect:error"
  | "callback:ignored"
  | "callback:received"
  | "callback:invalid"
  | "callback:saved"
  | "integration:missing-token"
  | "integration:token-check-failed";

export interface OAuthLogEntry {
  event: OAuthLogEvent;
  at: string;
  details: Record<string, unknown>;
}

declare global {
  interface Window {
    __velmoraOAuthDebugLog?: OAuthLogEntry[];
  }
}

const SECRET_NAME = /token|secret|code/i;
export const REDACTED = "[redacted]";

function redactParams(params: URLSearchParams): boolean {
  let changed = false;
  for (const name of new Set(params.keys())) {
    if (SECRET_NAME.test(name)) {
      params.set(name, REDACTED);
      changed = true;
    }
  }
  return changed;
}

/**
 * The URL with the value of every query or fragment parameter whose name
 * contains "token", "secret" or "code" (any case) replaced by "[redacted]".
 * Text that is no URL is returned as "[invalid url]".
 */
export function redactUrl(url: string): string {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return "[invalid url]";
  }
  redactParams(parsed.searchParams);
  const hash = parsed.hash.replace(/^#/, "");
  if (hash.includes("=")) {
    const fragment = new URLSearchParams(hash);
    if (redactParams(fragment)) parsed.hash = fragment.toString();
  }
  return parsed.toString();
}

/** What may be logged of a callback URL: where it points and which parts it carries, never their values. */
export function callbackUrlSummary(url: string): Record<string, unknown> {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return { invalidUrl: true };
  }
  const params = new URLSearchParams(parsed.search);
  for (const [name, value] of new URLSearchParams(parsed.hash.replace(/^#/, ""))) {
    if (!params.has(name)) params.set(name, value);
  }
  const has = (name: string) => (params.get(name) ?? "") !== "";
  return {
    protocol: parsed.protocol,
    origin: parsed.origin,
    pathname: parsed.pathname,
    provider: params.get("integration") ?? null,
    hasAccessToken: has("access_token"),
    hasProviderToken: has("provider_token"),
    hasProviderRefreshToken: has("provider_refresh_token"),
    hasNonce: has("integration_nonce"),
  };
}

function readLog(): OAuthLogEntry[] {
  const stored = readStorage(STORAGE_KEYS.oauthDebugLog);
  if (stored === null) return [];
  try {
    const parsed: unknown = JSON.parse(stored);
    return Array.isArray(parsed) ? (parsed as OAuthLogEntry[]) : [];
  } catch {
    return [];
  }
}

/** The stored log, oldest first. */
export function oauthLogEntries(): OAuthLogEntry[] {
  return readLog();
}

/**
 * Writes one entry to the console, to the stored log (last 80 entries) and the
 * page global, and in the desktop app to the core's voice log. Never throws.
 */
export function logOAuth(event: OAuthLogEvent, details: Record<string, unknown> = {}): void {
  const entry: OAuthLogEntry = { event, at: new Date().toISOString(), details };
  console.info(`${OAUTH_LOG_PREFIX}${event}`, details);
  const entries = [...readLog(), entry].slice(-OAUTH_LOG_LIMIT);
  writeStorage(STORAGE_KEYS.oauthDebugLog, JSON.stringify(entries));
  if (typeof window !== "undefined") window.__velmoraOAuthDebugLog = entries;
  if (isDesktopRuntime()) {
    invokeCore("oauth_debug_log", { event, details }, "OAuthログ").catch(() => {});
  }
}
