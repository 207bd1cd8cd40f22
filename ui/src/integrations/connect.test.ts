import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBackendClient } from "../backend/client";
import { resetDesktopBridge } from "../bridge/desktop";
import { connectIntegration, providerNotEnabledText } from "./connect";
import { oauthLogEntries } from "./oauthLog";
import { readReturnSession } from "./returnSession";
import { APP_ACCESS_TOKEN, BACKEND_URL, fakeBackend, signIn, type FakeBackend } from "./testBackend";

const LOOPBACK = "http://127.0.0.1:43123/oauth/callback";

let backend: FakeBackend;
const opened: string[] = [];
const invoke = vi.fn(async (command: string): Promise<unknown> => {
  if (command === "start_oauth_callback_server") return LOOPBACK;
  return null;
});

function enableProviders(external: Record<string, boolean>): void {
  backend.on("/auth/v1/settings", (_body, _url, headers) => {
    expect(headers.get("apikey")).toBe("sb_publishable_velmora_local_development_key_1");
    return { external: { email: true, ...external } };
  });
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  resetBackendClient();
  resetDesktopBridge();
  opened.length = 0;
  invoke.mockClear();
  backend = fakeBackend();
  signIn({ id: "user-1", email: "me@example.com" });
  window.__VELMORA_SHELL__ = {
    metadata: { currentWindow: { label: "transcript" } },
    invoke,
    openUrl: async (url: string) => void opened.push(url),
  };
});

afterEach(() => {
  delete window.__VELMORA_SHELL__;
  resetDesktopBridge();
  vi.unstubAllEnvs();
  vi.unstubAllGlobals();
});

afterAll(resetBackendClient);

describe("connectIntegration in the desktop app", () => {
  it("opens the backend's consent in the system browser, coming back to the loopback listener with the kind and the nonce", async () => {
    enableProviders({ google: true, azure: true });
    await connectIntegration("google_mail");

    expect(opened).toHaveLength(1);
    const consent = new URL(opened[0]!);
    expect(`${consent.origin}${consent.pathname}`).toBe(`${BACKEND_URL}/auth/v1/authorize`);
    expect(consent.searchParams.get("provider")).toBe("google");
    expect(consent.searchParams.get("scopes")).toBe(
      "https://www.googleapis.com/auth/gmail.readonly https://www.googleapis.com/auth/gmail.send https://www.googleapis.com/auth/gmail.settings.basic",
    );
    expect(consent.searchParams.get("access_type")).toBe("offline");
    expect(consent.searchParams.get("prompt")).toBe("select_account consent");
    expect(consent.searchParams.get("code_challenge")).toBeTruthy();

    // The way back names the kind and carries the nonce kept with the user's session.
    const stored = readReturnSession();
    expect(stored).toMatchObject({ accessToken: APP_ACCESS_TOKEN, refreshToken: "app-refresh", userId: "user-1" });
    expect(stored?.provider).toBe("google_mail");
    expect(stored?.nonce).toMatch(/^[0-9a-f]{32}$/);
    const back = new URL(consent.searchParams.get("redirect_to")!);
    expect(`${back.origin}${back.pathname}`).toBe(LOOPBACK);
    expect(Object.fromEntries(back.searchParams)).toEqual({
      settings: "integrations",
      integration: "google_mail",
      integration_nonce: stored?.nonce,
    });

    expect(oauthLogEntries().map((entry) => entry.event)).toEqual([
      "connect:start",
      "connect:open-system-browser",
      "connect:system-browser-opened",
    ]);
  });

  it("says in the app that the backend has not enabled the provider, and opens nothing", async () => {
    enableProviders({ google: true, azure: false });
    await expect(connectIntegration("microsoft_calendar")).rejects.toThrow(
      providerNotEnabledText("microsoft_calendar"),
    );
    expect(providerNotEnabledText("microsoft_calendar")).toMatch(/^Outlook Calendar の連携は/);
    expect(opened).toEqual([]);
    expect(invoke).not.toHaveBeenCalledWith("start_oauth_callback_server", undefined);
    expect(readReturnSession()).toBeNull();
    expect(oauthLogEntries().map((entry) => [entry.event, entry.details.message])).toEqual([
      ["connect:error", providerNotEnabledText("microsoft_calendar")],
    ]);
  });

  it("leaves the decision to the sign-in when the backend's settings cannot be read", async () => {
    await connectIntegration("microsoft_mail");
    expect(new URL(opened[0]!).searchParams.get("provider")).toBe("azure");
  });
});
