// The document workspace end to end, in the real program: a signed-in user
// opens the document tab on the welcome document, types into the editor and
// saves, asks twice for an AI edit through the prompt card (the model is a
// local chat-completion server), restores the earlier checkpoint from the
// history rail and exports Word and PDF files, which are checked with unzip
// and poppler. Every save, edit and restore updates
// the document's metadata row in the local backend.
//
// History runs through test/jj/jj, the stand-in for `jj` built on git, which
// this suite puts first on PATH; the app itself calls `jj` by name.
//
// Usage: node document.e2e.mjs --binary <program> --project-dir <dir>
//                              --artifacts <dir> --close-window <tool>

import { execFileSync } from "node:child_process";
import { createWriteStream, existsSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";

import {
  KEYS,
  WEB_ELEMENT,
  describe,
  run,
  signInWithForm,
  startHttpServer,
  startLocalBackend,
  waitFor,
  waitForState,
} from "./webdriver.mjs";
import {
  endAppAtLast,
  launchApp,
  runCases,
  savePageScreenshot,
  setUpSuite,
  openRailTab,
  waitForElement,
} from "./suite.mjs";

const { repoRoot, binary, projectDir, artifacts, driverLog } = setUpSuite();

// Every run starts from the welcome document the app writes into an empty folder.
const documentsDir = path.join(projectDir, "documents");
rmSync(documentsDir, { recursive: true, force: true });
const welcomeFile = path.join(documentsDir, "welcome.md");
const WELCOME_PATH = "documents/welcome.md";
const TITLE = "ドキュメント編集メモ";
const readWelcome = () => readFileSync(welcomeFile, "utf8");

// ---- the model ----

// Each instruction names the replacement the model answers with; the answer
// comes in a code fence, as models like to write it.
const EDITS = {
  短期履歴の行を言い換えて: {
    old: "ブラウザローカルに保持する",
    new: "この端末に保持する",
  },
  最後の行を丁寧にして: {
    old: "チェックポイントで管理する",
    new: "チェックポイントで管理します",
  },
};
const modelRequests = [];
const model = await startHttpServer(async (request, body) => {
  if (request.method !== "POST" || request.url !== "/v1/chat/completions")
    return { status: 404, text: "not found" };
  const prompt = JSON.parse(body.toString("utf8")).messages.at(-1).content;
  modelRequests.push(prompt);
  const instruction = Object.keys(EDITS).find((text) => prompt.includes(text));
  const replacements = instruction ? [EDITS[instruction]] : [];
  const content = "```json\n" + JSON.stringify({ replacements }) + "\n```";
  return { json: { choices: [{ message: { role: "assistant", content } }] } };
});

const backendLog = createWriteStream(path.join(artifacts, "backend.log"));
const backend = await startLocalBackend(repoRoot, { logStream: backendLog });

Object.assign(process.env, {
  PATH: `${path.join(repoRoot, "test", "jj")}:${process.env.PATH}`,
  CEREBRAS_API_KEY: "e2e-model-key",
  CEREBRAS_API_BASE_URL: model.url,
  NO_PROXY: "*",
  no_proxy: "*",
});
delete process.env.RUN_TRANSCRIPT_FIXTURE_TEST;

// ---- the app ----

let driver = null;

// ---- the page ----

const element = (value) => {
  if (!value || !value[WEB_ELEMENT]) throw new Error("no such element");
  return value[WEB_ELEMENT];
};

/** What the document view shows: editor text, status, error, dirty dot, history marks, outline. */
const viewState = () =>
  driver.execute(`
    const view = document.querySelector('section[aria-label="Documents"]');
    if (!view) return null;
    const editor = view.querySelector(".milkdown .ProseMirror");
    return {
      editor: editor ? editor.innerText : null,
      status: view.querySelector('[role="status"]')?.textContent.trim() ?? "",
      error: view.querySelector('[role="alert"]')?.textContent.trim() ?? "",
      dirty: view.querySelector('[aria-label="未保存の変更あり"]') !== null,
      marks: Array.from(view.querySelectorAll("[data-history-id]"), (mark) => mark.getAttribute("aria-label")),
      outline: Array.from(view.querySelectorAll(".document-view__outline-entry"), (entry) => entry.textContent.trim()),
      document: view.querySelector("#documentSelect")?.selectedOptions[0]?.textContent.trim() ?? null,
    };`);

const waitForView = (check, what) => waitForState(viewState, check, what, { timeoutMs: 60_000, label: "view" });

const buttonIn = (selector, text) =>
  driver.execute(
    `return Array.from(document.querySelectorAll(arguments[0])).find((b) => b.textContent.trim() === arguments[1]) ?? null;`,
    [selector, text],
  );

/** Types the instruction into the prompt card and sends it with Control+Enter. */
async function askForEdit(instruction) {
  const input = await driver.findElement("#todoInput");
  await driver.click(input);
  await driver.sendKeys(
    input,
    `${instruction}${KEYS.control}${KEYS.enter}${KEYS.control}`,
  );
}

const saveScreenshot = (name) => savePageScreenshot(driver, path.join(artifacts, name));

const user = {
  email: `documents-${Date.now()}@example.com`,
  password: "correct horse battery staple",
};
const metadataRows = () =>
  backend.call(
    "GET",
    "/rest/v1/documents?select=title,file_path,layout,status,latest_history_id",
    {
      token: user.token,
    },
  );

async function waitForMetadata(check, what) {
  let last;
  try {
    return await waitFor(
      async () => {
        last = await metadataRows();
        return Array.isArray(last) && last.length === 1 && check(last[0])
          ? last[0]
          : null;
      },
      20_000,
      what,
    );
  } catch (error) {
    throw new Error(`${error.message}; rows: ${describe(last)}`);
  }
}

// ---- cases ----

const cases = [];
const test = (name, body) => cases.push({ name, body });
const expectEqual = (actual, expected, what) => {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(
      `${what}: expected ${describe(expected)}, got ${describe(actual)}`,
    );
  }
};
const history = { ids: [] };

