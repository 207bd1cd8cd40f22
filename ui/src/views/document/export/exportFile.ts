// Naming an exported file and handing its bytes to the user: written by the
// core into the export folder in the desktop app, downloaded in a browser.

import { invokeCore, isDesktopRuntime } from "../../../bridge/desktop";

export type ExportExtension = "md" | "docx" | "pdf";

/** A finished export: its file name, its media type and its bytes. */
export interface ExportFile {
  fileName: string;
  extension: ExportExtension;
  mimeType: string;
  bytes: Uint8Array;
}

export const EXPORT_FEATURE_LABEL = "ドキュメント出力";
const FILE_NAME_LIMIT = 80;
// How long a download link's object URL lives after the click started the download.
const DOWNLOAD_URL_LIFETIME_MS = 1000;

/**
 * The title made safe as a file name, plus the extension: characters that file
 * systems reserve become "-", white space "_", at most 80 characters, "document"
 * when nothing is left.
 */
export function exportFileName(title: string, extension: ExportExtension): string {
  const safe = title
    .trim()
    .replace(/[\\/:*?"<>|]+/g, "-")
    .replace(/\s+/g, "_")
    .replace(/^-+|-+$/g, "");
  const cut = Array.from(safe).slice(0, FILE_NAME_LIMIT).join("");
  return `${cut || "document"}.${extension}`;
}

/** The bytes in standard Base64. */
export function encodeBase64(bytes: Uint8Array): string {
  // Converted in slices, since spreading a large array overflows the call stack.
  const slice = 0x8000;
  let binary = "";
  for (let i = 0; i < bytes.length; i += slice) {
    binary += String.fromCharCode(...bytes.subarray(i, i + slice));
  }
  return btoa(binary);
}

function downloadInBrowser(file: ExportFile): void {
  const url = URL.createObjectURL(new Blob([file.bytes as BlobPart], { type: file.mimeType }));
  const link = document.createElement("a");
  link.href = url;
  link.download = file.fileName;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
}

/**
 * Saves the file and resolves with the text the view's status line shows: in
 * the desktop app the core writes it ("{ext}保存済み: {path}"); in a browser it
 * is downloaded ("{ext}出力済み"). Rejects with the core's error string.
 */
export async function saveExportFile(file: ExportFile): Promise<string> {
  if (!isDesktopRuntime()) {
    downloadInBrowser(file);
    return `${file.extension}出力済み`;
  }
  const payload = { fileName: file.fileName, contentBase64: encodeBase64(file.bytes) };
  const path = await invokeCore<string>("document_save_export_file", { payload }, EXPORT_FEATURE_LABEL);
  return `${file.extension}保存済み: ${String(path)}`;
}
