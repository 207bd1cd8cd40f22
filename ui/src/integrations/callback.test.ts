import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { armSignInCallback } from "../backend/browserSignIn";
import { getBackendClient, resetBackendClient } from "../backend/client";
import { handleOAuthCallback, onIntegrationConnected, onOAuthCallbackError } from "../backend/oauthCallback";
import { STORAGE_KEYS } from "../storageKeys";
import {
  NONCE_MISMATCH,
  NONCE_MISSING,
  PROVIDER_MISMATCH,
  handleIntegrationCallback,
  microsoftTokenScopes,
} from "./callback";
import { GRAPH_SHORT_SCOPES } from "./kinds";
import { oauthLogEntries } from "./oauthLog";
import { readReturnSession, saveReturnSession, type ReturnSession } from "./returnSession";
import {
  APP_ACCESS_TOKEN,
  fakeBackend,
  fakeJwt,
  sessionObject,
  signIn,
  type FakeBackend,
  type TestUser,
} from "./testBackend";

const APP_USER: TestUser = { id: "user-1", email: "me@example.com" };
const GOOGLE_USER: TestUser = {
  id: "google-user",
  email: "Me@Gmail.com",
  provider: "google",
  identities: [{ id: "g-sub", provider: "google", identity_data: { email: "Me@Gmail.com " } }],
};
const MICROSOFT_USER: TestUser = {
  id: "ms-user",
  email: "me@outlook.com",
  provider: "azure",
  identities: [{ id: "ms-sub", provider: "azure", identity_data: { preferred_username: "Me@Outlook.com" } }],
};

const NONCE = "0123456789abcdef0123456789abcdef";
const LOOPBACK = "http://127.0.0.1:43123/oauth/callback";

function returnSession(fields: Partial<ReturnSession> = {}): ReturnSession {
  return {
    accessToken: APP_ACCESS_TOKEN,
    refreshToken: "app-refresh",
    userId: APP_USER.id,
    nonce: NONCE,
    provider: "google_mail",
    ...fields,
  };
}

function callbackUrl(params: Record<string, string>): string {
  const url = new URL(LOOPBACK);
  for (const [name, value] of Object.entries(params)) url.searchParams.set(name, value);
  return url.toString();
}

let backend: FakeBackend;
let stored: Record<string, unknown>[];

// The backend as the callback meets it: the code exchange yields the provider
// account's session with the provider tokens; the user's own session is set
// back; the token is stored.
function serveProviderSignIn(user: TestUser, providerToken: string, providerRefreshToken: string | null): void {
  backend.on("/auth/v1/token", (_body, url) => {
    expect(url.searchParams.get("grant_type")).toBe("pkce");
    return {
      ...sessionObject(user, fakeJwt({ sub: user.id, exp: 4102444800 }), "provider-user-refresh"),
      provider_token: providerToken,
      provider_refresh_token: providerRefreshToken,
    };
  });
  backend.on("/auth/v1/user", (_body, _url, headers) =>
    headers.get("Authorization") === `Bearer ${APP_ACCESS_TOKEN}`
      ? sessionObject(APP_USER).user
      : { status: 401, body: {} },
  );
  backend.on("/rest/v1/rpc/store_external_integration_token", (body, _url, headers) => {
    expect(headers.get("Authorization")).toBe(`Bearer ${APP_ACCESS_TOKEN}`);
    stored.push(body as Record<string, unknown>);
    const args = body as { external_account_id_value: string };
    return [
      {
        id: "row-1",
        user_id: APP_USER.id,
        external_account_id: args.external_account_id_value,
        status: "connected",
        metadata: {},
        granted_at: "2026-12-12T12:00:00Z",
        created_at: "2026-12-12T12:00:00Z",
        updated_at: "2026-12-12T12:00:00Z",
      },
    ];
  });
  backend.on("https://oauth2.googleapis.com/tokeninfo", () => ({
    scope: "email https://www.googleapis.com/auth/gmail.send",
  }));
}

function invalidReasons(): unknown[] {
  return oauthLogEntries()
    .filter((entry) => entry.event === "callback:invalid")
    .map((entry) => entry.details.reason);
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  resetBackendClient();
  backend = fakeBackend();
  stored = [];
  signIn(APP_USER);
  localStorage.setItem(`${STORAGE_KEYS.backendAuth}-code-verifier`, JSON.stringify("verifier"));
  window.history.replaceState(null, "", "/");
});

