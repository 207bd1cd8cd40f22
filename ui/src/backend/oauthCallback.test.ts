import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetDesktopBridge } from "../bridge/desktop";
import { PAGE_EVENTS } from "../events";
import { resetPendingSignIns, startBrowserSignIn } from "./browserSignIn";
import { getBackendClient, resetBackendClient } from "./client";
import {
  acceptedCallbackUrl,
  onBrowserSignInError,
  onOAuthCallbackError,
  resetOAuthCallbackListener,
  startOAuthCallbackListener,
} from "./oauthCallback";

const SIGN_IN_CALLBACK = "http://127.0.0.1:43123/oauth/callback?auth_session=1&access_token=a&refresh_token=r";

describe("acceptedCallbackUrl", () => {
  const cases: { name: string; payload: unknown; accepted: boolean }[] = [
    { name: "the loopback callback", payload: { url: SIGN_IN_CALLBACK }, accepted: true },
    { name: "a callback with a fragment", payload: { url: "http://127.0.0.1:1/oauth/callback#x=1" }, accepted: true },
    { name: "https", payload: { url: "https://127.0.0.1:43123/oauth/callback" }, accepted: false },
    { name: "the app's own scheme", payload: { url: "velmora://127.0.0.1/oauth/callback" }, accepted: false },
    { name: "localhost", payload: { url: "http://localhost:43123/oauth/callback" }, accepted: false },
    { name: "another host", payload: { url: "http://evil.example/oauth/callback?auth_session=1" }, accepted: false },
    {
      name: "a host starting with 127.0.0.1",
      payload: { url: "http://127.0.0.1.evil.example/oauth/callback" },
      accepted: false,
    },
    { name: "another path", payload: { url: "http://127.0.0.1:43123/oauth/callback/x" }, accepted: false },
    { name: "the root path", payload: { url: "http://127.0.0.1:43123/?auth_session=1" }, accepted: false },
    { name: "not a URL", payload: { url: "oauth/callback" }, accepted: false },
    { name: "no url field", payload: {}, accepted: false },
    { name: "a URL that is no string", payload: { url: 7 }, accepted: false },
    { name: "a bare string", payload: SIGN_IN_CALLBACK, accepted: false },
    { name: "null", payload: null, accepted: false },
  ];
  for (const { name, payload, accepted } of cases) {
    it(name, () => {
      expect(acceptedCallbackUrl(payload), name).toBe(accepted ? (payload as { url: string }).url : null);
    });
  }
});

