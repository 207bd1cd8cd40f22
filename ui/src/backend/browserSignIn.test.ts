import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetDesktopBridge } from "../bridge/desktop";
import { PAGE_EVENTS } from "../events";
import { BACKEND_NOT_CONFIGURED, getBackendClient, resetBackendClient } from "./client";
import {
  SIGN_IN_NOT_CONFIRMED,
  SIGN_IN_SITE_REQUIRED,
  completeBrowserSignIn,
  constantTimeEqual,
  isBrowserReachableOrigin,
  resetPendingSignIns,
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
  resetPendingSignIns();
  vi.restoreAllMocks();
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
    const next = new URL(opened.searchParams.get("next")!);
    expect(`${next.origin}${next.pathname}`).toBe("http://127.0.0.1:43123/oauth/callback");
    expect(next.searchParams.get("auth_nonce")).toMatch(/^[0-9a-f]{32}$/);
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
    const opened = new URL((openUrl.mock.calls[0] as unknown as [string])[0]);
    expect(`${opened.origin}${opened.pathname}`).toBe("http://127.0.0.1:54321/auth/login");
    expect(opened.searchParams.get("next")).toMatch(/^http:\/\/127\.0\.0\.1:43123\/oauth\/callback\?auth_nonce=/);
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

describe("constantTimeEqual", () => {
  const cases: [string, string, boolean][] = [
    ["0123abcd", "0123abcd", true],
    ["0123abcd", "0123abce", false],
    ["0123abcd", "0123abc", false],
    ["0123abcd", "0123abcd0", false],
    ["0123abcd", "", false],
    ["", "", true],
    ["ä", "a", false],
  ];
  for (const [expected, given, equal] of cases) {
    it(`${JSON.stringify(expected)} vs ${JSON.stringify(given)}`, () =>
      expect(constantTimeEqual(expected, given)).toBe(equal));
  }
});

describe("completeBrowserSignIn", () => {
  const LISTENER = "http://127.0.0.1:43123/oauth/callback";

  /** Starts a browser sign-in on the listener and returns the `next` the sign-in page got. */
  async function startOn(listener = LISTENER): Promise<URL> {
    enterDesktop();
    invoke.mockResolvedValue(listener);
    openUrl.mockClear();
    await startBrowserSignIn();
    const opened = new URL((openUrl.mock.calls[0] as unknown as [string])[0]);
    return new URL(opened.searchParams.get("next")!);
  }

  /** The callback the sign-in page makes of `next` (see loopbackUrlWithSession). */
  function callbackOf(next: URL, session = { access: "access-1", refresh: "refresh-1" }): string {
    const url = new URL(next);
    url.searchParams.set("auth_session", "1");
    url.searchParams.set("access_token", session.access);
    url.searchParams.set("refresh_token", session.refresh);
    return url.toString();
  }

  function withNonce(next: URL, nonce: string | null): URL {
    const url = new URL(next);
    if (nonce === null) url.searchParams.delete("auth_nonce");
    else url.searchParams.set("auth_nonce", nonce);
    return url;
  }

  let setSession: ReturnType<typeof vi.fn>;
  let warn: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    setSession = vi.fn(async () => ({ data: { user: null, session: null }, error: null }));
    vi.spyOn(getBackendClient()!.auth, "setSession").mockImplementation(setSession as never);
    warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  });

  function expectIgnored(reason: string): void {
    expect(setSession).not.toHaveBeenCalled();
    const logged = JSON.stringify(warn.mock.calls);
    expect(logged).toContain(reason);
    expect(logged).not.toContain("access-1");
    expect(logged).not.toContain("refresh-1");
  }

  it("applies the callback of the sign-in this window started", async () => {
    const next = await startOn();
    expect(await completeBrowserSignIn(callbackOf(next))).toBe(true);
    expect(setSession).toHaveBeenCalledWith({ access_token: "access-1", refresh_token: "refresh-1" });
  });

  it("ignores a sign-in callback when no sign-in was started", async () => {
    expect(await completeBrowserSignIn(callbackOf(withNonce(new URL(LISTENER), "0".repeat(32))))).toBe(false);
    expectIgnored("no_sign_in_started");
  });

  it("refuses a wrong or missing one-time value, and the listener's value is then gone", async () => {
    const next = await startOn();
    const nonce = next.searchParams.get("auth_nonce")!;
    const wrong = `${nonce.slice(0, -1)}${nonce.endsWith("0") ? "1" : "0"}`;
    await expect(completeBrowserSignIn(callbackOf(withNonce(next, wrong)))).rejects.toThrow(SIGN_IN_NOT_CONFIRMED);
    expectIgnored("nonce_mismatch");
    // The listener has answered its one request: the right value no longer signs in.
    expect(await completeBrowserSignIn(callbackOf(next))).toBe(false);
    expectIgnored("no_sign_in_started");

    const again = await startOn("http://127.0.0.1:43124/oauth/callback");
    await expect(completeBrowserSignIn(callbackOf(withNonce(again, null)))).rejects.toThrow(SIGN_IN_NOT_CONFIRMED);
    expectIgnored("missing_nonce");
  });

  it("uses a value once", async () => {
    const next = await startOn();
    expect(await completeBrowserSignIn(callbackOf(next))).toBe(true);
    setSession.mockClear();
    expect(await completeBrowserSignIn(callbackOf(next, { access: "access-1", refresh: "refresh-1" }))).toBe(false);
    expectIgnored("no_sign_in_started");
  });

  it("matches a value only to its own listener; each started sign-in keeps its own", async () => {
    const first = await startOn("http://127.0.0.1:43123/oauth/callback");
    const second = await startOn("http://127.0.0.1:43124/oauth/callback");
    const moved = new URL(first);
    moved.port = "43125";
    expect(await completeBrowserSignIn(callbackOf(moved))).toBe(false);
    expectIgnored("no_sign_in_started");
    expect(await completeBrowserSignIn(callbackOf(first))).toBe(true);
    expect(await completeBrowserSignIn(callbackOf(second))).toBe(true);
  });

  it("announces the account change only when a sign-in result was applied", async () => {
    const changed = vi.fn();
    window.addEventListener(PAGE_EVENTS.externalIntegrationsChanged, changed);
    try {
      expect(await completeBrowserSignIn("http://127.0.0.1:1/oauth/callback?code=c&integration=google_mail")).toBe(
        false,
      );
      expect(changed).not.toHaveBeenCalled();
      expect(await completeBrowserSignIn(callbackOf(await startOn()))).toBe(true);
      expect(changed).toHaveBeenCalledTimes(1);
      // Without detail: a CustomEvent reports that as null.
      expect((changed.mock.calls[0]![0] as CustomEvent).detail).toBeNull();
    } finally {
      window.removeEventListener(PAGE_EVENTS.externalIntegrationsChanged, changed);
    }
  });
});
