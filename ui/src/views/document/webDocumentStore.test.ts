import { beforeEach, describe, expect, it } from "vitest";
import { STORAGE_KEYS } from "../../storageKeys";
import { webDocumentList, webDocumentRead, webDocumentSave, webDocumentSummary } from "./webDocumentStore";

beforeEach(() => localStorage.clear());

describe("webDocumentSummary", () => {
  const now = new Date(1_700_000_000_500);
  const cases: [string, string, Record<string, string>][] = [
    [
      "documents/週報 2024.md",
      "---\ntitle: '週報'\nlayout: Wide\nstatus: done\n---\n",
      { id: "documents-週報-2024-md", title: "週報", layout: "Wide", status: "done" },
    ],
    ["documents/notes.md", "# 見出し\n", { id: "documents-notes-md", title: "notes", layout: "SimpleArticleLayout" }],
    ["///", "", { id: "web-document", title: "Webドキュメント", status: "draft" }],
  ];
  it.each(cases)("derives the summary of %j", (relativePath, markdown, expected) => {
    const summary = webDocumentSummary({ relativePath, markdown }, now);
    expect(summary).toMatchObject({ ...expected, relativePath, updatedAt: "1700000000", latestHistoryId: null });
  });
});

describe("the browser-only store", () => {
  it("drops entries without text, reads a missing path as the welcome path, and saves in place or appended", () => {
    localStorage.setItem(
      STORAGE_KEYS.webDocuments,
      JSON.stringify([{ markdown: "# 無名\n" }, { relativePath: "documents/x.md" }, "junk"]),
    );
    expect(webDocumentList().map((s) => s.relativePath)).toEqual(["documents/web-welcome.md"]);
    expect(webDocumentRead("documents/missing.md").markdown).toBe("# 無名\n");

    webDocumentSave("documents/web-welcome.md", "# 変更\n");
    webDocumentSave("documents/b.md", "# B\n");
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.webDocuments)!)).toEqual([
      { relativePath: "documents/web-welcome.md", markdown: "# 変更\n" },
      { relativePath: "documents/b.md", markdown: "# B\n" },
    ]);
  });

  it("starts an empty or unreadable store with the sample minutes", () => {
    localStorage.setItem(STORAGE_KEYS.webDocuments, "{not json");
    const [summary] = webDocumentList();
    expect(summary).toMatchObject({
      relativePath: "documents/web-welcome.md",
      title: "議事録サンプル",
      status: "draft",
    });
    const { markdown } = webDocumentRead(summary!.relativePath);
    for (const part of ["## 決定事項", "## 次のアクション", "- [ ] ", "## メモ", "**", "`", "> "]) {
      expect(markdown).toContain(part);
    }
  });
});
