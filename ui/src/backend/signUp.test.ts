import { AuthApiError } from "@supabase/supabase-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBackendClient } from "./client";
import {
  SIGN_IN_EMAIL_NOT_CONFIRMED,
  SIGN_UP_DISABLED,
  SIGN_UP_EXISTS,
  SIGN_UP_WEAK_PASSWORD,
  accountErrorText,
  signUpWithPassword,
} from "./signUp";

describe("accountErrorText", () => {
  const cases: { name: string; error: unknown; text: string }[] = [
    {
      name: "sign-up turned off",
      error: new AuthApiError("Signups not allowed for this instance", 422, "signup_disabled"),
      text: SIGN_UP_DISABLED,
    },
    {
      name: "e-mail sign-up turned off",
      error: new AuthApiError("Email signups are disabled", 422, "email_provider_disabled"),
      text: SIGN_UP_DISABLED,
    },
    {
      name: "an address already registered",
      error: new AuthApiError("User already registered", 422, "user_already_exists"),
      text: SIGN_UP_EXISTS,
    },
    {
      name: "a weak password",
      error: new AuthApiError("Password should be at least 6 characters.", 422, "weak_password"),
      text: SIGN_UP_WEAK_PASSWORD,
    },
    {
      name: "an unconfirmed address at sign-in",
      error: new AuthApiError("Email not confirmed", 400, "email_not_confirmed"),
      text: SIGN_IN_EMAIL_NOT_CONFIRMED,
    },
    {
      name: "wrong credentials, as the backend says",
      error: new AuthApiError("Invalid login credentials", 400, "invalid_credentials"),
      text: "Invalid login credentials",
    },
    { name: "anything else", error: new Error("Failed to fetch"), text: "Failed to fetch" },
  ];
  for (const { name, error, text } of cases) {
    it(`shows ${name} as "${text}"`, () => expect(accountErrorText(error)).toBe(text));
  }
});

describe("signUpWithPassword", () => {
  beforeEach(() => {
    vi.stubEnv("VITE_SUPABASE_URL", "http://127.0.0.1:54321");
    vi.stubEnv("VITE_SUPABASE_PUBLISHABLE_KEY", "sb_publishable_velmora_local_development_key_1");
    resetBackendClient();
    localStorage.clear();
  });
  afterEach(() => {
    vi.unstubAllEnvs();
    vi.unstubAllGlobals();
    resetBackendClient();
  });

  it("reports a project that confirms e-mail first: a user but no session", async () => {
    // What the hosted auth service answers then: the new user alone.
    const fetch = vi.fn(
      async () =>
        new Response(
          JSON.stringify({ id: "u1", aud: "authenticated", email: "new@example.com", identities: [{ id: "u1" }] }),
          { status: 200, headers: { "content-type": "application/json" } },
        ),
    );
    vi.stubGlobal("fetch", fetch);
    await expect(
      signUpWithPassword("new@example.com", "a long password", "http://127.0.0.1:54321/auth/login"),
    ).resolves.toEqual({
      kind: "confirmation-required",
    });
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toContain("/auth/v1/signup");
    expect(url).toContain(`redirect_to=${encodeURIComponent("http://127.0.0.1:54321/auth/login")}`);
    expect(JSON.parse(String(init.body))).toMatchObject({ email: "new@example.com", password: "a long password" });
  });
});
