// The Word (.docx) writer: a minimal WordprocessingML package in a stored ZIP,
// one paragraph per export item.

import type { ExportItem } from "./exportContent";
import { buildStoredZip } from "./storedZip";

export const WORD_CONTENT_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

const XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>';

// Characters that XML 1.0 does not allow at all (C0 controls other than tab,
// line feed and carriage return, lone surrogates, U+FFFE and U+FFFF). Word
// refuses a file that holds one, so they are dropped rather than escaped.
const XML_FORBIDDEN =
  /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

const XML_ESCAPES: Record<string, string> = {
  "&": "&amp;",
  "<": "&lt;",
  ">": "&gt;",
  '"': "&quot;",
  "'": "&apos;",
};

/** Escapes the text for XML content and attribute values. */
export function escapeXml(text: string): string {
  return text.replace(XML_FORBIDDEN, "").replace(/[&<>"']/g, (c) => XML_ESCAPES[c]!);
}

// W3CDTF in UTC, to the second.
function w3cdtf(date: Date): string {
  return date.toISOString().replace(/\.\d{3}Z$/, "Z");
}

const CONTENT_TYPES_XML =
  XML_DECLARATION +
  '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
  '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
  '<Default Extension="xml" ContentType="application/xml"/>' +
  '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>' +
  '<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>' +
  '<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>' +
  "</Types>";

const RELATIONSHIPS_XML =
  XML_DECLARATION +
  '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
  '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>' +
  '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>' +
  '<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/>' +
  "</Relationships>";

const APP_XML =
  XML_DECLARATION +
  '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"' +
  ' xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">' +
  "<Application>velmora</Application>" +
  "</Properties>";

// A4 portrait in twips with one-inch margins.
const SECTION_XML =
  '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/>' +
  '<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/>' +
  "</w:sectPr>";

function coreXml(title: string, now: Date): string {
  const stamp = w3cdtf(now);
  return (
    XML_DECLARATION +
    '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties"' +
    ' xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/"' +
    ' xmlns:dcmitype="http://purl.org/dc/dcmitype/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">' +
    `<dc:title>${escapeXml(title)}</dc:title>` +
    "<dc:creator>velmora</dc:creator>" +
    "<cp:lastModifiedBy>velmora</cp:lastModifiedBy>" +
    `<dcterms:created xsi:type="dcterms:W3CDTF">${stamp}</dcterms:created>` +
    `<dcterms:modified xsi:type="dcterms:W3CDTF">${stamp}</dcterms:modified>` +
    "</cp:coreProperties>"
  );
}

/** Font size of an item in half-points. */
export function wordFontSize(item: ExportItem): number {
  return item.kind === "heading" ? Math.max(28, 40 - (item.level - 1) * 4) : 22;
}

function paragraphXml(item: ExportItem): string {
  const heading = item.kind === "heading";
  const size = wordFontSize(item);
  const lines = item.text
    .split(/\r\n|\r|\n/)
    .map((line) => `<w:t xml:space="preserve">${escapeXml(line)}</w:t>`)
    .join("<w:br/>");
  return (
    `<w:p><w:pPr><w:spacing w:after="${heading ? 180 : 120}"/></w:pPr>` +
    `<w:r><w:rPr>${heading ? "<w:b/>" : ""}<w:sz w:val="${size}"/><w:szCs w:val="${size}"/></w:rPr>` +
    `${lines}</w:r></w:p>`
  );
}

function documentXml(items: readonly ExportItem[]): string {
  return (
    XML_DECLARATION +
    '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>' +
    items.map(paragraphXml).join("") +
    SECTION_XML +
    "</w:body></w:document>"
  );
}

/** The package's parts in the order they are stored. */
export function wordParts(title: string, items: readonly ExportItem[], now: Date): { name: string; xml: string }[] {
  return [
    { name: "[Content_Types].xml", xml: CONTENT_TYPES_XML },
    { name: "_rels/.rels", xml: RELATIONSHIPS_XML },
    { name: "docProps/core.xml", xml: coreXml(title, now) },
    { name: "docProps/app.xml", xml: APP_XML },
    { name: "word/document.xml", xml: documentXml(items) },
  ];
}

/** Returns the bytes of a .docx file with the title in its properties and one paragraph per item. */
export function buildWordDocument(title: string, items: readonly ExportItem[], now: Date = new Date()): Uint8Array {
  const encoder = new TextEncoder();
  return buildStoredZip(
    wordParts(title, items, now).map((part) => ({ name: part.name, data: encoder.encode(part.xml) })),
  );
}
