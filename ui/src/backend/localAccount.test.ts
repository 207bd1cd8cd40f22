import { AuthApiError, AuthRetryableFetchError } from "@supabase/supabase-js";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { localAccountName, signInToLocalAccountIfSignedOut } from "./localAccount";

// The page's client and the desktop bridge, as far as the start-up sign-in uses them.
const fake = vi.hoisted(() => ({
  desktop: true,
  url: "http://127.0.0.1:54321",
  session: null as unknown,
  getUser: vi.fn(),
  signOut: vi.fn(),
  signInWithPassword: vi.fn(),
  invokeCore: vi.fn(),
}));
vi.mock("./client", () => ({
  backendSettings: () => ({ url: fake.url, publishableKey: "sb_publishable_velmora_local_development_key_1" }),
  getBackendClient: () => ({
    auth: {
      getSession: async () => ({ data: { session: fake.session }, error: null }),
      getUser: fake.getUser,
      signOut: fake.signOut,
      signInWithPassword: fake.signInWithPassword,
    },
  }),
}));
vi.mock("../bridge/desktop", () => ({
  isDesktopRuntime: () => fake.desktop,
  invokeCore: fake.invokeCore,
}));

const ACCOUNT = {
  url: "http://127.0.0.1:54321",
  email: "alice@velmora.local",
  password: "from-the-owner-only-file",
  name: "alice",
};

beforeEach(() => {
  fake.desktop = true;
  fake.url = "http://127.0.0.1:54321";
  fake.session = null;
  fake.getUser.mockReset();
  fake.signOut.mockReset().mockResolvedValue({ error: null });
  fake.signInWithPassword.mockReset().mockResolvedValue({ data: {}, error: null });
  fake.invokeCore.mockReset().mockResolvedValue(ACCOUNT);
});

describe("signInToLocalAccountIfSignedOut", () => {
  it("signs in with the account the core hands over when nobody is signed in", async () => {
    await expect(signInToLocalAccountIfSignedOut()).resolves.toBe(true);
    expect(fake.invokeCore).toHaveBeenCalledWith("local_account", {});
    expect(fake.signInWithPassword).toHaveBeenCalledWith({ email: ACCOUNT.email, password: ACCOUNT.password });
  });

  const kept: { name: string; user: unknown; error: unknown }[] = [
    { name: "a stored session the backend accepts", user: { id: "u1" }, error: null },
    {
      name: "a stored session the backend cannot be asked about",
      user: null,
      error: new AuthRetryableFetchError("Failed to fetch", 0),
    },
  ];
  for (const { name, user, error } of kept) {
    it(`keeps ${name}`, async () => {
      fake.session = { access_token: "stored" };
      fake.getUser.mockResolvedValue({ data: { user }, error });
      await expect(signInToLocalAccountIfSignedOut()).resolves.toBe(false);
      expect(fake.signOut).not.toHaveBeenCalled();
      expect(fake.signInWithPassword).not.toHaveBeenCalled();
    });
  }

  it("drops a stored session the backend refuses (its data was reset) and signs in", async () => {
    fake.session = { access_token: "from-an-old-database" };
    fake.getUser.mockResolvedValue({ data: { user: null }, error: new AuthApiError("invalid JWT", 403, "bad_jwt") });
    await expect(signInToLocalAccountIfSignedOut()).resolves.toBe(true);
    expect(fake.signOut).toHaveBeenCalledWith({ scope: "local" });
    expect(fake.signInWithPassword).toHaveBeenCalledTimes(1);
  });

  const untouched: { name: string; arrange: () => void; asksCore: boolean }[] = [
    { name: "outside the desktop app", arrange: () => (fake.desktop = false), asksCore: false },
    { name: "on a hosted backend", arrange: () => (fake.url = "https://project.supabase.co"), asksCore: false },
    { name: "without a local account", arrange: () => fake.invokeCore.mockResolvedValue(null), asksCore: true },
    {
      name: "with the account of a backend on another port",
      arrange: () => fake.invokeCore.mockResolvedValue({ ...ACCOUNT, url: "http://127.0.0.1:60000" }),
      asksCore: true,
    },
  ];
  for (const { name, arrange, asksCore } of untouched) {
    it(`does not sign in ${name}`, async () => {
      arrange();
      await expect(signInToLocalAccountIfSignedOut()).resolves.toBe(false);
      expect(fake.invokeCore).toHaveBeenCalledTimes(asksCore ? 1 : 0);
      expect(fake.signInWithPassword).not.toHaveBeenCalled();
    });
  }
});

describe("localAccountName", () => {
  it("names the machine user only for the local account", () => {
    expect(localAccountName({ app_metadata: { local_account: true, local_account_name: "alice" } } as never)).toBe(
      "alice",
    );
    expect(localAccountName({ app_metadata: { provider: "email" } } as never)).toBeNull();
    expect(localAccountName(null)).toBeNull();
  });
});
