import { randomUUID } from "node:crypto";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, BrowserContext, Locator, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, inject, it } from "vitest";
import type {} from "../src/bridge/desktop";
import { launchBrowser, openHarness } from "./browser";

// The workspace page in Chromium, signed in to the local backend, with the
// desktop shell's bridge replaced by a stub that answers `extract_todos`.

const siteUrl = inject("siteUrl");
const screenshotDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "test-results");

const WIDE = { width: 1180, height: 760 };
const NARROW = { width: 820, height: 520 };

interface CoreStub {
  /** The drafts `extract_todos` answers with; null makes it fail. */
  drafts: unknown[] | null;
}

const invoiceDraft = {
  title: "請求書を作る",
  sourceText: "金曜までにA社の請求書を作って送る",
  dueHint: "金曜まで",
  agentAssistScore: 80,
  artifactKind: "invoice",
  executionSteps: [
    { id: "select-template", title: "テンプレートを選択する" },
    { id: "enter-data", title: "データを入力する" },
    { id: "review-preview", title: "出力前にプレビューを確認" },
    { id: "export", title: "出力する" },
  ],
};

declare global {
  interface Window {
    __coreCalls?: { command: string; args: unknown }[];
  }
}

// Runs in the page before its own scripts, as the desktop shell's injection does.
function installCoreStub(stub: CoreStub): void {
  const calls: { command: string; args: unknown }[] = [];
  window.__coreCalls = calls;
  window.__VELMORA_DESKTOP__ = true;
  window.__VELMORA_SHELL__ = {
    async invoke(command: string, args?: Record<string, unknown>) {
      calls.push({ command, args });
      if (command !== "extract_todos") throw `unknown command: ${command}`;
      if (stub.drafts === null) throw "extract_todos task failed: stub";
      return stub.drafts;
    },
  };
}

/** The model calls the page made; its other core calls (start-up lookups) do not matter here. */
function modelCalls(page: Page): Promise<{ command: string; args: unknown }[]> {
  return page.evaluate(() => (window.__coreCalls ?? []).filter((call) => call.command === "extract_todos"));
}

let browser: Browser;
let context: BrowserContext | undefined;

beforeAll(async () => {
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
});

afterEach(async () => {
  await context?.close();
  context = undefined;
});

/** A new browser profile signed in to a new account, with the workspace page open. */
async function openWorkspace(stub: CoreStub = { drafts: [invoiceDraft] }): Promise<{ page: Page; harness: Page }> {
  context = await browser.newContext({ viewport: WIDE, locale: "ja-JP" });
  await context.addInitScript(installCoreStub, stub);
  const harness = await openHarness(context, siteUrl);
  await harness.evaluate((email) => window.velmoraHarness.signUp(email, "correct horse battery"), newEmail());
  const page = await context.newPage();
  await page.goto(`${siteUrl}/`);
  await lane(page, "self").waitFor();
  return { page, harness };
}

const newEmail = () => `board-${randomUUID()}@example.com`;
const lane = (page: Page, name: "agent" | "self" | "someone") => page.locator(`aside[data-lane="${name}"]`);
const cards = (scope: Locator) => scope.locator(".todo-card[data-todo-id]");
const promptInput = (page: Page) => page.getByRole("textbox", { name: "Todo text" });
const rows = (harness: Page) => harness.evaluate(() => window.velmoraHarness.todoRows());

async function cardTitles(scope: Locator): Promise<string[]> {
  const titles = await cards(scope)
    .locator("input.todo-card__title")
    .evaluateAll((inputs) => inputs.map((input) => (input as HTMLInputElement).value));
  return titles.sort();
}

async function typeTodos(page: Page, lines: string[]): Promise<void> {
  await promptInput(page).fill(lines.join("\n"));
  await promptInput(page).press("Control+Enter");
}

/** Hands the page a final transcript, as the voice module does. */
async function speak(page: Page, text: string): Promise<void> {
  await page.evaluate((finalText) => {
    window.dispatchEvent(new CustomEvent("velmora:speech-text", { detail: { text: finalText, isFinal: true } }));
  }, text);
}

