// The simple list of headings and paragraphs that the Word and PDF writers lay
// out, derived from the document's title and the blocks of its body.

import type { MarkdownBlock } from "../markdownDocument";

export type ExportItem = { kind: "heading"; level: number; text: string } | { kind: "paragraph"; text: string };

const FALLBACK_TITLE = "document";
const LIST_MARKER = /^\s*(?:[-*+]|\d+\.)\s+/;
const QUOTE_MARKERS = /^\s*(?:>\s?)+/;
const HEADING_MARKER = /^\s*(#{1,6})\s*/;

/** Removes inline Markdown: images become their alt text, links their text; emphasis characters and HTML tags go. */
export function stripInlineMarkup(text: string): string {
  return text
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/<!--[\s\S]*?-->/g, "")
    .replace(/<\/?[A-Za-z][^<>]*>/g, "")
    .replace(/[*_`~]/g, "")
    .trim();
}

function splitLines(text: string): string[] {
  return text.split(/\r\n|\r|\n/);
}

function headingItem(markdown: string): ExportItem {
  const match = HEADING_MARKER.exec(markdown);
  const level = match?.[1]?.length ?? 1;
  return { kind: "heading", level, text: stripInlineMarkup(markdown.slice(match?.[0].length ?? 0)) };
}

// Each marker line starts an item; a line without a marker continues the one before.
function listItems(markdown: string): ExportItem[] {
  const items: string[] = [];
  for (const line of splitLines(markdown)) {
    const marker = LIST_MARKER.exec(line);
    if (marker || items.length === 0) {
      items.push(line.slice(marker?.[0].length ?? 0));
    } else {
      items[items.length - 1] += ` ${line.trim()}`;
    }
  }
  return items
    .map((item) => stripInlineMarkup(item))
    .filter((text) => text !== "")
    .map((text) => ({ kind: "paragraph", text: `• ${text}` }));
}

function quoteText(markdown: string): string {
  const joined = splitLines(markdown)
    .map((line) => line.replace(QUOTE_MARKERS, ""))
    .join("\n");
  return stripInlineMarkup(joined.trim());
}

function codeText(markdown: string): string {
  const lines = splitLines(markdown).slice(1);
  if (lines.length > 0 && lines[lines.length - 1]!.trimStart().startsWith("```")) lines.pop();
  return lines.join("\n").trim();
}

function itemsOfBlock(block: MarkdownBlock): ExportItem[] {
  let text: string;
  switch (block.type) {
    case "heading":
      return [headingItem(block.markdown)];
    case "list":
      return listItems(block.markdown);
    case "quote":
      text = quoteText(block.markdown);
      break;
    case "code":
      text = codeText(block.markdown);
      break;
    default:
      text = stripInlineMarkup(block.markdown);
  }
  return text === "" ? [] : [{ kind: "paragraph", text }];
}

/**
 * Returns the items of the export: the title as a level-1 heading when it is not
 * blank, then the items of each block; never empty (a lone heading with the
 * title, or "document").
 */
export function buildExportContent(title: string, blocks: readonly MarkdownBlock[]): ExportItem[] {
  const trimmedTitle = title.trim();
  const items: ExportItem[] = [];
  if (trimmedTitle !== "") items.push({ kind: "heading", level: 1, text: trimmedTitle });
  for (const block of blocks) items.push(...itemsOfBlock(block));
  if (items.length === 0) items.push({ kind: "heading", level: 1, text: trimmedTitle || FALLBACK_TITLE });
  return items;
}

/** The title an export is named and headed by: the front matter's, else the summary's, else "document". */
export function exportTitle(
  frontmatterTitle: string | undefined | null,
  summaryTitle: string | undefined | null,
): string {
  for (const candidate of [frontmatterTitle, summaryTitle]) {
    if (candidate && candidate.trim() !== "") return candidate.trim();
  }
  return FALLBACK_TITLE;
}
