import { getBackendClient } from "./client";
import { ensureSession } from "./auth";

// The `documents` table keeps one metadata row per document file of the user so
// that the hosted side knows what exists; the Markdown itself stays on disk.

/** The fields of a document summary that the metadata row is made from. */
export interface DocumentMetadataSource {
  title: string;
  relativePath: string;
  layout: string;
  status: string;
  latestHistoryId: string | null;
  updatedAt: string | null;
}

/**
 * Upserts the document's metadata row (one per user and file path). Does nothing
 * without a backend or a signed-in user; a failure is logged and otherwise ignored.
 */
export async function syncDocumentMetadata(summary: DocumentMetadataSource): Promise<void> {
  const client = getBackendClient();
  if (!client) return;
  try {
    const ownerId = (await ensureSession())?.user?.id;
    if (!ownerId) return;
    const { error } = await client.from("documents").upsert(
      {
        owner_id: ownerId,
        title: summary.title,
        file_path: summary.relativePath,
        layout: summary.layout,
        status: summary.status,
        latest_history_id: summary.latestHistoryId ?? null,
        metadata: { localUpdatedAt: summary.updatedAt ?? null },
      },
      { onConflict: "owner_id,file_path" },
    );
    if (error) throw error;
  } catch (error) {
    console.warn("Failed to sync document metadata", error);
  }
}