test("the document tab opens the welcome document in the editor, with its outline and no history yet", async () => {
  const session = await backend.signUp(user.email, user.password);
  if (!session?.access_token)
    throw new Error(`sign-up gave no session: ${describe(session)}`);
  user.token = session.access_token;
  driver = await launchApp(binary, driverLog, { ready: "#todoInput", what: "the workspace" });
  await signInWithForm(driver, user.email, user.password);
  await waitForElement(driver, "#todoInput", "the workspace");

  await openRailTab(driver, "ドキュメント", "section.document-view", "the document view");
  const view = await waitForView(
    (v) => v.editor?.includes("最初のチェック項目") && v.outline.length > 0,
    "the welcome document in the editor and its outline",
  );
  expectEqual(view.document, TITLE, "picked document");
  expectEqual(view.outline, [TITLE, "最初のチェック項目"], "outline");
  expectEqual(view.marks, [], "history marks");
  // The editor shows the body only: the front matter stays out of it.
  if (view.editor.includes("layout:"))
    throw new Error(`the editor shows the front matter: ${view.editor}`);
  await saveScreenshot("document-opened.png");
});

test("typing marks the document unsaved, and 保存 writes it with the front matter kept", async () => {
  const editor = await driver.findElement(
    'section[aria-label="Documents"] .milkdown .ProseMirror',
  );
  await driver.click(editor);
  // The caret goes to the end of the introduction, where a user would click.
  await driver.execute(`
    const intro = Array.from(document.querySelectorAll(".milkdown .ProseMirror p")).find((p) => p.textContent.includes("作れます。"));
    const range = document.createRange();
    range.selectNodeContents(intro);
    range.collapse(false);
    getSelection().removeAllRanges();
    getSelection().addRange(range);`);
  await driver.sendKeys(editor, "（追記）");
  await waitForView(
    (v) => v.dirty && v.editor.includes("（追記）"),
    "the typed text and the unsaved dot",
  );
  await driver.click(
    element(await buttonIn('section[aria-label="Documents"] button', "保存")),
  );
  await waitForView(
    (v) => !v.dirty && v.status === "" && v.error === "",
    "the save to finish",
  );

  const saved = readWelcome();
  if (!saved.startsWith(`---\ntitle: "${TITLE}"\n`))
    throw new Error(`front matter lost: ${saved}`);
  if (!saved.includes("作れます。（追記）"))
    throw new Error(`the typed text is not on disk: ${saved}`);
  // Saving keeps the blank line after the front matter and the "-" bullets.
  if (
    !saved.includes('status: "draft"\n---\n\n# ') ||
    !saved.includes("\n- 短期履歴")
  ) {
    throw new Error(`saving rewrote the file's form: ${saved}`);
  }
  await waitForMetadata(
    (row) =>
      row.title === TITLE &&
      row.file_path === WELCOME_PATH &&
      row.status === "draft",
    "the metadata row after saving",
  );
});

