import { isAuthApiError, type User } from "@supabase/supabase-js";
import { invokeCore, isDesktopRuntime } from "../bridge/desktop";
import { backendSettings, getBackendClient } from "./client";

// The desktop app on the local backend opens signed in to this machine user's
// own account: the backend keeps the account's sign-in in a file only that
// user can read, the core hands it to this page (`local_account`), and the
// page signs in with it. No form, and nobody else gets the password.

export interface LocalAccount {
  url: string;
  email: string;
  password: string;
  name: string;
}

const LOOPBACK_HOSTS = new Set(["127.0.0.1", "localhost", "[::1]"]);

/** True for a backend address on this machine. */
export function isLoopbackBackend(url: string): boolean {
  try {
    const parsed = new URL(url);
    return (parsed.protocol === "http:" || parsed.protocol === "https:") && LOOPBACK_HOSTS.has(parsed.hostname);
  } catch {
    return false;
  }
}

function isLocalAccount(value: unknown): value is LocalAccount {
  if (typeof value !== "object" || value === null) return false;
  const record = value as Record<string, unknown>;
  return ["url", "email", "password", "name"].every((key) => typeof record[key] === "string" && record[key] !== "");
}

function sameOrigin(a: string, b: string): boolean {
  try {
    return new URL(a).origin === new URL(b).origin;
  } catch {
    return false;
  }
}

/** The machine user's name when this is the local account, else null. */
export function localAccountName(user: User | null | undefined): string | null {
  const metadata = user?.app_metadata;
  if (metadata?.local_account !== true) return null;
  return typeof metadata.local_account_name === "string" && metadata.local_account_name !== ""
    ? metadata.local_account_name
    : null;
}

/**
 * The local account's sign-in from the core, or null: outside the desktop app,
 * on a hosted backend, without an account, or when the account belongs to
 * another backend address than the one this page was built for.
 */
export async function readLocalAccount(): Promise<LocalAccount | null> {
  const settings = backendSettings();
  if (!isDesktopRuntime() || !settings || !isLoopbackBackend(settings.url)) return null;
  const account = await invokeCore<unknown>("local_account", {});
  if (!isLocalAccount(account) || !sameOrigin(account.url, settings.url)) return null;
  return account;
}

/** Signs in to the local account; false when there is none. */
export async function signInToLocalAccount(): Promise<boolean> {
  const account = await readLocalAccount();
  const client = getBackendClient();
  if (!account || !client) return false;
  const { error } = await client.auth.signInWithPassword({ email: account.email, password: account.password });
  if (error) throw error;
  return true;
}

/**
 * At start-up: signs in to the local account unless a session the backend
 * still accepts is stored. A stored session the backend refuses (its data was
 * reset) is dropped first; one that cannot be checked (the backend does not
 * answer) is kept. True when it signed in.
 */
export async function signInToLocalAccountIfSignedOut(): Promise<boolean> {
  const client = getBackendClient();
  if (!client || !isDesktopRuntime() || !isLoopbackBackend(backendSettings()?.url ?? "")) return false;
  const { data } = await client.auth.getSession();
  if (data.session) {
    const { data: found, error } = await client.auth.getUser();
    if (found.user) return false;
    if (!error || !isAuthApiError(error)) return false;
    await client.auth.signOut({ scope: "local" });
  }
  return signInToLocalAccount();
}

let startupSignIn: Promise<void> | null = null;

/**
 * The sign-in the app does by itself at start-up, run once per page; resolves
 * when it is over, whatever came of it. Views that load the user's data wait
 * for it, so they never show a signed-out error first.
 */
export function startupSignInSettled(): Promise<void> {
  startupSignIn ??= signInToLocalAccountIfSignedOut().then(
    () => undefined,
    (error: unknown) => console.warn("local account sign-in failed", error),
  );
  return startupSignIn;
}

/** Forgets the start-up sign-in (tests only). */
export function resetStartupSignIn(): void {
  startupSignIn = null;
}
