import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { STORAGE_KEYS } from "../storageKeys";

// The page's one client of the hosted backend. It is created on first use from
// the two build-time settings; without them there is no client and every
// operation that needs one fails with BACKEND_NOT_CONFIGURED.

/** The message of every operation that needs the backend when it is not configured. */
export const BACKEND_NOT_CONFIGURED = "Supabase未設定";

/** The message of every operation that needs a signed-in user when there is none. */
export const SIGN_IN_REQUIRED = "ログインが必要です";

export interface BackendSettings {
  url: string;
  publishableKey: string;
}

/** The project URL and publishable key the page was built with, or null when either is missing. */
export function backendSettings(): BackendSettings | null {
  const url = import.meta.env.VITE_SUPABASE_URL?.trim() ?? "";
  const publishableKey = import.meta.env.VITE_SUPABASE_PUBLISHABLE_KEY?.trim() ?? "";
  if (url === "" || publishableKey === "") return null;
  return { url, publishableKey };
}

let client: SupabaseClient | null | undefined;

/** Returns the page's backend client, creating it on first use; null when the settings are missing. */
export function getBackendClient(): SupabaseClient | null {
  if (client !== undefined) return client;
  const settings = backendSettings();
  client = settings
    ? createClient(settings.url, settings.publishableKey, {
        auth: {
          autoRefreshToken: true,
          // Sign-in results arrive through applyAuthCallback, never by
          // parsing whatever page happens to be loaded.
          detectSessionInUrl: false,
          experimental: { passkey: true },
          flowType: "pkce",
          persistSession: true,
          storageKey: STORAGE_KEYS.backendAuth,
        },
      })
    : null;
  return client;
}

/** Returns the client or fails with "Supabase未設定". */
export function requireBackendClient(): SupabaseClient {
  const existing = getBackendClient();
  if (!existing) throw new Error(BACKEND_NOT_CONFIGURED);
  return existing;
}

/** Forgets the client so that the next use reads the settings again (tests only). */
export function resetBackendClient(): void {
  client = undefined;
}