test("an instruction typed in document mode becomes a saved, checkpointed AI edit", async () => {
  await askForEdit("短期履歴の行を言い換えて");
  const view = await waitForView(
    (v) =>
      v.editor.includes("この端末に保持する") &&
      v.marks.length === 1 &&
      v.status === "",
    "the first AI edit in the editor and the history",
  );
  expectEqual(view.error, "", "error");
  expectEqual(view.marks, ["最新: AI document edit"], "history marks");
  if (!modelRequests.at(-1).includes("（追記）"))
    throw new Error("the model was not sent the saved edit");
  const onDisk = readWelcome();
  if (
    !onDisk.includes("- 短期履歴はこの端末に保持する") ||
    !onDisk.includes("作れます。（追記）")
  ) {
    throw new Error(`the AI edit is not on disk: ${onDisk}`);
  }
  history.ids.push(
    await driver.execute(
      `return document.querySelector("[data-history-id]").dataset.historyId;`,
    ),
  );
  await waitForMetadata(
    (row) => row.latest_history_id === history.ids[0],
    "the checkpoint in the metadata row",
  );
});

test("a second AI edit adds a checkpoint on top", async () => {
  await askForEdit("最後の行を丁寧にして");
  const view = await waitForView(
    (v) =>
      v.editor.includes("管理します") &&
      v.marks.length === 2 &&
      v.status === "",
    "the second AI edit",
  );
  expectEqual(
    view.marks,
    ["最新: AI document edit", "AI document edit"],
    "history marks",
  );
  if (!readWelcome().includes("管理します"))
    throw new Error("the second edit is not on disk");
  await saveScreenshot("document-after-edits.png");
});

test("clicking the older checkpoint restores its text into the editor and the file", async () => {
  const older = await driver.findElements("[data-history-id]");
  await driver.click(older[1]);
  const view = await waitForView(
    (v) =>
      !v.editor.includes("管理します") &&
      v.editor.includes("この端末に保持する") &&
      v.status === "",
    "the restored text",
  );
  expectEqual(view.error, "", "error");
  const onDisk = readWelcome();
  if (onDisk.includes("管理します") || !onDisk.includes("この端末に保持する")) {
    throw new Error(`the file was not restored: ${onDisk}`);
  }
  const marks = await driver.execute(
    `return Array.from(document.querySelectorAll("[data-history-id]"), (m) => [m.dataset.historyId, m.getAttribute("aria-current")]);`,
  );
  expectEqual(
    marks.find(([, current]) => current === "true")?.[0],
    history.ids[0],
    `current mark after the restore (${describe(marks)})`,
  );
  await waitForMetadata(
    (row) => row.latest_history_id?.startsWith(history.ids[0]),
    "the restored id in the metadata row",
  );
});

async function exportAs(format, extension) {
  await driver.execute(
    `const select = document.querySelector('select[aria-label="出力形式"]');
     select.value = arguments[0];
     select.dispatchEvent(new Event("change"));`,
    [format],
  );
  await driver.click(
    element(await buttonIn('section[aria-label="Documents"] button', "出力")),
  );
  const view = await waitForView(
    (v) => v.status.startsWith(`${extension}保存済み: `) || v.error !== "",
    `the ${extension} export`,
  );
  expectEqual(view.error, "", "export error");
  const file = view.status.slice(`${extension}保存済み: `.length);
  expectEqual(
    path.basename(file),
    `${TITLE}.${extension}`,
    "exported file name",
  );
  if (!existsSync(file)) throw new Error(`no file at ${file}`);
  return file;
}

