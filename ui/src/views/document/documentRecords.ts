// The document records the core sends, and the calls the document view makes:
// to the core in the desktop app, to the browser-only store in a browser.
import { invokeCore, isDesktopRuntime } from "../../bridge/desktop";
import { webDocumentList, webDocumentRead, webDocumentSave } from "./webDocumentStore";

export interface DocumentSummary {
  id: string;
  title: string;
  relativePath: string;
  layout: string;
  status: string;
  updatedAt: string | null;
  latestHistoryId: string | null;
}

export interface DocumentReadResult {
  summary: DocumentSummary;
  markdown: string;
}

export interface DocumentSaveResult {
  summary: DocumentSummary;
  latestHistoryId: string | null;
}

export interface DocumentHistoryEntry {
  id: string;
  description: string;
}

const FEATURE_RESTORE = "ドキュメント履歴復元";
const FEATURE_AI_EDIT = "ドキュメントAI編集";

export async function listDocuments(): Promise<DocumentSummary[]> {
  if (!isDesktopRuntime()) return webDocumentList();
  return invokeCore<DocumentSummary[]>("document_list");
}

export async function readDocument(relativePath: string): Promise<DocumentReadResult> {
  if (!isDesktopRuntime()) return webDocumentRead(relativePath);
  return invokeCore<DocumentReadResult>("document_read", { relativePath });
}

export async function saveDocument(relativePath: string, markdown: string): Promise<DocumentSaveResult> {
  if (!isDesktopRuntime()) return webDocumentSave(relativePath, markdown);
  return invokeCore<DocumentSaveResult>("document_save", { relativePath, markdown });
}

function isHistoryEntry(value: unknown): value is DocumentHistoryEntry {
  if (typeof value !== "object" || value === null) return false;
  const { id, description } = value as Record<string, unknown>;
  return typeof id === "string" && id !== "" && typeof description === "string";
}

/** The document's checkpoints, newest first; anything but a list reads as none. */
export async function loadDocumentHistory(relativePath: string): Promise<DocumentHistoryEntry[]> {
  if (!isDesktopRuntime()) return [];
  const entries = await invokeCore<unknown>("document_history", { relativePath });
  return Array.isArray(entries) ? entries.filter(isHistoryEntry) : [];
}

/** Records a checkpoint of the saved file; resolves with its id, or null when none was made. */
export async function createHistoryCheckpoint(relativePath: string, message: string | null): Promise<string | null> {
  if (!isDesktopRuntime()) return null;
  const id = await invokeCore<unknown>("document_create_history_checkpoint", { relativePath, message });
  return typeof id === "string" && id !== "" ? id : null;
}

export async function restoreDocumentHistory(relativePath: string, historyId: string): Promise<DocumentReadResult> {
  return invokeCore<DocumentReadResult>(
    "document_restore_history",
    { request: { relativePath, historyId } },
    FEATURE_RESTORE,
  );
}

export async function generateDocumentPatch(selectedMarkdown: string, instruction: string): Promise<string> {
  const result = await invokeCore<{ patch?: unknown }>(
    "document_generate_patch",
    { request: { selectedMarkdown, instruction } },
    FEATURE_AI_EDIT,
  );
  return typeof result?.patch === "string" ? result.patch : "";
}