describe("startOAuthCallbackListener", () => {
  let handlers: ((payload: unknown) => void)[];
  const listen = vi.fn(async (_event: string, handler: (payload: unknown) => void) => {
    handlers.push(handler);
    return handlers.length;
  });
  const changed = vi.fn();

  function deliver(payload: unknown): void {
    for (const handler of handlers) handler(payload);
  }

  /** Starts a browser sign-in on the listener of SIGN_IN_CALLBACK; returns the callback URL with its one-time value. */
  async function startSignIn(): Promise<string> {
    const openUrl = vi.fn(async (_url: string) => {});
    window.__VELMORA_SHELL__!.invoke = vi.fn(async () => "http://127.0.0.1:43123/oauth/callback");
    window.__VELMORA_SHELL__!.openUrl = openUrl;
    await startBrowserSignIn();
    return new URL(openUrl.mock.calls[0]![0]).searchParams.get("next")!;
  }

  beforeEach(() => {
    handlers = [];
    listen.mockClear();
    changed.mockClear();
    localStorage.clear();
    resetDesktopBridge();
    resetOAuthCallbackListener();
    vi.stubEnv("VITE_SUPABASE_URL", "http://127.0.0.1:54321");
    vi.stubEnv("VITE_SUPABASE_PUBLISHABLE_KEY", "sb_publishable_velmora_local_development_key_1");
    window.__VELMORA_SHELL__ = { metadata: { currentWindow: { label: "transcript" } }, listen, unlisten: vi.fn() };
    window.addEventListener(PAGE_EVENTS.externalIntegrationsChanged, changed);
    vi.spyOn(console, "info").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  afterEach(() => {
    window.removeEventListener(PAGE_EVENTS.externalIntegrationsChanged, changed);
    delete window.__VELMORA_SHELL__;
    resetDesktopBridge();
    resetOAuthCallbackListener();
    resetPendingSignIns();
    vi.restoreAllMocks();
    vi.unstubAllEnvs();
  });

  afterAll(resetBackendClient);

  it("listens once however often it is started", async () => {
    await Promise.all([startOAuthCallbackListener(), startOAuthCallbackListener()]);
    await startOAuthCallbackListener();
    expect(listen).toHaveBeenCalledTimes(1);
    expect(listen.mock.calls[0]![0]).toBe("velmora:oauth-callback");
  });

  it("listens to nothing outside the desktop app", async () => {
    delete window.__VELMORA_SHELL__;
    await startOAuthCallbackListener();
    expect(listen).not.toHaveBeenCalled();
  });

  it("applies a loopback sign-in callback and announces the account change", async () => {
    const setSession = vi.spyOn(getBackendClient()!.auth, "setSession").mockResolvedValue({
      data: { user: null, session: null },
      error: null,
    });
    await startOAuthCallbackListener();
    deliver({ url: `${await startSignIn()}&auth_session=1&access_token=a&refresh_token=r` });
    await vi.waitFor(() => expect(changed).toHaveBeenCalledTimes(1));
    expect(setSession).toHaveBeenCalledWith({ access_token: "a", refresh_token: "r" });
  });

  it("drops callbacks from anywhere but the loopback listener", async () => {
    const setSession = vi.spyOn(getBackendClient()!.auth, "setSession");
    await startOAuthCallbackListener();
    const errors = vi.fn();
    const stop = onOAuthCallbackError(errors);
    try {
      deliver({ url: "http://evil.example/oauth/callback?auth_session=1&access_token=a&refresh_token=r" });
      deliver({ url: "https://127.0.0.1:43123/oauth/callback?auth_session=1&access_token=a&refresh_token=r" });
      deliver(null);
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(setSession).not.toHaveBeenCalled();
      expect(changed).not.toHaveBeenCalled();
      expect(errors).not.toHaveBeenCalled();
      // The log never carries the URL's tokens.
      const logged = JSON.stringify(vi.mocked(console.info).mock.calls);
      expect(logged).toContain("loopback:ignored");
      expect(logged).not.toContain("access_token");
    } finally {
      stop();
    }
  });

  it("reports a failed sign-in to the error handlers and announces nothing", async () => {
    vi.spyOn(getBackendClient()!.auth, "setSession").mockResolvedValue({
      data: { user: null, session: null },
      error: new Error("Invalid Refresh Token"),
    } as never);
    await startOAuthCallbackListener();
    const errors = vi.fn();
    const signInErrors = vi.fn();
    const stops = [onOAuthCallbackError(errors), onBrowserSignInError(signInErrors)];
    const stop = () => stops.forEach((end) => end());
    try {
      deliver({ url: `${await startSignIn()}&auth_session=1&access_token=a&refresh_token=r` });
      await vi.waitFor(() => expect(errors).toHaveBeenCalledWith("Invalid Refresh Token"));
      // The account's own status hears of a sign-in that failed, too.
      expect(signInErrors).toHaveBeenCalledWith("Invalid Refresh Token");
      // Tokens missing from a sign-in result fail with their own text.
      deliver({ url: `${await startSignIn()}&auth_session=1&access_token=a` });
      await vi.waitFor(() => expect(errors).toHaveBeenCalledWith("ブラウザログインのセッションを取得できませんでした"));
      expect(changed).not.toHaveBeenCalled();
      expect(console.error).toHaveBeenCalled();
    } finally {
      stop();
    }
  });
});