afterEach(() => {
  vi.unstubAllEnvs();
});

afterAll(resetBackendClient);

describe("handleIntegrationCallback", () => {
  it("stores the Gmail token under the user who started the consent and puts that session back", async () => {
    saveReturnSession(returnSession());
    serveProviderSignIn(GOOGLE_USER, "google-access", "google-refresh");
    const before = Date.now();
    const record = await handleIntegrationCallback(
      callbackUrl({
        code: "auth-code",
        settings: "integrations",
        integration: "google_mail",
        integration_nonce: NONCE,
      }),
    );
    expect(stored).toHaveLength(1);
    const args = stored[0]!;
    expect(args).toMatchObject({
      provider_name: "google_mail",
      access_token_value: "google-access",
      refresh_token_value: "google-refresh",
      scopes_value: ["email", "https://www.googleapis.com/auth/gmail.send"],
      external_account_id_value: "me@gmail.com",
      display_name_value: "Me@Gmail.com ",
    });
    const expiry = Date.parse(args.access_token_expires_at_value as string);
    expect(expiry - before).toBeGreaterThanOrEqual(55 * 60 * 1000);
    expect(expiry - before).toBeLessThan(56 * 60 * 1000);
    expect(record).toMatchObject({ id: "row-1", provider: "google_mail", status: "connected", authProvider: "google" });
    expect(readReturnSession()).toBeNull();
    expect(window.location.search).toBe("?settings=integrations");
    const session = JSON.parse(localStorage.getItem(STORAGE_KEYS.backendAuth)!) as { access_token: string };
    expect(session.access_token).toBe(APP_ACCESS_TOKEN);
    // Tokens never reach the log.
    expect(localStorage.getItem(STORAGE_KEYS.oauthDebugLog)).not.toMatch(/google-access|google-refresh|auth-code/);
  });

  it("exchanges the code beside the page's session, which never turns to the provider account", async () => {
    saveReturnSession(returnSession());
    serveProviderSignIn(GOOGLE_USER, "google-access", null);
    const seen: (string | undefined)[] = [];
    const { data } = getBackendClient()!.auth.onAuthStateChange((_event, session) => void seen.push(session?.user.id));
    await handleIntegrationCallback(callbackUrl({ code: "c", integration: "google_mail", integration_nonce: NONCE }));
    data.subscription.unsubscribe();
    expect(stored).toHaveLength(1);
    expect(seen.filter((id) => id !== APP_USER.id)).toEqual([]);
    // The verifier the page's client kept at the consent's start, used up.
    const exchange = backend.calls.find((call) => call.path === "/auth/v1/token");
    expect(exchange?.body).toMatchObject({ auth_code: "c", code_verifier: "verifier" });
    expect(localStorage.getItem(`${STORAGE_KEYS.backendAuth}-code-verifier`)).toBeNull();
  });

  it("stores the full Graph scopes of a Microsoft token's scp claim", async () => {
    saveReturnSession(returnSession({ provider: "microsoft_mail" }));
    const token = fakeJwt({ scp: "Mail.Read Mail.Send openid" });
    serveProviderSignIn(MICROSOFT_USER, token, null);
    await handleIntegrationCallback(
      callbackUrl({ code: "c", integration: "microsoft_mail", integration_nonce: NONCE }),
    );
    expect(stored[0]).toMatchObject({
      scopes_value: [GRAPH_SHORT_SCOPES["Mail.Read"], GRAPH_SHORT_SCOPES["Mail.Send"], "openid"],
      refresh_token_value: null,
      external_account_id_value: "me@outlook.com",
      display_name_value: "me@outlook.com",
    });
    expect(microsoftTokenScopes("not-a-jwt")).toEqual([]);
  });

  const rejected: {
    name: string;
    session: ReturnSession | null;
    params: Record<string, string>;
    reason: string;
    message: string;
  }[] = [
    {
      name: "no nonce in the URL",
      session: returnSession(),
      params: { code: "c", integration: "google_mail" },
      reason: "missing_nonce",
      message: NONCE_MISSING,
    },
    {
      name: "no return session",
      session: null,
      params: { code: "c", integration: "google_mail", integration_nonce: NONCE },
      reason: "nonce_mismatch",
      message: NONCE_MISMATCH,
    },
    {
      name: "another kind than the consent started",
      session: returnSession({ provider: "google_calendar" }),
      params: { code: "c", integration: "google_mail", integration_nonce: NONCE },
      reason: "provider_mismatch",
      message: PROVIDER_MISMATCH,
    },
    {
      name: "no kind in the URL",
      session: returnSession(),
      params: { provider_token: "t", integration_nonce: NONCE },
      reason: "provider_mismatch",
      message: PROVIDER_MISMATCH,
    },
  ];
  for (const { name, session, params, reason, message } of rejected) {
    it(`rejects ${name} before anything is stored`, async () => {
      if (session) saveReturnSession(session);
      serveProviderSignIn(GOOGLE_USER, "google-access", "google-refresh");
      await expect(handleIntegrationCallback(callbackUrl(params))).rejects.toThrow(message);
      expect(invalidReasons()).toEqual([reason]);
      expect(backend.calls).toEqual([]);
      expect(readReturnSession()).toBeNull();
    });
  }

  it("rejects the callback of the first of two consents started in turn", async () => {
    saveReturnSession(returnSession({ nonce: "11111111111111111111111111111111" }));
    const first = callbackUrl({
      code: "c1",
      integration: "google_mail",
      integration_nonce: "11111111111111111111111111111111",
    });
    saveReturnSession(returnSession({ nonce: "22222222222222222222222222222222" }));
    serveProviderSignIn(GOOGLE_USER, "google-access", null);
    await expect(handleIntegrationCallback(first)).rejects.toThrow(NONCE_MISMATCH);
    expect(invalidReasons()).toEqual(["nonce_mismatch"]);
    expect(stored).toEqual([]);
  });

  it("is no callback without a provider token or code, and logs one that looks like a callback", async () => {
    await expect(handleIntegrationCallback("http://127.0.0.1:5173/?settings=integrations")).resolves.toBeNull();
    await expect(
      handleIntegrationCallback(callbackUrl({ error: "access_denied", integration: "google_mail" })),
    ).resolves.toBeNull();
    const ignored = oauthLogEntries().filter((entry) => entry.event === "callback:ignored");
    expect(ignored.map((entry) => entry.details.reason)).toEqual(["missing_provider_token_and_code"]);
  });

  it("fails with the kind's label when the sign-in brought no provider token", async () => {
    saveReturnSession(returnSession({ provider: "google_calendar" }));
    serveProviderSignIn(GOOGLE_USER, "", null);
    await expect(
      handleIntegrationCallback(callbackUrl({ code: "c", integration: "google_calendar", integration_nonce: NONCE })),
    ).rejects.toThrow("Google Calendar の連携トークンを取得できませんでした");
    expect(stored).toEqual([]);
  });
});

