import { describe, expect, it } from "vitest";
import { CONTINUE_SESSION_MISSING, continueTarget, loopbackUrlWithSession } from "./signInContinue";

const ORIGIN = "http://localhost:5173";

describe("continueTarget", () => {
  const cases: { name: string; next: unknown; expected: ReturnType<typeof continueTarget> | { loopback: string } }[] = [
    { name: "no next", next: undefined, expected: { kind: "page", path: "/" } },
    { name: "repeated next (array)", next: ["/a", "/b"], expected: { kind: "page", path: "/" } },
    { name: "empty string", next: "", expected: { kind: "page", path: "/" } },
    {
      name: "site path",
      next: "/oauth/consent?authorization_id=a%2Fb",
      expected: { kind: "page", path: "/oauth/consent?authorization_id=a%2Fb" },
    },
    {
      name: "site path with fragment",
      next: "/?settings=integrations#x",
      expected: { kind: "page", path: "/?settings=integrations#x" },
    },
    { name: "protocol-relative", next: "//evil.example", expected: { kind: "page", path: "/" } },
    {
      name: "protocol-relative with path",
      next: "//evil.example/oauth/callback",
      expected: { kind: "page", path: "/" },
    },
    { name: "backslash read as a slash", next: "/\\evil.example", expected: { kind: "page", path: "/" } },
    { name: "tab dropped by the URL parser", next: "/\t/evil.example", expected: { kind: "page", path: "/" } },
    { name: "relative path", next: "auth/login", expected: { kind: "page", path: "/" } },
    { name: "absolute URL elsewhere", next: "https://evil.example/", expected: { kind: "page", path: "/" } },
    { name: "absolute URL on this site", next: `${ORIGIN}/x`, expected: { kind: "page", path: "/" } },
    { name: "javascript URL", next: "javascript:alert(1)", expected: { kind: "page", path: "/" } },
    {
      name: "loopback listener",
      next: "http://127.0.0.1:43123/oauth/callback",
      expected: { loopback: "http://127.0.0.1:43123/oauth/callback" },
    },
    {
      name: "loopback listener with query",
      next: "http://127.0.0.1:9/oauth/callback?state=1",
      expected: { loopback: "http://127.0.0.1:9/oauth/callback?state=1" },
    },
    { name: "loopback over https", next: "https://127.0.0.1:9/oauth/callback", expected: { kind: "page", path: "/" } },
    {
      name: "localhost is not the listener",
      next: "http://localhost:9/oauth/callback",
      expected: { kind: "page", path: "/" },
    },
    { name: "other loopback path", next: "http://127.0.0.1:9/other", expected: { kind: "page", path: "/" } },
    {
      name: "host lookalike",
      next: "http://127.0.0.1.evil.example/oauth/callback",
      expected: { kind: "page", path: "/" },
    },
    {
      name: "credentials before another host",
      next: "http://127.0.0.1@evil.example/oauth/callback",
      expected: { kind: "page", path: "/" },
    },
  ];

  for (const { name, next, expected } of cases) {
    it(name, () => {
      const target = continueTarget(next, ORIGIN);
      if ("loopback" in expected) {
        expect(target.kind, name).toBe("loopback");
        expect(target.kind === "loopback" && target.url.toString(), name).toBe(expected.loopback);
      } else {
        expect(target, name).toEqual(expected);
      }
    });
  }
});

describe("loopbackUrlWithSession", () => {
  const listener = new URL("http://127.0.0.1:43123/oauth/callback?state=s");

  it("adds the sign-in marker and both tokens, keeping the listener's own query", () => {
    const url = new URL(loopbackUrlWithSession(listener, { access_token: "a.b.c", refresh_token: "r&1" }));
    expect(url.origin + url.pathname).toBe("http://127.0.0.1:43123/oauth/callback");
    expect(Object.fromEntries(url.searchParams)).toEqual({
      state: "s",
      auth_session: "1",
      access_token: "a.b.c",
      refresh_token: "r&1",
    });
  });

  const incomplete = [
    { name: "no session", session: null },
    { name: "empty refresh token", session: { access_token: "a", refresh_token: "" } },
    { name: "empty access token", session: { access_token: "", refresh_token: "r" } },
  ];
  for (const { name, session } of incomplete) {
    it(`fails without both tokens: ${name}`, () => {
      expect(() => loopbackUrlWithSession(listener, session), name).toThrow(CONTINUE_SESSION_MISSING);
    });
  }
});
