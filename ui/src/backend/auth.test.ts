import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CALLBACK_SESSION_MISSING,
  GENERIC_AUTH_ERROR,
  applyAuthCallback,
  authErrorText,
  authPageUrl,
  callbackParams,
  ensureSession,
  getAccessToken,
  getAuthStatus,
  requireSession,
} from "./auth";
import { BACKEND_NOT_CONFIGURED, SIGN_IN_REQUIRED, getBackendClient, resetBackendClient } from "./client";

function configureBackend(): void {
  vi.stubEnv("VITE_SUPABASE_URL", "http://127.0.0.1:54321");
  vi.stubEnv("VITE_SUPABASE_PUBLISHABLE_KEY", "sb_publishable_velmora_local_development_key_1");
}

function withoutBackend(): void {
  vi.stubEnv("VITE_SUPABASE_URL", "");
  vi.stubEnv("VITE_SUPABASE_PUBLISHABLE_KEY", "");
}

beforeEach(() => {
  localStorage.clear();
  // Nothing here may reach a server.
  vi.stubGlobal(
    "fetch",
    vi.fn(async () => {
      throw new Error("unexpected request");
    }),
  );
});

afterEach(() => {
  vi.unstubAllEnvs();
});

describe("callbackParams", () => {
  const cases = [
    {
      name: "query only",
      url: "http://127.0.0.1:1/oauth/callback?auth_session=1&code=c",
      expected: { auth_session: "1", code: "c" },
    },
    {
      name: "fragment only",
      url: "http://127.0.0.1:1/oauth/callback#auth_session=1&access_token=a",
      expected: { auth_session: "1", access_token: "a" },
    },
    {
      name: "query wins over fragment",
      url: "http://h/p?access_token=q#access_token=f&refresh_token=r",
      expected: { access_token: "q", refresh_token: "r" },
    },
    { name: "first query value wins", url: "http://h/p?code=1&code=2", expected: { code: "1" } },
    { name: "encoded values", url: "http://h/p#refresh_token=a%2Bb%26c", expected: { refresh_token: "a+b&c" } },
    { name: "unparsable URL", url: "not a url", expected: {} },
  ];
  for (const { name, url, expected } of cases) {
    it(name, () => {
      expect(Object.fromEntries(callbackParams(url)), name).toEqual(expected);
    });
  }
});

describe("authErrorText", () => {
  const cases: { name: string; error: unknown; expected: string }[] = [
    { name: "Error", error: new Error("Invalid login credentials"), expected: "Invalid login credentials" },
    { name: "string", error: "boom", expected: "boom" },
    {
      name: "plain object with a message",
      error: { message: "JWT expired", code: "PGRST303" },
      expected: "JWT expired",
    },
    { name: "Error without a message", error: new Error(""), expected: GENERIC_AUTH_ERROR },
    { name: "number", error: 42, expected: GENERIC_AUTH_ERROR },
    { name: "null", error: null, expected: GENERIC_AUTH_ERROR },
    { name: "object without a message", error: { code: 1 }, expected: GENERIC_AUTH_ERROR },
  ];
  for (const { name, error, expected } of cases) {
    it(name, () => expect(authErrorText(error), name).toBe(expected));
  }
});

describe("without the backend settings", () => {
  beforeEach(() => {
    withoutBackend();
    resetBackendClient();
  });
  afterEach(resetBackendClient);

  it("has no client and reports it", async () => {
    expect(getBackendClient()).toBeNull();
    expect(await getAuthStatus()).toEqual({ configured: false, user: null, message: BACKEND_NOT_CONFIGURED });
  });

  it("yields null or false where the operation is quiet, and fails elsewhere", async () => {
    expect(await ensureSession()).toBeNull();
    expect(await getAccessToken()).toBeNull();
    expect(await applyAuthCallback("http://127.0.0.1:1/oauth/callback?auth_session=1&code=c")).toBe(false);
    await expect(requireSession()).rejects.toThrow(BACKEND_NOT_CONFIGURED);
  });
});

