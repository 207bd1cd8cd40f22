import { describe, expect, it } from "vitest";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import type { ExportItem } from "./exportContent";
import { buildPdfDocument, layoutPdfPages, pdfHexString, wrapPdfText } from "./pdfExport";
import { hasProgram, run, withTempFile } from "./exportTestSupport";

const paragraph = (text: string): ExportItem => ({ kind: "paragraph", text });
const heading = (level: number, text: string): ExportItem => ({ kind: "heading", level, text });

/** The file's objects by number, found through its cross-reference table, which must point at each exactly. */
function readPdf(bytes: Uint8Array): { text: string; objects: Map<number, string> } {
  const text = new TextDecoder().decode(bytes);
  const xrefOffset = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(text)?.[1]);
  expect(text.slice(xrefOffset, xrefOffset + 5)).toBe("xref\n");
  const [, countText] = /^xref\n0 (\d+)\n/.exec(text.slice(xrefOffset)) ?? [];
  const count = Number(countText);
  const table = text
    .slice(xrefOffset)
    .split("\n")
    .slice(2, 2 + count);
  expect(table[0]).toBe("0000000000 65535 f ");
  expect(text).toContain(`trailer\n<< /Size ${count} /Root 1 0 R >>\nstartxref\n`);

  const objects = new Map<number, string>();
  for (let n = 1; n < count; n++) {
    const entry = table[n]!;
    expect(entry, `xref entry ${n}`).toMatch(/^\d{10} 00000 n $/);
    const offset = Number(entry.slice(0, 10));
    const rest = text.slice(offset);
    expect(rest.startsWith(`${n} 0 obj\n`), `object ${n} at its offset`).toBe(true);
    objects.set(n, rest.slice(`${n} 0 obj\n`.length, rest.indexOf("\nendobj\n")));
  }
  return { text, objects };
}

function streamOf(body: string): string {
  const match = /^<< \/Length (\d+) >>\nstream\n([\s\S]*)endstream$/.exec(body);
  expect(match, "a stream object").not.toBeNull();
  expect(new TextEncoder().encode(match![2]).length, "stream length").toBe(Number(match![1]));
  return match![2]!;
}

describe("wrapPdfText", () => {
  const cases: { name: string; text: string; limit: number; expected: string[] }[] = [
    {
      name: "100 characters without a space",
      text: "x".repeat(100),
      limit: 48,
      expected: ["x".repeat(48), "x".repeat(48), "xxxx"],
    },
    {
      name: "a late space",
      text: `${"a".repeat(30)} ${"b".repeat(30)}`,
      limit: 48,
      expected: ["a".repeat(30), "b".repeat(30)],
    },
    { name: "a space right at the limit", text: `${"a".repeat(48)} bb`, limit: 48, expected: ["a".repeat(48), "bb"] },
    {
      name: "a space at 55 %",
      text: `${"a".repeat(26)} ${"b".repeat(30)}`,
      limit: 48,
      expected: ["a".repeat(26), "b".repeat(30)],
    },
    {
      name: "a space before 55 %",
      text: `${"a".repeat(25)} ${"b".repeat(30)}`,
      limit: 48,
      expected: [`${"a".repeat(25)} ${"b".repeat(22)}`, "b".repeat(8)],
    },
    { name: "a heading's 34", text: "見".repeat(40), limit: 34, expected: ["見".repeat(34), "見".repeat(6)] },
    {
      name: "source lines trimmed, an empty one a space",
      text: "  x  \r\n\n\u3000y",
      limit: 48,
      expected: ["x", " ", "y"],
    },
    { name: "an empty text", text: "", limit: 48, expected: [" "] },
    {
      name: "characters outside the BMP counted whole",
      text: "😀".repeat(49),
      limit: 48,
      expected: ["😀".repeat(48), "😀"],
    },
  ];
  for (const { name, text, limit, expected } of cases) {
    it(name, () => expect(wrapPdfText(text, limit)).toEqual(expected));
  }
});

describe("pdfHexString", () => {
  it("writes each UTF-16 code unit as two bytes, high byte first", () => {
    expect(pdfHexString("あA 😀")).toBe("<304200410020D83DDE00>");
  });
});

