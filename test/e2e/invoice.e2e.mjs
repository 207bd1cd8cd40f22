// The invoice end to end, in the real program: a todo that the core marks as
// an invoice opens the invoice editor in the artifact tab; the user fills it,
// saves its data and its PDF (rendered by scripts/render-invoice-pdf.mjs with
// Debian's Chromium), and the PDF, read back with poppler, shows the same
// invoice. After a restart the stored invoice and its versions come back.
//
// Everything runs on this machine: the local backend (in memory, on the port
// the tested UI is built for) holds the user and the todo.
//
// Usage: node invoice.e2e.mjs --binary <program> --project-dir <dir>
//                             --artifacts <dir> --close-window <tool>

import { execFileSync } from "node:child_process";
import { copyFileSync, createWriteStream, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

import { WEB_ELEMENT, describe, findElementByText, signInWithForm, startLocalBackend, waitFor } from "./webdriver.mjs";
import {
  endApp,
  endAppAtLast,
  launchApp,
  notePage,
  runCases,
  savePageScreenshot,
  setUpSuite,
  voiceLogFromNow,
} from "./suite.mjs";

const { repoRoot, binary, projectDir, artifacts, driverLog } = setUpSuite();
const voiceLog = voiceLogFromNow(projectDir);

// The app's home folder (run.sh gives it a fresh one); invoices go to its Downloads.
const invoiceFolder = path.join(process.env.HOME, "Downloads", "velmora");

const backendLog = createWriteStream(path.join(artifacts, "backend.log"));
const backend = await startLocalBackend(repoRoot, { logStream: backendLog });
Object.assign(process.env, { NO_PROXY: "*", no_proxy: "*" });
delete process.env.RUN_TRANSCRIPT_FIXTURE_TEST;

// ---- the app ----

let driver = null;

async function startApp() {
  await stopApp();
  driver = await launchApp(binary, driverLog, { ready: 'aside[data-lane="agent"], .workspace-tabs' });
}

async function stopApp() {
  const running = driver;
  driver = null;
  await endApp(running, binary);
}

const saveScreenshot = (name) => savePageScreenshot(driver, path.join(artifacts, name));

// ---- the invoice on the page ----

const fieldSelector = (name) =>
  `#invoiceDocument :is(input, textarea)[aria-label="${name}"]`;
const field = (name) => driver.findElement(fieldSelector(name));
const fieldValue = (name) =>
  driver.execute(`return document.querySelector(arguments[0]).value;`, [
    fieldSelector(name),
  ]);
const statusText = () =>
  driver.execute(
    `return document.querySelector("[data-invoice-status]").textContent.trim();`,
  );
const amounts = () =>
  driver.execute(`const text = (key) => document.querySelector('[data-invoice-amount="' + key + '"]').textContent.trim();
    return [document.querySelector('[data-invoice-line-amount="0"]').textContent.trim(),
            text("subtotal"), text("tax"), text("grand-total"), text("total")];`);
const railMarks = () =>
  driver.findElements('nav[aria-label="成果物文面履歴"] button');
const railCurrent = () =>
  driver.execute(`return Array.from(document.querySelectorAll('nav[aria-label="成果物文面履歴"] button'),
    (mark) => mark.getAttribute("aria-current") === "true");`);

async function waitForStatus(prefix, timeoutMs) {
  let last;
  try {
    await waitFor(
      async () => {
        last = await statusText();
        return last.startsWith(prefix) || /失敗/.test(last);
      },
      timeoutMs,
      `the status ${prefix}`,
    );
  } catch (error) {
    throw new Error(`${error.message}; status: ${last}`);
  }
  if (!last.startsWith(prefix))
    throw new Error(`expected the status ${prefix}…, got ${last}`);
  return last.slice(prefix.length);
}

/**
 * Opens the invoice editor of the todo: when the workspace tabs are closed,
 * the user hands the todo to the assistant ("AIに渡す", which selects it) or,
 * once it is there, clicks its card; then chooses the 成果物 tab.
 */
async function openInvoiceEditor(title) {
  const tabsOpen = () =>
    driver.execute(
      `return document.body.classList.contains("right-workspace-mode");`,
    );
  if (!(await tabsOpen())) {
    const target = await waitFor(
      () =>
        driver.execute(
          `const card = Array.from(document.querySelectorAll(".todo-card[data-todo-id]"))
             .find((card) => card.querySelector("input.todo-card__title")?.value === arguments[0]);
           if (!card) return null;
           return Array.from(card.querySelectorAll("button")).find((b) => b.textContent.trim() === "AIに渡す") ?? card;`,
          [title],
        ),
      30_000,
      `the card ${title}`,
    );
    await driver.click(target[WEB_ELEMENT]);
    await waitFor(tabsOpen, 10_000, "the workspace tabs");
  }
  const tab = await waitFor(
    () => findElementByText(driver, '[role="tab"]', "成果物"),
    10_000,
    "the 成果物 tab",
  );
  await driver.click(tab);
  await waitFor(
    () =>
      driver.execute(
        `return document.getElementById("invoiceDocument") !== null;`,
      ),
    20_000,
    "the invoice",
  );
}

/** Types into a field as a user does (the field is cleared first). */
async function typeInto(name, text) {
  const element = await field(name);
  // The user scrolls the field into sight first (WebKitWebDriver does not
  // scroll a scaled sheet's fields by itself).
  await driver.execute(`arguments[0].scrollIntoView({ block: "center" });`, [
    { [WEB_ELEMENT]: element },
  ]);
  try {
    await driver.request(
      "POST",
      driver.sessionPath(`/element/${element}/clear`),
      {},
    );
    await driver.sendKeys(element, text);
  } catch (error) {
    throw new Error(`${name}: ${error.message}`);
  }
  const value = await fieldValue(name);
  if (value !== text)
    throw new Error(
      `${name}: typed ${describe(text)}, the field has ${describe(value)}`,
    );
}

// ---- checks ----

const cases = [];
const test = (name, body) => cases.push({ name, body });
const canonical = (value) => JSON.stringify(value);
const expectEqual = (actual, expected, what) => {
  if (canonical(actual) !== canonical(expected)) {
    throw new Error(
      `${what}: expected ${describe(expected)}, got ${describe(actual)}`,
    );
  }
};

// What the user writes on the invoice, by accessible name.
const FILLED = {
  請求書番号: "INV-2026-001",
  発行日: "2026年1月31日",
  支払期限: "2026年2月28日",
  請求先会社名: "株式会社テスト商事",
  請求先担当者: "山田太郎",
  請求先住所: "東京都千代田区丸の内1-1",
  請求元会社名: "Velmora Design Studio",
  登録番号: "T1234567890123",
  "品目 1": "ロゴ制作",
  "内容 1": "初稿と修正2回",
  "数量 1": "3",
  "単価 1": "333",
  金融機関: "みずほ銀行",
  口座名義: "ヴェルモラ",
  備考: "お振込手数料はご負担ください。",
};
const TODO_TITLE = "請求書を作る";
const user = {
  email: `invoice-${Date.now()}@example.com`,
  password: "correct horse battery staple",
};
const saved = {};

test("a todo the core marks as an invoice opens the invoice editor in the artifact tab", async () => {
  const session = await backend.signUp(user.email, user.password);
  if (!session?.access_token)
    throw new Error(`sign-up gave no session: ${describe(session)}`);
  // The core's own reading of the words (its local parser: no model is configured).
  const drafts = JSON.parse(
    execFileSync(
      binary,
      ["call", "extract_todos", JSON.stringify({ text: TODO_TITLE })],
      {
        encoding: "utf8",
        env: { ...process.env, CEREBRAS_API_KEY: "", PATH: "/usr/bin:/bin" },
      },
    ),
  );
  expectEqual(
    drafts.map((draft) => [
      draft.title,
      draft.artifactKind,
      draft.executionSteps.length,
    ]),
    [[TODO_TITLE, "invoice", 4]],
    "the core's drafts",
  );
  const draft = drafts[0];
  await backend.call("POST", "/rest/v1/todos", {
    token: session.access_token,
    body: {
      owner_id: session.user.id,
      title: draft.title,
      source_text: draft.sourceText,
      due_hint: draft.dueHint,
      agent_assist_score: draft.agentAssistScore,
      artifact_kind: draft.artifactKind,
      execution_steps: draft.executionSteps,
      completed: false,
      assignee: "self",
      step_states: {},
      source: "speech",
    },
  });

  await startApp();
  await signInWithForm(driver, user.email, user.password);
  await openInvoiceEditor(TODO_TITLE);

  const view = await driver.execute(`
    const list = document.querySelector('nav[aria-label="テンプレート一覧"] button');
    const content = document.querySelector(".invoice-editor__content").getBoundingClientRect();
    const sheet = document.querySelector(".invoice-editor__paper").getBoundingClientRect();
    const scale = getComputedStyle(document.querySelector(".invoice-editor")).getPropertyValue("--invoice-preview-scale");
    return { template: list.textContent.trim(), pressed: list.getAttribute("aria-pressed"), status: document.querySelector("[data-invoice-status]").textContent.trim(),
             scale: Number(scale), fits: sheet.right <= content.right + 1 && sheet.width > content.width / 2 };`);
  expectEqual(
    view.template,
    "請求書テンプレート請求先、明細、振込先を編集できる請求書",
    "template button",
  );
  expectEqual(view.pressed, "true", "template pressed");
  expectEqual(view.status, "保存状態", "status");
  if (!(view.scale >= 0.1 && view.scale <= 2) || !view.fits)
    throw new Error(`the sheet does not fit: ${describe(view)}`);
});

test("the user fills the invoice; 3 x 333 shows 999, 99 and 1,098", async () => {
  for (const [name, text] of Object.entries(FILLED)) await typeInto(name, text);
  expectEqual(
    await amounts(),
    ["999", "999 円", "99 円", "1,098 円", "1,098 円"],
    "amounts (line, subtotal, tax, total, amount due)",
  );
  await saveScreenshot("invoice-filled.png");
});

test("データ保存 writes the invoice JSON and PDF保存 a PDF that shows the same invoice", async () => {
  await driver.click(await findElementByText(driver, "button", "データ保存"));
  saved.json = await waitForStatus("保存済み: ", 20_000);
  expectEqual(
    saved.json,
    path.join(invoiceFolder, "INV-2026-001.json"),
    "JSON path",
  );
  const text = readFileSync(saved.json, "utf8");
  const payload = JSON.parse(text);
  expectEqual(payload.paperSize, "A4", "paper size");
  for (const [key, name] of [
    ["invoiceNumber", "請求書番号"],
    ["clientCompany", "請求先会社名"],
    ["issuerCompany", "請求元会社名"],
    ["notes", "備考"],
  ]) {
    expectEqual(payload.invoice[key], FILLED[name], key);
  }
  expectEqual(
    payload.invoice.items[0],
    {
      id: 1,
      name: "ロゴ制作",
      description: "初稿と修正2回",
      quantity: 3,
      unitPrice: 333,
    },
    "item 1",
  );
  if (
    !text.includes('"quantity": 3.0') ||
    !text.includes('"unitPrice": null')
  ) {
    throw new Error(`the JSON is not written as the core writes it:\n${text}`);
  }

  await driver.click(await findElementByText(driver, "button", "PDF保存"));
  saved.pdf = await waitForStatus("PDF保存済み: ", 90_000);
  expectEqual(
    saved.pdf,
    path.join(invoiceFolder, "INV-2026-001.pdf"),
    "PDF path",
  );
  const info = execFileSync("pdfinfo", [saved.pdf], { encoding: "utf8" });
  if (!/^Pages:\s+1$/m.test(info) || !/^Page size:.*\(A4\)$/m.test(info))
    throw new Error(`not one A4 page:\n${info}`);
  copyFileSync(saved.pdf, path.join(artifacts, "invoice.pdf"));
  const pdfText = execFileSync("pdftotext", ["-layout", saved.pdf, "-"], {
    encoding: "utf8",
  });
  writeFileSync(path.join(artifacts, "invoice.txt"), pdfText);
  const expected = [
    ...Object.values(FILLED).filter((value) => !["3", "333"].includes(value)),
    "請求書",
    "ご請求金額",
    "999",
    "99 円",
    "1,098 円",
  ];
  const missing = expected.filter((value) => !pdfText.includes(value));
  if (missing.length)
    throw new Error(`the PDF lacks ${describe(missing)}:\n${pdfText}`);
  // The quantity and unit price stand in the item's row.
  if (!/ロゴ制作.*初稿と修正2回.*\b3\b.*\b333\b.*\b999\b/.test(pdfText))
    throw new Error(`item row:\n${pdfText}`);
  // The first page has ink, and is not one solid block.
  const png = path.join(artifacts, "invoice-page");
  execFileSync("pdftoppm", [
    "-f",
    "1",
    "-l",
    "1",
    "-r",
    "24",
    "-gray",
    "-singlefile",
    saved.pdf,
    png,
  ]);
  const pgm = readFileSync(`${png}.pgm`);
  const header = pgm
    .subarray(0, 40)
    .toString("latin1")
    .match(/^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  const pixels = pgm.subarray(header[0].length);
  const inked = pixels.filter((value) => value < 200).length / pixels.length;
  if (!(inked > 0.01 && inked < 0.6))
    throw new Error(`the first page's ink share is ${inked}`);

  const log = voiceLog.lines();
  for (const line of [
    `Invoice data saved: ${saved.json}`,
    `Invoice PDF saved with Playwright: ${saved.pdf}`,
  ]) {
    if (!log.includes(line))
      throw new Error(`voice.log lacks ${line}: ${describe(log.slice(-10))}`);
  }
  await saveScreenshot("invoice-saved.png");
});

test("after a restart the stored invoice is back and an earlier version restores", async () => {
  const marksBefore = (await railMarks()).length;
  if (marksBefore < 1) throw new Error("no version was kept");
  await startApp();
  await openInvoiceEditor(TODO_TITLE);
  for (const [name, text] of Object.entries(FILLED))
    expectEqual(await fieldValue(name), text, name);
  expectEqual((await amounts())[3], "1,098 円", "total after the restart");
  const current = await railCurrent();
  expectEqual(
    current[0],
    true,
    `the newest version is the current one (${describe(current)})`,
  );

  await typeInto("請求書番号", "INV-2026-002");
  await waitFor(
    async () => (await railCurrent()).length === current.length + 1,
    15_000,
    "a version of the change",
  );
  const marks = await railMarks();
  await driver.click(marks[1]);
  await waitFor(
    async () => (await fieldValue("請求書番号")) === "INV-2026-001",
    10_000,
    "the earlier version",
  );
  expectEqual(await statusText(), "履歴を復元しました", "status");
  expectEqual((await railCurrent()).slice(0, 2), [false, true], "current mark");
  expectEqual(
    await driver.execute(
      `return JSON.parse(localStorage.getItem("velmora:invoice-workspace:v1")).invoice.invoiceNumber;`,
    ),
    "INV-2026-001",
    "stored invoice",
  );
  await saveScreenshot("invoice-restored.png");
});

const { passed, failed } = await runCases(cases, async (number) => {
  if (driver) await notePage(driver, path.join(artifacts, `failure-${number}.png`));
});
await endAppAtLast(driver, binary);
await backend.stop();
driverLog.end();
backendLog.end();
voiceLog.save(artifacts);
console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