// One client serves all of these, as on a page (a second one would share its storage key).
describe("with a backend", () => {
  beforeEach(configureBackend);

  it("is signed out, not failed, when there is no session", async () => {
    const status = await getAuthStatus();
    expect(status).toEqual({ configured: true, user: null, message: "未ログイン" });
    await expect(requireSession()).rejects.toThrow(SIGN_IN_REQUIRED);
    expect(fetch).not.toHaveBeenCalled();
  });

  it("shares one session lookup among concurrent callers and looks again once it settled", async () => {
    const auth = getBackendClient()!.auth;
    const getSession = vi.spyOn(auth, "getSession");
    const [first, second] = await Promise.all([ensureSession(), ensureSession()]);
    expect(first).toBeNull();
    expect(second).toBeNull();
    expect(getSession).toHaveBeenCalledTimes(1);
    await ensureSession();
    expect(getSession).toHaveBeenCalledTimes(2);
  });

  it("ignores URLs without the sign-in marker", async () => {
    const auth = getBackendClient()!.auth;
    const setSession = vi.spyOn(auth, "setSession");
    for (const url of [
      "http://127.0.0.1:1/oauth/callback?access_token=a&refresh_token=r",
      "http://127.0.0.1:1/oauth/callback?auth_session=true&access_token=a&refresh_token=r",
    ]) {
      expect(await applyAuthCallback(url), url).toBe(false);
    }
    expect(setSession).not.toHaveBeenCalled();
  });

  it("sets the session from tokens in the fragment", async () => {
    const auth = getBackendClient()!.auth;
    const setSession = vi
      .spyOn(auth, "setSession")
      .mockResolvedValue({ data: { user: null, session: null }, error: null });
    const applied = await applyAuthCallback(
      "http://127.0.0.1:43123/oauth/callback#auth_session=1&access_token=acc&refresh_token=ref",
    );
    expect(applied).toBe(true);
    expect(setSession).toHaveBeenCalledWith({ access_token: "acc", refresh_token: "ref" });
  });

  it("prefers a code and exchanges it", async () => {
    const auth = getBackendClient()!.auth;
    const exchange = vi
      .spyOn(auth, "exchangeCodeForSession")
      .mockResolvedValue({ data: { user: null, session: null }, error: null } as never);
    const setSession = vi.spyOn(auth, "setSession");
    expect(
      await applyAuthCallback(
        "http://127.0.0.1:1/oauth/callback?auth_session=1&code=xyz&access_token=a&refresh_token=r",
      ),
    ).toBe(true);
    expect(exchange).toHaveBeenCalledWith("xyz");
    expect(setSession).not.toHaveBeenCalled();
  });

  it("fails when a token is missing", async () => {
    for (const url of [
      "http://127.0.0.1:1/oauth/callback?auth_session=1",
      "http://127.0.0.1:1/oauth/callback?auth_session=1&access_token=a",
      "http://127.0.0.1:1/oauth/callback#auth_session=1&refresh_token=r",
    ]) {
      await expect(applyAuthCallback(url), url).rejects.toThrow(CALLBACK_SESSION_MISSING);
    }
  });

  it("passes the backend's refusal on", async () => {
    const auth = getBackendClient()!.auth;
    const refusal = new Error("Invalid Refresh Token");
    vi.spyOn(auth, "setSession").mockResolvedValue({ data: { user: null, session: null }, error: refusal } as never);
    await expect(
      applyAuthCallback("http://h/oauth/callback?auth_session=1&access_token=a&refresh_token=r"),
    ).rejects.toBe(refusal);
  });
});

describe("authPageUrl", () => {
  afterEach(() => {
    delete window.__VELMORA_SHELL__;
  });

  it("uses the page's own origin in a browser, even with a sign-in site configured", () => {
    vi.stubEnv("VITE_SIGN_IN_SITE_URL", "https://signin.example.com");
    expect(authPageUrl()).toBe(new URL("/auth/login", window.location.origin).toString());
  });

  it("uses the sign-in site in the desktop app, and the page's origin without one", () => {
    window.__VELMORA_SHELL__ = { metadata: { currentWindow: { label: "transcript" } } };
    vi.stubEnv("VITE_SIGN_IN_SITE_URL", "https://signin.example.com/");
    expect(authPageUrl()).toBe("https://signin.example.com/auth/login");
    expect(authPageUrl("/auth/login?next=%2F")).toBe("https://signin.example.com/auth/login?next=%2F");
    vi.stubEnv("VITE_SIGN_IN_SITE_URL", "");
    expect(authPageUrl()).toBe(new URL("/auth/login", window.location.origin).toString());
  });
});
