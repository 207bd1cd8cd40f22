// The document view's export: builds the Markdown, Word or PDF file of the open
// document and saves it. The view loads this module when it first exports.

import type { MarkdownBlock } from "../markdownDocument";
import { buildExportContent } from "./exportContent";
import { exportFileName, saveExportFile, type ExportExtension, type ExportFile } from "./exportFile";
import { buildMarkdownExport, MARKDOWN_CONTENT_TYPE } from "./markdownExport";
import { buildPdfDocument } from "./pdfExport";
import { buildWordDocument, WORD_CONTENT_TYPE } from "./wordExport";

/** The values of the view's export format select; "word" is the default. */
export type ExportFormat = "word" | "pdf" | "md";

export const EXPORT_EXTENSIONS: Record<ExportFormat, ExportExtension> = { word: "docx", pdf: "pdf", md: "md" };

/** What an export is made from. */
export interface ExportSource {
  /** The export title (see `exportTitle`); it names the file and heads Word and PDF. */
  title: string;
  /** The full Markdown text, front matter included. */
  markdown: string;
  /** The blocks of the body (`parseDocument(markdown).blocks`). */
  blocks: readonly MarkdownBlock[];
  /** The time written into the Word file's properties; now when absent. */
  now?: Date;
}

/** Builds the export file of the format. */
export function buildExportFile(format: ExportFormat, source: ExportSource): ExportFile {
  const extension = EXPORT_EXTENSIONS[format];
  const fileName = exportFileName(source.title, extension);
  switch (format) {
    case "md":
      return { fileName, extension, mimeType: MARKDOWN_CONTENT_TYPE, bytes: buildMarkdownExport(source.markdown) };
    case "word": {
      const items = buildExportContent(source.title, source.blocks);
      const bytes = buildWordDocument(source.title, items, source.now);
      return { fileName, extension, mimeType: WORD_CONTENT_TYPE, bytes };
    }
    case "pdf":
      return {
        fileName,
        extension,
        mimeType: "application/pdf",
        bytes: buildPdfDocument(buildExportContent(source.title, source.blocks)),
      };
  }
}

/** Builds and saves the export; resolves with the status text of the result, rejects with the error. */
export async function exportDocument(format: ExportFormat, source: ExportSource): Promise<string> {
  return saveExportFile(buildExportFile(format, source));
}

export { exportTitle } from "./exportContent";
