import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetDesktopBridge } from "../bridge/desktop";
import { PAGE_EVENTS } from "../events";
import { BACKEND_NOT_CONFIGURED, getBackendClient, resetBackendClient } from "./client";
import {
  SIGN_IN_SITE_REQUIRED,
  completeBrowserSignIn,
  isBrowserReachableOrigin,
  startBrowserSignIn,
} from "./browserSignIn";

const invoke = vi.fn();
const openUrl = vi.fn(async () => {});

function enterDesktop(): void {
  window.__VELMORA_SHELL__ = { metadata: { currentWindow: { label: "transcript" } }, invoke, openUrl };
}

beforeEach(() => {
  localStorage.clear();
  invoke.mockReset();
  openUrl.mockClear();
  resetDesktopBridge();
  vi.stubEnv("VITE_SUPABASE_URL", "http://127.0.0.1:54321");
  vi.stubEnv("VITE_SUPABASE_PUBLISHABLE_KEY", "sb_publishable_velmora_local_development_key_1");
  window.history.replaceState(null, "", "/");
});

afterEach(() => {
  delete window.__VELMORA_SHELL__;
  resetDesktopBridge();
  vi.unstubAllEnvs();
});

afterAll(resetBackendClient);

describe("isBrowserReachableOrigin", () => {
  const cases = [
    { origin: "http://127.0.0.1:5173", expected: true },
    { origin: "https://localhost", expected: true },
    { origin: "http://[::1]:8080", expected: true },
    { origin: "velmora://app", expected: false },
    { origin: "https://example.com", expected: false },
    { origin: "file://", expected: false },
    { origin: "null", expected: false },
  ];
  for (const { origin, expected } of cases) {
    it(origin, () => expect(isBrowserReachableOrigin(origin), origin).toBe(expected));
  }
});

describe("startBrowserSignIn", () => {
  it("in the desktop app opens the sign-in page with the loopback listener as next", async () => {
    enterDesktop();
    invoke.mockResolvedValue("http://127.0.0.1:43123/oauth/callback");
    const result = await startBrowserSignIn();
    expect(invoke).toHaveBeenCalledWith("start_oauth_callback_server", undefined);
    const opened = new URL((openUrl.mock.calls[0] as unknown as [string])[0]);
    expect(opened.origin).toBe(window.location.origin);
    expect(opened.pathname).toBe("/auth/login");
    expect(opened.searchParams.get("next")).toBe("http://127.0.0.1:43123/oauth/callback");
    expect(result).toEqual({ kind: "started", signInUrl: opened.toString() });
  });

  it("in a browser continues to the site's own start page", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await startBrowserSignIn();
    const opened = new URL(String(open.mock.calls[0]![0]));
    expect(opened.pathname).toBe("/auth/login");
    expect(opened.searchParams.get("next")).toBe("/");
    expect(invoke).not.toHaveBeenCalled();
  });

  it("does nothing when already signed in", async () => {
    enterDesktop();
    vi.spyOn(getBackendClient()!.auth, "getSession").mockResolvedValue({
      data: { session: { user: { email: "a@example.com" } } },
      error: null,
    } as never);
    expect(await startBrowserSignIn()).toEqual({ kind: "signed-in", email: "a@example.com" });
    expect(invoke).not.toHaveBeenCalled();
    expect(openUrl).not.toHaveBeenCalled();
  });

  it("needs a sign-in site the browser can reach when the app is not served from loopback", async () => {
    enterDesktop();
    vi.spyOn(window, "location", "get").mockReturnValue({ origin: "velmora://app" } as Location);
    await expect(startBrowserSignIn()).rejects.toThrow(SIGN_IN_SITE_REQUIRED);
    expect(invoke).not.toHaveBeenCalled();
  });

  it("opens the configured sign-in site when the app is served from its own scheme", async () => {
    enterDesktop();
    vi.stubEnv("VITE_SIGN_IN_SITE_URL", "http://127.0.0.1:54321");
    vi.spyOn(window, "location", "get").mockReturnValue({ origin: "velmora://app" } as Location);
    invoke.mockResolvedValue("http://127.0.0.1:43123/oauth/callback");
    const result = await startBrowserSignIn();
    expect(openUrl).toHaveBeenCalledWith(
      "http://127.0.0.1:54321/auth/login?next=http%3A%2F%2F127.0.0.1%3A43123%2Foauth%2Fcallback",
    );
    expect(result.kind).toBe("started");
  });

  it("ignores a sign-in site setting that is no http(s) URL", async () => {
    for (const value of ["velmora://app", "not a url", "  "]) {
      enterDesktop();
      vi.stubEnv("VITE_SIGN_IN_SITE_URL", value);
      vi.spyOn(window, "location", "get").mockReturnValue({ origin: "velmora://app" } as Location);
      await expect(startBrowserSignIn(), value).rejects.toThrow(SIGN_IN_SITE_REQUIRED);
      expect(invoke, value).not.toHaveBeenCalled();
    }
  });

  it("fails with the caller's text without the backend settings", async () => {
    vi.stubEnv("VITE_SUPABASE_URL", "");
    resetBackendClient();
    await expect(startBrowserSignIn({ notConfiguredText: "Set the backend URL and key" })).rejects.toThrow(
      "Set the backend URL and key",
    );
    await expect(startBrowserSignIn()).rejects.toThrow(BACKEND_NOT_CONFIGURED);
    resetBackendClient();
  });
});

describe("completeBrowserSignIn", () => {
  it("announces the account change only when a sign-in result was applied", async () => {
    const changed = vi.fn();
    window.addEventListener(PAGE_EVENTS.externalIntegrationsChanged, changed);
    try {
      vi.spyOn(getBackendClient()!.auth, "setSession").mockResolvedValue({
        data: { user: null, session: null },
        error: null,
      });
      expect(await completeBrowserSignIn("http://127.0.0.1:1/oauth/callback?code=c&integration=google_mail")).toBe(
        false,
      );
      expect(changed).not.toHaveBeenCalled();
      expect(
        await completeBrowserSignIn("http://127.0.0.1:1/oauth/callback?auth_session=1&access_token=a&refresh_token=r"),
      ).toBe(true);
      expect(changed).toHaveBeenCalledTimes(1);
      // Without detail: a CustomEvent reports that as null.
      expect((changed.mock.calls[0]![0] as CustomEvent).detail).toBeNull();
    } finally {
      window.removeEventListener(PAGE_EVENTS.externalIntegrationsChanged, changed);
    }
  });
});