describe("layoutPdfPages", () => {
  it("starts at the top margin and steps by each item's advance and gap", () => {
    const [page] = layoutPdfPages([
      heading(1, "T"),
      heading(2, "S"),
      heading(4, "U"),
      heading(6, "V"),
      paragraph("p\nq"),
    ]);
    const hex = pdfHexString;
    expect(page).toEqual([
      `BT /F1 20 Tf 54.00 787.89 Td ${hex("T")} Tj ET`, // advance 28, gap 8
      `BT /F1 18 Tf 54.00 751.89 Td ${hex("S")} Tj ET`, // advance 26, gap 8
      `BT /F1 14 Tf 54.00 717.89 Td ${hex("U")} Tj ET`, // advance 22, gap 8
      `BT /F1 14 Tf 54.00 687.89 Td ${hex("V")} Tj ET`,
      `BT /F1 11 Tf 54.00 657.89 Td ${hex("p")} Tj ET`, // advance 16
      `BT /F1 11 Tf 54.00 641.89 Td ${hex("q")} Tj ET`,
    ]);
  });

  it("fits 36 one-line paragraphs on a page and starts a new one for the 37th at the top", () => {
    const lines = (n: number) => Array.from({ length: n }, (_, i) => paragraph(`line ${i}`));
    expect(layoutPdfPages(lines(36)).map((p) => p.length)).toEqual([36]);
    const pages = layoutPdfPages(lines(37));
    expect(pages.map((p) => p.length)).toEqual([36, 1]);
    expect(pages[0]![35]).toContain(" 54.00 87.89 Td ");
    expect(pages[1]![0]).toBe(`BT /F1 11 Tf 54.00 787.89 Td ${pdfHexString("line 36")} Tj ET`);
  });
});

describe("buildPdfDocument", () => {
  const longLine = `${"あ".repeat(48)}${"い".repeat(48)}${"う".repeat(4)}`;
  const twoPages = [
    heading(1, "議事録"),
    paragraph(longLine),
    ...Array.from({ length: 40 }, (_, i) => paragraph(`段落 ${i}`)),
  ];

  it("writes the fixed font objects and a one-page file with a matching cross-reference table", () => {
    const { text, objects } = readPdf(buildPdfDocument([heading(1, "題")]));
    expect(text.startsWith("%PDF-1.4\n1 0 obj\n")).toBe(true);
    expect(text.endsWith("%%EOF\n")).toBe(true);
    expect([...objects.keys()]).toEqual([1, 2, 3, 4, 5, 6, 7]);
    expect(objects.get(1)).toBe("<< /Type /Catalog /Pages 2 0 R >>");
    expect(objects.get(2)).toBe("<< /Type /Pages /Kids [6 0 R] /Count 1 >>");
    expect(objects.get(3)).toBe(
      "<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiKakuGo-W5 /Encoding /UniJIS-UCS2-H /DescendantFonts [4 0 R] >>",
    );
    expect(objects.get(4)).toBe(
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiKakuGo-W5" +
        " /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 5 >> /FontDescriptor 5 0 R >>",
    );
    expect(objects.get(5)).toBe(
      "<< /Type /FontDescriptor /FontName /HeiseiKakuGo-W5 /Flags 4 /FontBBox [-92 -250 1010 922]" +
        " /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>",
    );
    expect(objects.get(6)).toBe(
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /Font << /F1 3 0 R >> >> /Contents 7 0 R >>",
    );
    expect(streamOf(objects.get(7)!)).toBe(`BT /F1 20 Tf 54.00 787.89 Td ${pdfHexString("題")} Tj ET\n`);
  });

  it("puts the second page at objects 8 and 9 and wraps a 100-character line 48/48/4", () => {
    const { objects } = readPdf(buildPdfDocument(twoPages));
    expect([...objects.keys()]).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(objects.get(2)).toBe("<< /Type /Pages /Kids [6 0 R 8 0 R] /Count 2 >>");
    expect(objects.get(8)).toContain("/Type /Page /Parent 2 0 R");
    expect(objects.get(8)).toContain("/Contents 9 0 R");
    const firstPage = streamOf(objects.get(7)!).split("\n");
    expect(firstPage.slice(1, 4)).toEqual([
      `BT /F1 11 Tf 54.00 751.89 Td ${pdfHexString("あ".repeat(48))} Tj ET`,
      `BT /F1 11 Tf 54.00 735.89 Td ${pdfHexString("い".repeat(48))} Tj ET`,
      `BT /F1 11 Tf 54.00 719.89 Td ${pdfHexString("う".repeat(4))} Tj ET`,
    ]);
    expect(streamOf(objects.get(9)!)).toMatch(/^BT \/F1 11 Tf 54\.00 787\.89 Td <[0-9A-F]+> Tj ET\n/);
  });

  it.skipIf(!hasProgram("pdftoppm"))("renders every page in pdftoppm without errors (skipped without poppler)", () => {
    withTempFile("report.pdf", buildPdfDocument(twoPages), (path, folder) => {
      const render = run("pdftoppm", ["-r", "20", "-png", path, join(folder, "page")]);
      // Without the Adobe-Japan1 tables (poppler-data) the text would be reported as unreadable here.
      expect(render.stderr).toBe("");
      expect(render.status).toBe(0);
      expect(
        readdirSync(folder)
          .filter((f) => f.endsWith(".png"))
          .sort(),
      ).toEqual(["page-1.png", "page-2.png"]);

      // The reader maps the hexadecimal strings back to the text through the font's encoding.
      const text = run("pdftotext", [path, "-"]).stdout.split("\n");
      expect(text.slice(0, 4)).toEqual(["議事録", "あ".repeat(48), "い".repeat(48), "うううう"]);
    });
  });
});
