// The Markdown export: the document's full text, front matter included, unchanged.

export const MARKDOWN_CONTENT_TYPE = "text/markdown;charset=utf-8";

/** Returns the full Markdown text as UTF-8 bytes. */
export function buildMarkdownExport(markdown: string): Uint8Array {
  return new TextEncoder().encode(markdown);
}
