import { vi } from "vitest";
import { STORAGE_KEYS } from "../storageKeys";

// A stand-in for the backend's HTTP API in page tests: requests are routed by
// path to handlers, and the signed-in session is put where the client library
// keeps it.

export const BACKEND_URL = "http://127.0.0.1:54321";

export type Handler = (body: unknown, url: URL, headers: Headers) => { status?: number; body: unknown } | unknown;

export interface FakeBackend {
  routes: Map<string, Handler>;
  calls: { path: string; body: unknown; url: URL }[];
  on(path: string, handler: Handler): void;
}

function json(status: number, body: unknown): Response {
  return new Response(body === undefined ? null : JSON.stringify(body), {
    status,
    headers: { "Content-Type": "application/json" },
  });
}

/** Replaces fetch with a router over `routes`; unknown paths fail the request with 404. */
export function fakeBackend(): FakeBackend {
  const backend: FakeBackend = {
    routes: new Map(),
    calls: [],
    on(path, handler) {
      backend.routes.set(path, handler);
    },
  };
  vi.stubEnv("VITE_SUPABASE_URL", BACKEND_URL);
  vi.stubEnv("VITE_SUPABASE_PUBLISHABLE_KEY", "sb_publishable_velmora_local_development_key_1");
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = new URL(input instanceof Request ? input.url : String(input));
      const raw = init?.body ?? (input instanceof Request ? await input.text() : undefined);
      let body: unknown = raw;
      if (typeof raw === "string" && raw !== "") {
        try {
          body = JSON.parse(raw);
        } catch {
          body = raw;
        }
      }
      backend.calls.push({ path: url.pathname, body, url });
      const handler = backend.routes.get(url.pathname) ?? backend.routes.get(url.origin + url.pathname);
      if (!handler) return json(404, { message: `no route ${url.pathname}` });
      const headers = new Headers(init?.headers ?? (input instanceof Request ? input.headers : undefined));
      const answer = (await handler(body, url, headers)) as { status?: number; body?: unknown } | undefined;
      if (answer && typeof answer === "object" && "body" in answer) return json(answer.status ?? 200, answer.body);
      return json(200, answer);
    }),
  );
  return backend;
}

export interface TestUser {
  id: string;
  email: string;
  identities?: { id: string; provider: string; identity_data: Record<string, unknown> }[];
  provider?: string;
}

export function userObject(user: TestUser): Record<string, unknown> {
  return {
    id: user.id,
    aud: "authenticated",
    role: "authenticated",
    email: user.email,
    app_metadata: { provider: user.provider ?? "email" },
    user_metadata: {},
    identities: (user.identities ?? []).map((identity) => ({
      ...identity,
      identity_id: identity.id,
      user_id: user.id,
      created_at: "2026-12-01T00:00:00Z",
      updated_at: "2026-12-01T00:00:00Z",
    })),
    created_at: "2026-12-01T00:00:00Z",
  };
}

/** An unsigned token in JWT form, as the client library wants access tokens to look. */
export function fakeJwt(claims: Record<string, unknown>): string {
  const encode = (value: unknown) =>
    btoa(JSON.stringify(value)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  return `${encode({ alg: "HS256", typ: "JWT" })}.${encode(claims)}.c2lnbmF0dXJl`;
}

/** The access token of the session signIn stores. */
export const APP_ACCESS_TOKEN = fakeJwt({ sub: "user-1", exp: 4102444800, role: "authenticated" });

/** A session the client library accepts without a request: valid for an hour. */
export function sessionObject(user: TestUser, accessToken = APP_ACCESS_TOKEN, refreshToken = "app-refresh") {
  return {
    access_token: accessToken,
    refresh_token: refreshToken,
    token_type: "bearer",
    expires_in: 3600,
    expires_at: Math.floor(Date.now() / 1000) + 3600,
    user: userObject(user),
  };
}

/** Stores a signed-in session where the client library reads it. */
export function signIn(user: TestUser = { id: "user-1", email: "me@example.com" }): void {
  localStorage.setItem(STORAGE_KEYS.backendAuth, JSON.stringify(sessionObject(user)));
}
