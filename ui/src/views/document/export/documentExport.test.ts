import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetDesktopBridge } from "../../../bridge/desktop";
import { buildExportFile, exportDocument, type ExportSource } from "./documentExport";
import { encodeBase64, exportFileName, saveExportFile, type ExportFile } from "./exportFile";
import { readStoredZip } from "./exportTestSupport";

const MARKDOWN = '---\r\ntitle: "議事録"\r\n---\r\n# 議事録\r\n\r\n本文 <b>そのまま</b>\n';
const source: ExportSource = {
  title: "議事録: 3/4",
  markdown: MARKDOWN,
  blocks: [
    { type: "heading", markdown: "# 議事録" },
    { type: "paragraph", markdown: "本文 <b>そのまま</b>" },
  ],
  now: new Date("2026-01-02T03:04:05Z"),
};

function installDesktopShell(invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>) {
  const shell = { metadata: { currentWindow: { label: "transcript" } }, invoke: vi.fn(invoke) };
  window.__VELMORA_SHELL__ = shell;
  return shell;
}

function clearBridge(): void {
  delete window.__VELMORA_DESKTOP__;
  delete window.__VELMORA_SHELL__;
  resetDesktopBridge();
}

beforeEach(clearBridge);
afterEach(clearBridge);

describe("exportFileName", () => {
  const cases: { title: string; extension: "md" | "docx" | "pdf"; expected: string }[] = [
    { title: "  議事録: 2026/03 <draft>?  ", extension: "pdf", expected: "議事録-_2026-03_-draft.pdf" },
    { title: 'a\\b|c*"d"', extension: "md", expected: "a-b-c-d.md" },
    { title: "a\tb \u3000 c", extension: "docx", expected: "a_b_c.docx" },
    { title: "///", extension: "docx", expected: "document.docx" },
    { title: "", extension: "md", expected: "document.md" },
    { title: "あ".repeat(79) + "😀x", extension: "pdf", expected: `${"あ".repeat(79)}😀.pdf` },
  ];
  for (const { title, extension, expected } of cases) {
    it(`${JSON.stringify(title)} -> ${expected}`, () => expect(exportFileName(title, extension)).toBe(expected));
  }
});

describe("buildExportFile", () => {
  it("exports Markdown as the full text's UTF-8 bytes, front matter and line ends untouched", () => {
    const file = buildExportFile("md", source);
    expect(file.fileName).toBe("議事録-_3-4.md");
    expect(file.mimeType).toBe("text/markdown;charset=utf-8");
    expect(Buffer.from(file.bytes).equals(Buffer.from(MARKDOWN, "utf8"))).toBe(true);
  });

  it("exports Word from the title and the blocks, not the raw text", () => {
    const file = buildExportFile("word", source);
    expect(file.fileName).toBe("議事録-_3-4.docx");
    expect(file.mimeType).toBe("application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    const body = new TextDecoder().decode(readStoredZip(file.bytes).find((e) => e.name === "word/document.xml")!.data);
    const texts = [...body.matchAll(/<w:t xml:space="preserve">([^<]*)<\/w:t>/g)].map((m) => m[1]);
    expect(texts).toEqual(["議事録: 3/4", "議事録", "本文 そのまま"]);
  });

  it("exports PDF under the pdf name and type", () => {
    const file = buildExportFile("pdf", source);
    expect(file.fileName).toBe("議事録-_3-4.pdf");
    expect(file.mimeType).toBe("application/pdf");
    expect(new TextDecoder().decode(file.bytes.subarray(0, 9))).toBe("%PDF-1.4\n");
  });
});

describe("encodeBase64", () => {
  it("encodes large files in standard Base64", () => {
    const bytes = Uint8Array.from({ length: 100_003 }, (_, i) => (i * 31) & 0xff);
    expect(encodeBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
  });
});

describe("saveExportFile", () => {
  const file: ExportFile = {
    fileName: "報告.pdf",
    extension: "pdf",
    mimeType: "application/pdf",
    bytes: Uint8Array.of(0, 255, 37),
  };

  it("has the core write the file in the desktop app and reports the path", async () => {
    const shell = installDesktopShell(async () => "/home/u/Downloads/velmora/報告.pdf");
    await expect(saveExportFile(file)).resolves.toBe("pdf保存済み: /home/u/Downloads/velmora/報告.pdf");
    expect(shell.invoke).toHaveBeenCalledWith("document_save_export_file", {
      payload: { fileName: "報告.pdf", contentBase64: "AP8l" },
    });
  });

  it("rejects with the core's error string unchanged", async () => {
    installDesktopShell(async () =>
      Promise.reject("failed to save document export /x/報告.pdf: No space left on device"),
    );
    await expect(saveExportFile(file)).rejects.toBe(
      "failed to save document export /x/報告.pdf: No space left on device",
    );
  });

  it("downloads the file in a browser and releases its URL after a second", async () => {
    vi.useFakeTimers();
    try {
      const blobs: Blob[] = [];
      const create = vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
        blobs.push(blob as Blob);
        return "blob:export-1";
      });
      const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
      const clicked: { href: string; download: string; attached: boolean }[] = [];
      vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
        clicked.push({ href: this.href, download: this.download, attached: document.body.contains(this) });
      });

      await expect(exportDocument("md", source)).resolves.toBe("md出力済み");

      expect(create).toHaveBeenCalledTimes(1);
      expect(blobs[0]!.type).toBe("text/markdown;charset=utf-8");
      expect(Buffer.from(await blobs[0]!.arrayBuffer()).toString("utf8")).toBe(MARKDOWN);
      expect(clicked).toEqual([{ href: "blob:export-1", download: "議事録-_3-4.md", attached: true }]);
      expect(document.querySelector("a[download]")).toBeNull();
      vi.advanceTimersByTime(999);
      expect(revoke).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(revoke).toHaveBeenCalledWith("blob:export-1");
    } finally {
      vi.useRealTimers();
    }
  });
});
