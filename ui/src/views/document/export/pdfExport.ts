// The PDF writer: PDF 1.4 on A4 portrait, text in a Japanese CID font that the
// reader supplies (nothing is embedded), one wrapped line per text object.

import type { ExportItem } from "./exportContent";

const PAGE_WIDTH = "595.28";
const PAGE_HEIGHT = 841.89;
const MARGIN = 54;
const TOP_BASELINE = PAGE_HEIGHT - MARGIN;
const FONT_NAME = "HeiseiKakuGo-W5";
const FONT_ENCODING = "UniJIS-UCS2-H";
// Objects 1 to 5 are fixed; page i is object 6 + 2i and its content 7 + 2i.
const FIRST_PAGE_OBJECT = 6;

interface ItemLayout {
  size: number;
  advance: number;
  wrapAt: number;
  gapAfter: number;
}

/** Font size, line advance, wrap width and the gap after the item, in points and characters. */
export function pdfItemLayout(item: ExportItem): ItemLayout {
  if (item.kind === "heading") {
    const size = Math.max(14, 20 - (item.level - 1) * 2);
    return { size, advance: size + 8, wrapAt: 34, gapAfter: 8 };
  }
  return { size: 11, advance: 16, wrapAt: 48, gapAfter: 4 };
}

/**
 * Wraps text to lines of at most `limit` characters: each source line is
 * trimmed and broken at the last space within the limit, or at the limit when
 * that space comes before 55 % of it; an empty line becomes a single space.
 */
export function wrapPdfText(text: string, limit: number): string[] {
  const minimumBreak = Math.floor(limit * 0.55);
  const lines: string[] = [];
  for (const source of text.split(/\r\n|\r|\n/)) {
    // Counted in code points, so a character outside the BMP is never split.
    const chars = Array.from(source.trim());
    if (chars.length === 0) {
      lines.push(" ");
      continue;
    }
    let start = 0;
    while (chars.length - start > limit) {
      const space = chars.lastIndexOf(" ", start + limit) - start;
      const breakAt = start + (space >= minimumBreak ? space : limit);
      lines.push(chars.slice(start, breakAt).join("").trim());
      start = breakAt;
      while (start < chars.length && /\s/.test(chars[start]!)) start++;
    }
    if (start < chars.length) lines.push(chars.slice(start).join(""));
  }
  return lines;
}

/** The text as a PDF hexadecimal string of its UTF-16 code units, high byte first. */
export function pdfHexString(text: string): string {
  let hex = "";
  for (let i = 0; i < text.length; i++) hex += text.charCodeAt(i).toString(16).toUpperCase().padStart(4, "0");
  return `<${hex}>`;
}

/** Lays the items out and returns the text-drawing lines of each page. */
export function layoutPdfPages(items: readonly ExportItem[]): string[][] {
  const pages: string[][] = [[]];
  let baseline = TOP_BASELINE;
  for (const item of items) {
    const layout = pdfItemLayout(item);
    for (const line of wrapPdfText(item.text, layout.wrapAt)) {
      if (baseline < MARGIN + layout.advance) {
        pages.push([]);
        baseline = TOP_BASELINE;
      }
      pages[pages.length - 1]!.push(
        `BT /F1 ${layout.size} Tf ${MARGIN.toFixed(2)} ${baseline.toFixed(2)} Td ${pdfHexString(line)} Tj ET`,
      );
      baseline -= layout.advance;
    }
    baseline -= layout.gapAfter;
  }
  return pages;
}

function pdfObjects(pages: readonly string[][]): string[] {
  const encoder = new TextEncoder();
  const pageRefs = pages.map((_, i) => `${FIRST_PAGE_OBJECT + 2 * i} 0 R`).join(" ");
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    `<< /Type /Pages /Kids [${pageRefs}] /Count ${pages.length} >>`,
    `<< /Type /Font /Subtype /Type0 /BaseFont /${FONT_NAME} /Encoding /${FONT_ENCODING} /DescendantFonts [4 0 R] >>`,
    `<< /Type /Font /Subtype /CIDFontType0 /BaseFont /${FONT_NAME}` +
      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 5 >> /FontDescriptor 5 0 R >>",
    `<< /Type /FontDescriptor /FontName /${FONT_NAME} /Flags 4 /FontBBox [-92 -250 1010 922]` +
      " /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>",
  ];
  pages.forEach((lines, i) => {
    const content = lines.join("\n") + "\n";
    objects.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${PAGE_WIDTH} ${PAGE_HEIGHT}]` +
        ` /Resources << /Font << /F1 3 0 R >> >> /Contents ${FIRST_PAGE_OBJECT + 2 * i + 1} 0 R >>`,
      `<< /Length ${encoder.encode(content).length} >>\nstream\n${content}endstream`,
    );
  });
  return objects;
}

/** Returns the bytes of a PDF file showing the items, one page after another. */
export function buildPdfDocument(items: readonly ExportItem[]): Uint8Array {
  const encoder = new TextEncoder();
  const chunks: Uint8Array[] = [];
  let length = 0;
  const write = (text: string) => {
    const bytes = encoder.encode(text);
    chunks.push(bytes);
    length += bytes.length;
  };

  write("%PDF-1.4\n");
  const objects = pdfObjects(layoutPdfPages(items));
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(length);
    write(`${i + 1} 0 obj\n${body}\nendobj\n`);
  });
  const xrefOffset = length;
  write(`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`);
  for (const offset of offsets) write(`${String(offset).padStart(10, "0")} 00000 n \n`);
  write(`trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xrefOffset}\n%%EOF\n`);

  const out = new Uint8Array(length);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}
