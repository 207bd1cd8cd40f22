import { createClient, type Session, type SupabaseClient, type User } from "@supabase/supabase-js";
import { callbackParams } from "../backend/auth";
import { BACKEND_NOT_CONFIGURED, backendSettings, requireBackendClient } from "../backend/client";
import { STORAGE_KEYS } from "../storageKeys";
import { GRAPH_SHORT_SCOPES, KINDS, isIntegrationKind, kindOfSignInProvider, type IntegrationKind } from "./kinds";
import { callbackUrlSummary, logOAuth } from "./oauthLog";
import { recordFromStoredToken, type IntegrationRecord } from "./records";
import { readReturnSession, removeReturnSession } from "./returnSession";

// Finishing a provider consent: the callback URL is checked against the nonce
// saved when the consent started, the provider tokens are taken from the
// backend's sign-in and handed to the backend, and the user's own session is
// put back.

export const NONCE_MISSING = "外部連携の検証情報が見つかりません。もう一度連携を開始してください";
export const NONCE_MISMATCH = "外部連携の検証に失敗しました。もう一度連携を開始してください";
export const PROVIDER_MISMATCH = "外部連携の種類が一致しません。もう一度連携を開始してください";

/** Provider tokens are stored as valid for this long; the backend refreshes them afterwards. */
export const PROVIDER_TOKEN_LIFETIME_MS = 55 * 60 * 1000;

/** "{label} の連携トークンを取得できませんでした" */
export function providerTokenMissingText(kind: IntegrationKind): string {
  return `${KINDS[kind].label} の連携トークンを取得できませんでした`;
}

/** Google's token-information endpoint; a build-time setting points it elsewhere (local test providers). */
export function googleTokenInfoUrl(): string {
  const configured = import.meta.env.VITE_GOOGLE_TOKENINFO_URL?.trim();
  return configured || "https://oauth2.googleapis.com/tokeninfo";
}

const CALLBACK_HINTS = [
  "error",
  "error_description",
  "integration",
  "integration_nonce",
  "provider_token",
  "access_token",
  "code",
];

function looksLikeCallback(url: string, params: Map<string, string>): boolean {
  let path = "";
  try {
    path = new URL(url).pathname;
  } catch {
    // An unparsable URL still counts when its parameters say so.
  }
  return path.includes("/oauth/callback") || CALLBACK_HINTS.some((name) => params.has(name));
}

function nonEmpty(value: string | null | undefined): string | null {
  return value !== undefined && value !== null && value !== "" ? value : null;
}

function splitScopes(text: string, pattern: RegExp): string[] {
  return text.split(pattern).filter((scope) => scope !== "");
}

async function googleScopes(accessToken: string): Promise<string[]> {
  try {
    const url = new URL(googleTokenInfoUrl());
    url.searchParams.set("access_token", accessToken);
    const response = await fetch(url, { method: "GET" });
    if (!response.ok) return [];
    const body = (await response.json()) as { scope?: unknown };
    return typeof body.scope === "string" ? splitScopes(body.scope.trim(), /\s+/) : [];
  } catch {
    return [];
  }
}

function base64UrlDecode(segment: string): string {
  const base64 = segment.replace(/-/g, "+").replace(/_/g, "/");
  const padded = base64 + "=".repeat((4 - (base64.length % 4)) % 4);
  const bytes = Uint8Array.from(atob(padded), (char) => char.charCodeAt(0));
  return new TextDecoder().decode(bytes);
}

/** The `scp` claim of a Microsoft access token, short Graph names turned into full scope URLs; [] when unreadable. */
export function microsoftTokenScopes(accessToken: string): string[] {
  try {
    const payload = accessToken.split(".")[1];
    if (!payload) return [];
    const claims = JSON.parse(base64UrlDecode(payload)) as { scp?: unknown };
    if (typeof claims.scp !== "string") return [];
    return splitScopes(claims.scp.trim(), /\s+/).map((scope) => GRAPH_SHORT_SCOPES[scope] ?? scope);
  } catch {
    return [];
  }
}

