import { readStorage, removeStorage, writeStorage } from "../storage";
import { STORAGE_KEYS } from "../storageKeys";
import { isIntegrationKind, type IntegrationKind } from "./kinds";

// What the page saves in the tab's session storage right before a provider
// consent: the user's backend session at that moment and the nonce that ties
// the callback to this consent.

export interface ReturnSession {
  accessToken: string;
  refreshToken: string;
  userId: string;
  nonce: string;
  provider: IntegrationKind;
}

/** 32 lower-case hexadecimal digits from 16 random bytes. */
export function makeNonce(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

export function saveReturnSession(session: ReturnSession): void {
  writeStorage(STORAGE_KEYS.externalOAuthReturnSession, JSON.stringify(session), "session");
}

/** The stored return session; null when absent or malformed (a missing string, an empty token or nonce, an unknown kind). */
export function readReturnSession(): ReturnSession | null {
  const stored = readStorage(STORAGE_KEYS.externalOAuthReturnSession, "session");
  if (stored === null) return null;
  let value: Record<string, unknown>;
  try {
    value = JSON.parse(stored) as Record<string, unknown>;
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null) return null;
  const { accessToken, refreshToken, userId, nonce, provider } = value;
  if (
    typeof accessToken !== "string" ||
    typeof refreshToken !== "string" ||
    typeof userId !== "string" ||
    typeof nonce !== "string" ||
    accessToken === "" ||
    refreshToken === "" ||
    nonce === "" ||
    !isIntegrationKind(provider)
  )
    return null;
  return { accessToken, refreshToken, userId, nonce, provider };
}

export function removeReturnSession(): void {
  removeStorage(STORAGE_KEYS.externalOAuthReturnSession, "session");
}
