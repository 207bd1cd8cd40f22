// The browser-only document store: stands in for the core's document files
// when the page runs in a plain browser, so that the view still works there.
// It keeps no history.
import { readStorage, writeStorage } from "../../storage";
import { STORAGE_KEYS } from "../../storageKeys";
import type { DocumentReadResult, DocumentSaveResult, DocumentSummary } from "./documentRecords";
import { parseDocument } from "./markdownDocument";

export const WEB_WELCOME_PATH = "documents/web-welcome.md";

interface StoredDocument {
  relativePath: string;
  markdown: string;
}

function welcomeMarkdown(now: Date): string {
  const date = now.toLocaleDateString("ja-JP", { year: "numeric", month: "long", day: "numeric" });
  return [
    "---",
    'title: "議事録サンプル"',
    'layout: "SimpleArticleLayout"',
    'status: "draft"',
    "---",
    "",
    "# 議事録サンプル",
    "",
    `${date}の定例ミーティングの記録です。`,
    "",
    "## 決定事項",
    "",
    "- 新しい資料の構成を採用する",
    "- レビューは毎週水曜日に行う",
    "- 共有フォルダの整理は来月から始める",
    "",
    "## 次のアクション",
    "",
    "- [ ] 資料の初稿を作る",
    "- [ ] 関係者に日程を連絡する",
    "- [ ] 前回の課題を確認する",
    "",
    "## メモ",
    "",
    "**太字**や `インラインコード` もそのまま書けます。",
    "",
    "> 編集の指示は、文書編集の入力欄から送れます。",
    "",
  ].join("\n");
}

function readStored(): StoredDocument[] {
  let raw: unknown;
  try {
    raw = JSON.parse(readStorage(STORAGE_KEYS.webDocuments) ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(raw)) return [];
  const documents: StoredDocument[] = [];
  for (const entry of raw) {
    if (typeof entry !== "object" || entry === null) continue;
    const { relativePath, markdown } = entry as Record<string, unknown>;
    if (typeof markdown !== "string") continue;
    documents.push({ relativePath: typeof relativePath === "string" ? relativePath : WEB_WELCOME_PATH, markdown });
  }
  return documents;
}

function writeStored(documents: StoredDocument[]): void {
  writeStorage(STORAGE_KEYS.webDocuments, JSON.stringify(documents));
}

/** The stored documents; an empty store gets the welcome document first. */
function loadDocuments(): StoredDocument[] {
  const documents = readStored();
  if (documents.length > 0) return documents;
  const welcome = [{ relativePath: WEB_WELCOME_PATH, markdown: welcomeMarkdown(new Date()) }];
  writeStored(welcome);
  return welcome;
}

/** The summary of a stored document, derived from its path and front matter. */
export function webDocumentSummary(document: StoredDocument, now: Date = new Date()): DocumentSummary {
  const { frontmatter } = parseDocument(document.markdown);
  const fileName = document.relativePath.split("/").pop() ?? "";
  const stem = fileName.endsWith(".md") ? fileName.slice(0, -3) : fileName;
  return {
    id: document.relativePath.replace(/[^\p{L}\p{N}_-]+/gu, "-").replace(/^-+|-+$/g, "") || "web-document",
    title: frontmatter.title || stem || "Webドキュメント",
    relativePath: document.relativePath,
    layout: frontmatter.layout || "SimpleArticleLayout",
    status: frontmatter.status || "draft",
    updatedAt: String(Math.floor(now.getTime() / 1000)),
    latestHistoryId: null,
  };
}

export function webDocumentList(): DocumentSummary[] {
  return loadDocuments().map((document) => webDocumentSummary(document));
}

/** The stored document with this path, or the first one. */
export function webDocumentRead(relativePath: string): DocumentReadResult {
  const documents = loadDocuments();
  const document = documents.find((d) => d.relativePath === relativePath) ?? documents[0]!;
  return { summary: webDocumentSummary(document), markdown: document.markdown };
}

/** Replaces the document with this path, or appends it. */
export function webDocumentSave(relativePath: string, markdown: string): DocumentSaveResult {
  const documents = loadDocuments();
  const document = { relativePath, markdown };
  const index = documents.findIndex((d) => d.relativePath === relativePath);
  if (index >= 0) documents[index] = document;
  else documents.push(document);
  writeStored(documents);
  return { summary: webDocumentSummary(document), latestHistoryId: null };
}