async function grantedScopes(kind: IntegrationKind, urlScope: string | null, providerToken: string): Promise<string[]> {
  if (urlScope !== null) {
    const fromUrl = splitScopes(urlScope.trim(), /[\s+]+/);
    if (fromUrl.length > 0) return fromUrl;
  }
  const family = KINDS[kind].family;
  if (family === "google") {
    const scopes = await googleScopes(providerToken);
    if (scopes.length > 0) return scopes;
  } else if (family === "microsoft") {
    const scopes = microsoftTokenScopes(providerToken);
    if (scopes.length > 0) return scopes;
  }
  return [...KINDS[kind].scopes];
}

interface ProviderSession {
  session: Session | null;
  providerToken: string | null;
  providerRefreshToken: string | null;
  /** True when the page's own backend session was replaced by the provider account's. */
  replacedUserSession: boolean;
}

// The client library keeps the PKCE verifier of a sign-in under its storage key
// plus this suffix.
const CODE_VERIFIER_SUFFIX = "-code-verifier";

/**
 * A client of its own for exchanging the provider sign-in's code: its session
 * lives in memory, so the page's client keeps the user's session throughout
 * and no view ever sees the provider account signed in. It reads (and uses
 * up) the PKCE verifier the page's client kept when the consent started.
 */
function codeExchangeClient(): SupabaseClient {
  const settings = backendSettings();
  if (!settings) throw new Error(BACKEND_NOT_CONFIGURED);
  const storageKey = `${STORAGE_KEYS.backendAuth}.consent`;
  const sharedKey = (key: string) =>
    key === storageKey + CODE_VERIFIER_SUFFIX ? STORAGE_KEYS.backendAuth + CODE_VERIFIER_SUFFIX : null;
  const memory = new Map<string, string>();
  return createClient(settings.url, settings.publishableKey, {
    auth: {
      autoRefreshToken: false,
      detectSessionInUrl: false,
      flowType: "pkce",
      persistSession: true,
      storageKey,
      storage: {
        getItem: (key) => {
          const shared = sharedKey(key);
          return shared ? localStorage.getItem(shared) : (memory.get(key) ?? null);
        },
        setItem: (key, value) => void memory.set(key, value),
        removeItem: (key) => {
          const shared = sharedKey(key);
          if (shared) localStorage.removeItem(shared);
          else memory.delete(key);
        },
      },
    },
  });
}

async function providerSession(client: SupabaseClient, params: Map<string, string>): Promise<ProviderSession> {
  const code = nonEmpty(params.get("code"));
  if (code !== null) {
    const { data, error } = await codeExchangeClient().auth.exchangeCodeForSession(code);
    if (error) throw error;
    return {
      session: data.session,
      providerToken: nonEmpty(data.session?.provider_token),
      providerRefreshToken: nonEmpty(data.session?.provider_refresh_token),
      replacedUserSession: false,
    };
  }
  const accessToken = nonEmpty(params.get("access_token"));
  const refreshToken = nonEmpty(params.get("refresh_token"));
  const providerToken = nonEmpty(params.get("provider_token"));
  const providerRefreshToken = nonEmpty(params.get("provider_refresh_token"));
  if (accessToken !== null && refreshToken !== null) {
    const { data, error } = await client.auth.setSession({ access_token: accessToken, refresh_token: refreshToken });
    if (error) throw error;
    return { session: data.session, providerToken, providerRefreshToken, replacedUserSession: true };
  }
  const { data } = await client.auth.getSession();
  return { session: data.session, providerToken, providerRefreshToken, replacedUserSession: false };
}

interface Account {
  accountId: string;
  displayName: string;
}

function accountOf(user: User | null | undefined, kind: IntegrationKind | null): Account {
  const signInProvider = kind === null ? null : KINDS[kind].signInProvider;
  const identity = user?.identities?.find((item) => item.provider === signInProvider) ?? null;
  const data = (identity?.identity_data ?? {}) as Record<string, unknown>;
  const identityEmail = typeof data.email === "string" && data.email.trim() !== "" ? data.email : null;
  const preferred =
    typeof data.preferred_username === "string" && data.preferred_username.trim() !== ""
      ? data.preferred_username
      : null;
  const named = identityEmail ?? preferred;
  return {
    displayName: identityEmail ?? nonEmpty(user?.email) ?? "外部連携",
    accountId: named?.trim().toLowerCase() || nonEmpty(identity?.id) || nonEmpty(user?.id) || "primary",
  };
}

