import { describe, expect, it } from "vitest";
import type { ExportItem } from "./exportContent";
import { buildWordDocument, escapeXml } from "./wordExport";
import { hasProgram, readStoredZip, run, withTempFile } from "./exportTestSupport";

const NOW = new Date("2026-03-04T05:06:07.890Z");
const PART_ORDER = ["[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "docProps/app.xml", "word/document.xml"];

const items: ExportItem[] = [
  { kind: "heading", level: 1, text: '報告 "Q1" & 計画' },
  { kind: "heading", level: 3, text: "見出し3" },
  { kind: "heading", level: 6, text: "見出し6" },
  { kind: "paragraph", text: "一行目 <a>\n  it's" },
];

function partsOf(bytes: Uint8Array): Map<string, string> {
  const decoder = new TextDecoder();
  return new Map(readStoredZip(bytes).map((entry) => [entry.name, decoder.decode(entry.data)]));
}

describe("buildWordDocument", () => {
  const docx = buildWordDocument('報告 "Q1" & 計画', items, NOW);

  it("stores the five parts in order, uncompressed, with correct CRCs", () => {
    const entries = readStoredZip(docx);
    expect(entries.map((e) => e.name)).toEqual(PART_ORDER);
    for (const entry of entries) {
      expect(entry.method, entry.name).toBe(0);
      expect(entry.crc, entry.name).toBe(entry.actualCrc);
      expect(new TextDecoder().decode(entry.data), entry.name).toMatch(
        /^<\?xml version="1\.0" encoding="UTF-8" standalone="yes"\?></,
      );
    }
  });

  it("writes one paragraph per item with the fixed sizes, spacing and line breaks, then the A4 section", () => {
    const body = partsOf(docx).get("word/document.xml")!;
    const run = (bold: boolean, size: number, text: string) =>
      `<w:r><w:rPr>${bold ? "<w:b/>" : ""}<w:sz w:val="${size}"/><w:szCs w:val="${size}"/></w:rPr>${text}</w:r>`;
    const t = (text: string) => `<w:t xml:space="preserve">${text}</w:t>`;
    expect(body).toContain(
      '<w:body><w:p><w:pPr><w:spacing w:after="180"/></w:pPr>' +
        run(true, 40, t("報告 &quot;Q1&quot; &amp; 計画")) +
        '</w:p><w:p><w:pPr><w:spacing w:after="180"/></w:pPr>' +
        run(true, 32, t("見出し3")) +
        '</w:p><w:p><w:pPr><w:spacing w:after="180"/></w:pPr>' +
        run(true, 28, t("見出し6")) +
        '</w:p><w:p><w:pPr><w:spacing w:after="120"/></w:pPr>' +
        run(false, 22, t("一行目 &lt;a&gt;") + "<w:br/>" + t("  it&apos;s")) +
        '</w:p><w:sectPr><w:pgSz w:w="11906" w:h="16838"/>' +
        '<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/>' +
        "</w:sectPr></w:body></w:document>",
    );
  });

  it("writes the escaped title, the creator and the time into the core properties", () => {
    const core = partsOf(docx).get("docProps/core.xml")!;
    expect(core).toContain("<dc:title>報告 &quot;Q1&quot; &amp; 計画</dc:title>");
    expect(core).toContain("<dc:creator>velmora</dc:creator><cp:lastModifiedBy>velmora</cp:lastModifiedBy>");
    expect(core).toContain('<dcterms:created xsi:type="dcterms:W3CDTF">2026-03-04T05:06:07Z</dcterms:created>');
    expect(core).toContain('<dcterms:modified xsi:type="dcterms:W3CDTF">2026-03-04T05:06:07Z</dcterms:modified>');
  });

  it("declares the parts and their relationships", () => {
    const parts = partsOf(docx);
    const types = parts.get("[Content_Types].xml")!;
    expect(types).toContain(
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>',
    );
    expect(types).toContain('<Default Extension="rels"');
    const rels = parts.get("_rels/.rels")!;
    for (const [id, target] of [
      ["rId1", "word/document.xml"],
      ["rId2", "docProps/core.xml"],
      ["rId3", "docProps/app.xml"],
    ]) {
      expect(rels).toMatch(new RegExp(`<Relationship Id="${id}" Type="[^"]+" Target="${target}"/>`));
    }
    expect(parts.get("docProps/app.xml")).toContain("<Application>velmora</Application>");
  });

  it("drops characters that XML cannot hold, so the file still opens", () => {
    expect(escapeXml("a\u0000b\u0007c\u000Bd\tline\r\nend\uD800x\uD83D\uDE00")).toBe("abcd\tline\r\nendx\uD83D\uDE00");
  });

  it.skipIf(!hasProgram("unzip"))("opens in unzip (skipped without unzip)", () => {
    withTempFile("report.docx", docx, (path) => {
      const test = run("unzip", ["-t", path]);
      expect(test.stdout).toContain("No errors detected");
      expect(test.status).toBe(0);
      expect(run("unzip", ["-Z1", path]).stdout.trim().split("\n")).toEqual(PART_ORDER);
    });
  });

  it.skipIf(!hasProgram("xmllint"))("holds well-formed XML in every part (skipped without xmllint)", () => {
    const hostile = buildWordDocument("<&'\">\u0001", [{ kind: "paragraph", text: "<w:t>\u0002]]>&amp;" }], NOW);
    for (const [name, xml] of partsOf(hostile)) {
      withTempFile("part.xml", new TextEncoder().encode(xml), (path) => {
        const lint = run("xmllint", ["--noout", path]);
        expect(lint.stderr, name).toBe("");
        expect(lint.status, name).toBe(0);
      });
    }
  });
});