describe("todo board", () => {
  it("turns two typed lines into two cards in the user's own lane and two rows", async () => {
    const { page, harness } = await openWorkspace();
    const self = lane(page, "self");
    await expect(self.getByRole("heading").textContent()).resolves.toBe("自分だけで進める");
    await expect(self.locator("[data-placeholder]").count()).resolves.toBe(2);

    await typeTodos(page, ["牛乳を買う", "", "  部屋を片付ける "]);
    await expect.poll(() => cardTitles(self)).toEqual(["牛乳を買う", "部屋を片付ける"]);
    await expect(self.locator("[data-placeholder]").count()).resolves.toBe(0);
    await expect(promptInput(page).inputValue()).resolves.toBe("");

    const stored = await rows(harness);
    expect(stored.map((row) => [row.title, row.source, row.assignee, row.completed]).sort()).toEqual([
      ["牛乳を買う", "app", "self", false],
      ["部屋を片付ける", "app", "self", false],
    ]);
    // Typed todos never reach the model.
    await expect(modelCalls(page)).resolves.toEqual([]);
  });

  it("hands a card to the agent: it moves to the agent lane and the workspace tabs open", async () => {
    const { page, harness } = await openWorkspace();
    await typeTodos(page, ["見積書を送る", "会議室を予約する"]);
    const self = lane(page, "self");
    await expect.poll(() => cards(self).count()).toBe(2);

    await self.getByRole("checkbox", { name: "見積書を送るを完了にする" }).waitFor();
    const card = cards(self).filter({ has: page.getByRole("checkbox", { name: "見積書を送るを完了にする" }) });
    await card.getByRole("button", { name: "AIに渡す" }).click();

    const agent = lane(page, "agent");
    await page.getByRole("tablist", { name: "Right workspace views" }).waitFor();
    await expect(agent.getAttribute("data-detail")).resolves.toBe("true");
    await expect(cardTitles(agent)).resolves.toEqual(["見積書を送る"]);
    await expect(agent.getByRole("button", { name: "一覧に戻る" }).isVisible()).resolves.toBe(true);
    await expect(page.locator(".workspace-toolbar__title").textContent()).resolves.toBe("見積書を送る");
    await expect
      .poll(async () => (await rows(harness)).find((row) => row.title === "見積書を送る")?.assignee)
      .toBe("agent");

    // Back on the board the card stays in the agent lane, closed.
    await page.getByRole("tab", { name: "Todo一覧" }).click();
    await expect(cardTitles(lane(page, "self"))).resolves.toEqual(["会議室を予約する"]);
    await expect(agent.getAttribute("data-detail")).resolves.toBe("false");
    await expect(cardTitles(agent)).resolves.toEqual(["見積書を送る"]);
  });

  it("keeps the checkbox and the current step after a reload, from the backend alone", async () => {
    const { page, harness } = await openWorkspace();
    await speak(page, "金曜までにA社の請求書を作って送る");
    const self = lane(page, "self");
    await expect.poll(() => cardTitles(self)).toEqual(["請求書を作る"]);
    await expect(modelCalls(page)).resolves.toEqual([
      { command: "extract_todos", args: { text: "金曜までにA社の請求書を作って送る" } },
    ]);
    await expect(self.locator(".todo-pill--due").textContent()).resolves.toContain("金曜まで");
    await expect(rows(harness)).resolves.toMatchObject([{ title: "請求書を作る", source: "speech" }]);

    await self.getByRole("button", { name: "AIに渡す" }).click();
    const agent = lane(page, "agent");
    const steps = agent.getByRole("list", { name: "Todoを達成するためのステップ" });
    await expect(steps.locator('[aria-current="step"]').textContent()).resolves.toContain("テンプレートを選択する");
    await steps.getByRole("button", { name: /データを入力する/ }).click();
    await expect(steps.locator('[aria-current="step"]').textContent()).resolves.toContain("データを入力する");
    const checkbox = agent.getByRole("checkbox", { name: "請求書を作るを完了にする" });
    await checkbox.click();
    await expect(checkbox.getAttribute("aria-checked")).resolves.toBe("true");
    await expect
      .poll(async () => (await rows(harness))[0])
      .toMatchObject({ completed: true, current_step_id: "enter-data", assignee: "agent" });

    // Forget this page's own copy, so what comes back can only come from the backend. The page
    // writes its pending state as it unloads, so the copy goes as the reloaded page starts.
    await page.addInitScript(() => localStorage.removeItem("velmora:workspace-state:v1"));
    await page.reload();
    const card = cards(agent);
    await card.waitFor();
    await expect(
      agent.getByRole("checkbox", { name: "請求書を作るを完了にする" }).getAttribute("aria-checked"),
    ).resolves.toBe("true");
    await agent.getByRole("button", { name: "ステップを開く" }).click();
    await expect(
      agent.getByRole("list", { name: "Todoを達成するためのステップ" }).locator('[aria-current="step"]').textContent(),
    ).resolves.toContain("データを入力する");
  });

  it("shows the extraction failure in the agent lane and keeps the spoken text", async () => {
    const { page } = await openWorkspace({ drafts: null });
    await speak(page, "明日歯医者に電話する");
    const error = lane(page, "agent").getByRole("alert");
    await expect(error.textContent()).resolves.toBe("Todoの整理に失敗しました。");
    await expect(promptInput(page).inputValue()).resolves.toBe("明日歯医者に電話する");
  });

  it("looks finished with cards in all three lanes at both window sizes", async () => {
    const { page } = await openWorkspace();
    await speak(page, "金曜までにA社の請求書を作って送る");
    await expect.poll(() => cards(lane(page, "self")).count()).toBe(1);
    await typeTodos(page, ["牛乳を買う", "田中さんに議事録のレビューを頼む", "週報を書く"]);
    const self = lane(page, "self");
    await expect.poll(() => cards(self).count()).toBe(4);

    const cardOf = (title: string) =>
      cards(self).filter({ has: page.getByRole("checkbox", { name: `${title}を完了にする` }) });
    await cardOf("田中さんに議事録のレビューを頼む").getByRole("button", { name: "人に渡す" }).click();
    await cardOf("週報を書く").getByRole("checkbox").click();
    await cardOf("請求書を作る").getByRole("button", { name: "AIに渡す" }).click();
    await page.getByRole("tab", { name: "Todo一覧" }).click();
    await expect.poll(() => cards(lane(page, "someone")).count()).toBe(1);
    await expect.poll(() => cards(lane(page, "agent")).count()).toBe(1);

    await mkdir(screenshotDir, { recursive: true });
    for (const size of [WIDE, NARROW]) {
      await page.setViewportSize(size);
      await page.mouse.move(0, size.height - 1);
      await page.screenshot({ path: path.join(screenshotDir, `todo-board-${size.width}x${size.height}.png`) });
    }

    // The agent lane's detail view beside the workspace tabs.
    await page.setViewportSize(WIDE);
    await lane(page, "agent").getByRole("button", { name: "ステップを開く" }).click();
    await lane(page, "agent").getByRole("list", { name: "Todoを達成するためのステップ" }).waitFor();
    for (const size of [WIDE, NARROW]) {
      await page.setViewportSize(size);
      await page.mouse.move(0, size.height - 1);
      await page.screenshot({ path: path.join(screenshotDir, `todo-detail-${size.width}x${size.height}.png`) });
    }
  });
});
