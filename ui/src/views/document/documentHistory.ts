// Which checkpoint of the history rail is the current one, and how marks are named.
import type { DocumentHistoryEntry } from "./documentRecords";

/**
 * The id of the current mark: the entry whose id equals the summary's latest
 * history id or is a prefix of it (or the other way round, since ids may come
 * shortened), else the first entry; null without entries.
 */
export function currentHistoryId(
  entries: readonly DocumentHistoryEntry[],
  latestHistoryId: string | null,
): string | null {
  const first = entries[0];
  if (!first) return null;
  if (!latestHistoryId) return first.id;
  const match = entries.find(
    (entry) =>
      entry.id === latestHistoryId || latestHistoryId.startsWith(entry.id) || entry.id.startsWith(latestHistoryId),
  );
  return (match ?? first).id;
}

/** The tooltip and accessible name of a mark. */
export function historyMarkLabel(entry: DocumentHistoryEntry, current: boolean): string {
  const text = entry.description.trim() || entry.id;
  return current ? `最新: ${text}` : text;
}

/** The checkpoint message of an AI edit: what was asked, for whoever reads the history. */
export function aiEditCheckpointMessage(instruction: string): string {
  return ["AI document edit", "", "Prompt:", instruction.trim()].join("\n");
}
