// Draft versions: a local history of a view's draft (a mail reply, an
// invoice), shown on the version rail (components/TextVersionRail.vue). Each
// view decides what a snapshot is and how its content is fingerprinted; this
// module keeps the list rules the views share.
import { readStorage, writeStorage } from "../storage";
import type { StorageKey } from "../storageKeys";

/** One stored version of a draft. */
export interface DraftVersion<S = unknown> {
  /** Creation time in ISO form, "-" and six random base-36 characters. */
  id: string;
  /** ISO time. */
  createdAt: string;
  label: string;
  /** Equal fingerprints mean equal content. */
  fingerprint: string;
  snapshot: S;
}

export const MAX_DRAFT_VERSIONS = 18;
export const DEFAULT_VERSION_LABEL = "Version";

function randomBase36(length: number): string {
  let out = "";
  while (out.length < length) out += Math.floor(Math.random() * 36).toString(36);
  return out;
}

/** A new version created at `now`. */
export function createDraftVersion<S>(
  content: { label: string; fingerprint: string; snapshot: S },
  now: Date = new Date(),
): DraftVersion<S> {
  const createdAt = now.toISOString();
  return { id: `${createdAt}-${randomBase36(6)}`, createdAt, ...content };
}

function nonEmptyString(value: unknown): value is string {
  return typeof value === "string" && value.length > 0;
}

/**
 * Keeps the entries that are objects with a non-empty `id`, `createdAt` and
 * `fingerprint` and whose snapshot `readSnapshot` accepts (it returns null to
 * reject one); a missing label reads "Version".
 */
export function parseDraftVersions<S>(raw: unknown, readSnapshot: (snapshot: unknown) => S | null): DraftVersion<S>[] {
  if (!Array.isArray(raw)) return [];
  const versions: DraftVersion<S>[] = [];
  for (const entry of raw) {
    if (typeof entry !== "object" || entry === null || Array.isArray(entry)) continue;
    const record = entry as Record<string, unknown>;
    if (!nonEmptyString(record.id) || !nonEmptyString(record.createdAt) || !nonEmptyString(record.fingerprint)) {
      continue;
    }
    const snapshot = readSnapshot(record.snapshot);
    if (snapshot === null) continue;
    versions.push({
      id: record.id,
      createdAt: record.createdAt,
      label: typeof record.label === "string" ? record.label : DEFAULT_VERSION_LABEL,
      fingerprint: record.fingerprint,
      snapshot,
    });
  }
  return versions;
}

/** The stored list under `key`, newest first; unreadable storage reads as none. */
export function readDraftVersions<S>(
  key: StorageKey,
  readSnapshot: (snapshot: unknown) => S | null,
): DraftVersion<S>[] {
  const text = readStorage(key);
  if (text === null) return [];
  try {
    return parseDraftVersions(JSON.parse(text), readSnapshot);
  } catch {
    return [];
  }
}

/** Stores the list; failures are ignored. */
export function storeDraftVersions<S>(key: StorageKey, versions: readonly DraftVersion<S>[]): void {
  writeStorage(key, JSON.stringify(versions));
}

/**
 * The list with `version` added: unchanged when its fingerprint is blank or
 * equals the newest entry's; otherwise it goes first, older entries with the
 * same fingerprint are dropped and the list is cut to 18.
 */
export function addDraftVersion<S>(versions: readonly DraftVersion<S>[], version: DraftVersion<S>): DraftVersion<S>[] {
  if (version.fingerprint.trim() === "") return [...versions];
  if (versions[0]?.fingerprint === version.fingerprint) return [...versions];
  const rest = versions.filter((entry) => entry.fingerprint !== version.fingerprint);
  return [version, ...rest].slice(0, MAX_DRAFT_VERSIONS);
}

/** The id of the entry whose content is the current one, else null. */
export function activeDraftVersionId(versions: readonly DraftVersion[], currentFingerprint: string): string | null {
  return versions.find((entry) => entry.fingerprint === currentFingerprint)?.id ?? null;
}

/**
 * A mark's tooltip and accessible name: "現在: " or "履歴{position}: ", then the
 * creation time as month, day, hour and minute (the label when the time is
 * unreadable).
 */
export function draftVersionMarkLabel(version: DraftVersion, position: number, current: boolean): string {
  const created = new Date(version.createdAt);
  const when = Number.isNaN(created.getTime())
    ? version.label
    : created.toLocaleString("ja-JP", { month: "numeric", day: "numeric", hour: "2-digit", minute: "2-digit" });
  return current ? `現在: ${when}` : `履歴${position}: ${when}`;
}
