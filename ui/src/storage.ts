import type { StorageKey } from "./storageKeys";

export type StorageArea = "local" | "session";

function areaOf(area: StorageArea): Storage | null {
  try {
    if (typeof window === "undefined") return null;
    return area === "session" ? window.sessionStorage : window.localStorage;
  } catch {
    // Some embedders throw on the mere access when storage is disabled.
    return null;
  }
}

/** Returns the stored text, or null when it is absent or storage is unavailable. Never throws. */
export function readStorage(key: StorageKey, area: StorageArea = "local"): string | null {
  try {
    return areaOf(area)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Stores the text; returns false when storage refused it. Never throws. */
export function writeStorage(key: StorageKey, value: string, area: StorageArea = "local"): boolean {
  try {
    const storage = areaOf(area);
    if (!storage) return false;
    storage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/** Removes the key; failures are ignored. */
export function removeStorage(key: StorageKey, area: StorageArea = "local"): void {
  try {
    areaOf(area)?.removeItem(key);
  } catch {
    // Nothing to do: a key that cannot be removed reads back as whatever is there.
  }
}