describe("the loopback listener", () => {
  it("signs in with a callback carrying auth_session and creates no integration", async () => {
    saveReturnSession(returnSession());
    backend.on("/auth/v1/user", () => sessionObject(APP_USER).user);
    const connected = vi.fn();
    const stop = onIntegrationConnected(connected);
    // This window started the sign-in on that listener.
    const armed = new URL(armSignInCallback(LOOPBACK)!);
    await handleOAuthCallback({
      url: callbackUrl({
        auth_nonce: armed.searchParams.get("auth_nonce")!,
        auth_session: "1",
        access_token: APP_ACCESS_TOKEN,
        refresh_token: "new-refresh",
        integration: "google_mail",
        integration_nonce: NONCE,
      }),
    });
    stop();
    expect(connected).not.toHaveBeenCalled();
    expect(backend.calls.map((call) => call.path)).toEqual(["/auth/v1/user"]);
    expect(readReturnSession()).not.toBeNull();
  });

  it("hands a connected record to the panel and a failure to the error handlers", async () => {
    const connected = vi.fn();
    const failed = vi.fn();
    const stops = [onIntegrationConnected(connected), onOAuthCallbackError(failed)];
    saveReturnSession(returnSession());
    serveProviderSignIn(GOOGLE_USER, "google-access", "google-refresh");
    await handleOAuthCallback({
      url: callbackUrl({ code: "c", integration: "google_mail", integration_nonce: NONCE }),
    });
    await handleOAuthCallback({ url: callbackUrl({ code: "c", integration: "google_mail" }) });
    for (const stop of stops) stop();
    expect(connected.mock.calls.map(([record]) => (record as { id: string }).id)).toEqual(["row-1"]);
    expect(failed.mock.calls).toEqual([[NONCE_MISSING]]);
  });
});