function invalid(reason: string, details: Record<string, unknown>, message: string): never {
  logOAuth("callback:invalid", { reason, ...details });
  throw new Error(message);
}

/**
 * Finishes a provider consent whose result the URL carries (by default the
 * page's own address). Resolves with the stored record, or null when the URL is
 * no integration callback; fails with the reason's message when the nonce or
 * kind does not match, before anything is stored.
 */
export async function handleIntegrationCallback(url: string = window.location.href): Promise<IntegrationRecord | null> {
  const params = callbackParams(url);
  const providerTokenInUrl = nonEmpty(params.get("provider_token"));
  const code = nonEmpty(params.get("code"));
  if (providerTokenInUrl === null && code === null) {
    if (looksLikeCallback(url, params)) {
      logOAuth("callback:ignored", { reason: "missing_provider_token_and_code", url: callbackUrlSummary(url) });
    }
    return null;
  }

  const stored = readReturnSession();
  const urlKind = nonEmpty(params.get("integration"));
  const nonce = nonEmpty(params.get("integration_nonce"));
  logOAuth("callback:received", {
    hasReturnSession: stored !== null,
    provider: urlKind,
    hasProviderToken: providerTokenInUrl !== null,
    hasProviderRefreshToken: nonEmpty(params.get("provider_refresh_token")) !== null,
    hasAccessToken: nonEmpty(params.get("access_token")) !== null,
    hasRefreshToken: nonEmpty(params.get("refresh_token")) !== null,
    hasCode: code !== null,
    hasNonce: nonce !== null,
  });

  try {
    if (nonce === null) invalid("missing_nonce", {}, NONCE_MISSING);
    if (stored === null || stored.nonce !== nonce) {
      invalid(
        "nonce_mismatch",
        { expectedNonceLength: stored?.nonce.length ?? 0, receivedNonceLength: nonce.length },
        NONCE_MISMATCH,
      );
    }
    if (urlKind === null || urlKind !== stored.provider) {
      invalid("provider_mismatch", { expectedProvider: stored.provider, receivedProvider: urlKind }, PROVIDER_MISMATCH);
    }

    const client = requireBackendClient();
    const obtained = await providerSession(client, params);
    const user = obtained.session?.user ?? null;
    const kind: IntegrationKind | null = isIntegrationKind(urlKind)
      ? urlKind
      : kindOfSignInProvider(user?.app_metadata?.provider as string | undefined);
    if (kind === null) return null;
    const providerToken = obtained.providerToken;
    if (providerToken === null) throw new Error(providerTokenMissingText(kind));
    const account = accountOf(user, kind);

    // The integration belongs to the user who started the consent: put that
    // session back where the provider sign-in replaced it (tokens in the URL)
    // or another user is signed in now. Setting a session that is still the
    // page's own would only risk an old refresh token the client has since
    // rotated.
    const current = obtained.replacedUserSession ? null : (await client.auth.getSession()).data.session;
    if (current?.user.id !== stored.userId) {
      const { error: restoreError } = await client.auth.setSession({
        access_token: stored.accessToken,
        refresh_token: stored.refreshToken,
      });
      if (restoreError) throw restoreError;
    }

    const scopes = await grantedScopes(kind, nonEmpty(params.get("scope")), providerToken);
    const { data, error } = await client.rpc("store_external_integration_token", {
      provider_name: kind,
      access_token_value: providerToken,
      refresh_token_value: obtained.providerRefreshToken,
      access_token_expires_at_value: new Date(Date.now() + PROVIDER_TOKEN_LIFETIME_MS).toISOString(),
      scopes_value: scopes,
      external_account_id_value: account.accountId,
      display_name_value: account.displayName,
    });
    if (error) throw error;
    const record = recordFromStoredToken(data, {
      kind,
      accountId: account.accountId,
      displayName: account.displayName,
      scopes,
    });

    logOAuth("callback:saved", { provider: kind, displayName: record.displayName, status: record.status });
    if (typeof window !== "undefined") {
      // Relative, so it also holds where the page's origin is opaque.
      window.history.replaceState(window.history.state, "", `${window.location.pathname}?settings=integrations`);
    }
    return record;
  } finally {
    removeReturnSession();
  }
}