test("Word export writes a ZIP that unzip reads whole", async () => {
  const file = await exportAs("word", "docx");
  const bytes = readFileSync(file);
  expectEqual(
    bytes.subarray(0, 4).toString("hex"),
    "504b0304",
    "ZIP signature",
  );
  const unzip = await run("unzip", ["-t", file]);
  if (unzip.code !== 0 || !unzip.stdout.includes("No errors detected"))
    throw new Error(`unzip -t: ${unzip.stdout}`);
  const documentXml = execFileSync("unzip", [
    "-p",
    file,
    "word/document.xml",
  ]).toString("utf8");
  if (!documentXml.includes("この端末に保持する"))
    throw new Error("the Word file lacks the document text");
});

test("PDF export writes a PDF 1.4 file that poppler renders", async () => {
  const file = await exportAs("pdf", "pdf");
  const bytes = readFileSync(file);
  expectEqual(
    bytes.subarray(0, 8).toString("latin1"),
    "%PDF-1.4",
    "PDF header",
  );
  const rendered = await run("pdftoppm", [
    "-r",
    "30",
    "-png",
    file,
    path.join(artifacts, "export"),
  ]);
  if (rendered.code !== 0)
    throw new Error(`pdftoppm failed: ${rendered.stderr}`);
  await saveScreenshot("document-exported.png");
});

test("Backspace at the start of a heading keeps it, and pasted Markdown arrives as blocks", async () => {
  const editor = await driver.findElement(
    'section[aria-label="Documents"] .milkdown .ProseMirror',
  );
  const caretAt = (selector, atEnd) =>
    driver.execute(
      `const target = document.querySelector(arguments[0]);
       const range = document.createRange();
       range.selectNodeContents(target);
       range.collapse(!arguments[1]);
       getSelection().removeAllRanges();
       getSelection().addRange(range);`,
      [selector, atEnd],
    );
  const headings = () =>
    driver.execute(`return Array.from(document.querySelectorAll(".milkdown .ProseMirror :is(h1, h2, h3)"),
      (h) => h.tagName + " " + h.textContent);`);
  const before = await viewState();
  const headingsBefore = await headings();
  await driver.click(editor);
  await caretAt(".milkdown .ProseMirror h2", false);
  await driver.sendKeys(editor, "\uE003"); // Backspace
  const after = await viewState();
  // The editor's own Backspace would lower the heading a level or merge it upwards.
  expectEqual(await headings(), headingsBefore, "headings after Backspace");
  expectEqual(after.editor, before.editor, "text after Backspace");

  await caretAt(".milkdown .ProseMirror p", true);
  await driver.execute(
    `const data = new DataTransfer();
     data.setData("text/plain", "## 貼り付けた節\\n\\n- 一つ目\\n- **二つ目**");
     document.querySelector(".milkdown .ProseMirror").dispatchEvent(
       new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));`,
  );
  const pasted = await waitForView(
    (v) => v.outline.includes("貼り付けた節") && v.dirty,
    "the pasted heading",
  );
  const bold = await driver.execute(
    `return document.querySelector(".milkdown .ProseMirror li strong")?.textContent;`,
  );
  expectEqual(bold, "二つ目", "the pasted list's bold item");
  if (pasted.editor.includes("## "))
    throw new Error(`the Markdown was pasted as text: ${pasted.editor}`);
});

// ---- run ----

const { passed, failed } = await runCases(cases, async (number) => {
  if (!driver) return;
  console.log(`# view: ${describe(await viewState())}`);
  await saveScreenshot(`failure-${number}.png`);
});
await endAppAtLast(driver, binary);
await Promise.all([model.close(), backend.stop()]);
driverLog.end();
backendLog.end();
console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
