// A Markdown document as the document view sees it: the front matter the app
// reads, the body after it and the body's blocks. Everything is recomputed
// from the full text whenever that changes.

/** The front-matter values the view uses; absent when no line sets them. */
export interface DocumentFrontmatter {
  title?: string;
  layout?: string;
  status?: string;
}

export type BlockType = "heading" | "code" | "list" | "quote" | "table" | "html" | "paragraph";

/** One block of the body: its kind and its lines joined by line breaks. */
export interface MarkdownBlock {
  type: BlockType;
  markdown: string;
}

export interface ParsedDocument {
  frontmatter: DocumentFrontmatter;
  /** The full text, front matter included. */
  markdown: string;
  /** The text after the front matter (the whole text without one). */
  body: string;
  /** Where the body starts in the full text. */
  bodyStart: number;
  blocks: MarkdownBlock[];
}

const FRONTMATTER_KEYS = ["title", "layout", "status"] as const;

function openingFenceLength(markdown: string): number {
  if (markdown.startsWith("---\n")) return 4;
  if (markdown.startsWith("---\r\n")) return 5;
  return 0;
}

function unquote(value: string): string {
  let text = value.trim();
  if (text.startsWith('"') || text.startsWith("'")) text = text.slice(1);
  if (text.endsWith('"') || text.endsWith("'")) text = text.slice(0, -1);
  return text;
}

function readFrontmatter(text: string): DocumentFrontmatter {
  const frontmatter: DocumentFrontmatter = {};
  for (const line of text.split(/\r?\n/)) {
    if (line.trim() === "") continue;
    const colon = line.indexOf(":");
    if (colon < 0) continue;
    const key = line.slice(0, colon).trim();
    if ((FRONTMATTER_KEYS as readonly string[]).includes(key)) {
      frontmatter[key as (typeof FRONTMATTER_KEYS)[number]] = unquote(line.slice(colon + 1));
    }
  }
  return frontmatter;
}

/** Splits the full text into front matter, body and blocks. */
export function parseDocument(markdown: string): ParsedDocument {
  let frontmatter: DocumentFrontmatter = {};
  let bodyStart = 0;
  const opening = openingFenceLength(markdown);
  const closing = opening > 0 ? markdown.indexOf("\n---", 4) : -1;
  if (closing >= 0) {
    frontmatter = readFrontmatter(markdown.slice(opening, closing));
    const lineEnd = markdown.indexOf("\n", closing + 4);
    bodyStart = lineEnd < 0 ? markdown.length : lineEnd + 1;
  }
  const body = markdown.slice(bodyStart);
  return { frontmatter, markdown, body, bodyStart, blocks: splitBlocks(body) };
}

/**
 * The full text with its body replaced: everything up to the body start stays,
 * the new body follows and ends with a line break.
 */
export function replaceBody(markdown: string, body: string): string {
  let head = markdown.slice(0, parseDocument(markdown).bodyStart);
  // Front matter closed on the very last line has no line break after it; the
  // body must not be glued onto the closing "---".
  if (head !== "" && !head.endsWith("\n")) head += "\n";
  return head + body + (body.endsWith("\n") ? "" : "\n");
}

const HEADING_LINE = /^#{1,6}\s/;
const LIST_LINE = /^\s*(?:[-*+]|\d+\.)\s/;

function isFenceLine(line: string): boolean {
  return line.startsWith("```");
}

function blockTypeOf(firstLine: string): BlockType {
  if (LIST_LINE.test(firstLine)) return "list";
  if (firstLine.startsWith(">")) return "quote";
  if (firstLine.includes("|")) return "table";
  if (firstLine.startsWith("<")) return "html";
  return "paragraph";
}

/** The body's blocks in order; blank lines only separate them. */
export function splitBlocks(body: string): MarkdownBlock[] {
  const lines = body.split(/\r?\n/);
  const blocks: MarkdownBlock[] = [];
  let index = 0;
  while (index < lines.length) {
    const line = lines[index]!;
    if (line.trim() === "") {
      index += 1;
      continue;
    }
    if (isFenceLine(line)) {
      let end = index + 1;
      while (end < lines.length && !isFenceLine(lines[end]!)) end += 1;
      const last = Math.min(end, lines.length - 1);
      blocks.push({ type: "code", markdown: lines.slice(index, last + 1).join("\n") });
      index = last + 1;
      continue;
    }
    if (HEADING_LINE.test(line)) {
      blocks.push({ type: "heading", markdown: line });
      index += 1;
      continue;
    }
    let end = index + 1;
    while (end < lines.length) {
      const next = lines[end]!;
      if (next.trim() === "" || HEADING_LINE.test(next) || isFenceLine(next)) break;
      end += 1;
    }
    blocks.push({ type: blockTypeOf(line), markdown: lines.slice(index, end).join("\n") });
    index = end;
  }
  return blocks;
}
