import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetDesktopBridge } from "../bridge/desktop";
import { STORAGE_KEYS } from "../storageKeys";
import { OAUTH_LOG_LIMIT, callbackUrlSummary, logOAuth, oauthLogEntries, redactUrl } from "./oauthLog";

beforeEach(() => {
  localStorage.clear();
  resetDesktopBridge();
});

afterEach(() => {
  delete window.__VELMORA_SHELL__;
  delete window.__velmoraOAuthDebugLog;
  resetDesktopBridge();
});

describe("redactUrl", () => {
  const cases = [
    {
      name: "token, secret and code names in the query, any case",
      url: "http://127.0.0.1:1/oauth/callback?provider_token=p&Client_Secret=s&CODE=c&integration=google_mail",
      expected:
        "http://127.0.0.1:1/oauth/callback?provider_token=%5Bredacted%5D&Client_Secret=%5Bredacted%5D&CODE=%5Bredacted%5D&integration=google_mail",
    },
    {
      name: "parameters in the fragment",
      url: "https://app.example/#access_token=a&refresh_token=r&type=bearer",
      expected: "https://app.example/#access_token=%5Bredacted%5D&refresh_token=%5Bredacted%5D&type=bearer",
    },
    {
      name: "every value of a repeated name",
      url: "http://h/p?code=1&code=2",
      expected: "http://h/p?code=%5Bredacted%5D",
    },
    {
      name: "nothing secret",
      url: "http://h/p?settings=integrations#top",
      expected: "http://h/p?settings=integrations#top",
    },
    { name: "not a URL", url: "access_token=abc", expected: "[invalid url]" },
  ];
  for (const { name, url, expected } of cases) {
    it(name, () => expect(redactUrl(url), name).toBe(expected));
  }
});

describe("callbackUrlSummary", () => {
  it("says what the callback carries, never the values", () => {
    const summary = callbackUrlSummary(
      "http://127.0.0.1:4/oauth/callback?integration=google_mail&integration_nonce=n#access_token=a&provider_token=p",
    );
    expect(summary).toEqual({
      protocol: "http:",
      origin: "http://127.0.0.1:4",
      pathname: "/oauth/callback",
      provider: "google_mail",
      hasAccessToken: true,
      hasProviderToken: true,
      hasProviderRefreshToken: false,
      hasNonce: true,
    });
    expect(callbackUrlSummary("::")).toEqual({ invalidUrl: true });
  });
});

describe("logOAuth", () => {
  it("keeps the last 80 entries in storage and the page global", () => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    for (let i = 0; i < OAUTH_LOG_LIMIT + 5; i++) logOAuth("callback:received", { i });
    const entries = oauthLogEntries();
    expect(entries).toHaveLength(OAUTH_LOG_LIMIT);
    expect(entries[0]!.details).toEqual({ i: 5 });
    expect(entries.at(-1)).toMatchObject({ event: "callback:received", details: { i: 84 } });
    expect(window.__velmoraOAuthDebugLog).toEqual(entries);
  });

  it("writes the console line with its prefix and, in the desktop app, the core's log; core failures are ignored", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    const invoke = vi.fn(async () => {
      throw new Error("core down");
    });
    window.__VELMORA_SHELL__ = { metadata: { currentWindow: { label: "transcript" } }, invoke };
    logOAuth("connect:start", { integrationProvider: "google_mail" });
    await Promise.resolve();
    expect(info).toHaveBeenCalledWith("[velmora:oauth] connect:start", { integrationProvider: "google_mail" });
    expect(invoke).toHaveBeenCalledWith("oauth_debug_log", {
      event: "connect:start",
      details: { integrationProvider: "google_mail" },
    });
  });

  it("starts over from a stored log that is not a list", () => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    localStorage.setItem(STORAGE_KEYS.oauthDebugLog, "{broken");
    logOAuth("loopback:ignored");
    expect(oauthLogEntries()).toHaveLength(1);
  });
});
