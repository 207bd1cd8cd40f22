import { randomUUID } from "node:crypto";
import http from "node:http";
import type { AddressInfo } from "node:net";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, inject, it } from "vitest";
import { launchBrowser, openHarness } from "./browser";

const siteUrl = inject("siteUrl");
const backendUrl = inject("backendUrl");
const PASSWORD = "correct horse battery";

let browser: Browser;
let context: BrowserContext;

beforeAll(async () => {
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
});

beforeEach(async () => {
  context = await browser.newContext();
});

afterEach(async () => {
  await context?.close();
});

const newEmail = () => `user-${randomUUID()}@example.com`;

/** Creates an account through the page's own client; the page is then signed in to it. */
async function signUp(page: Page, email: string): Promise<void> {
  await page.evaluate(({ address, password }) => window.velmoraHarness.signUp(address, password), {
    address: email,
    password: PASSWORD,
  });
}

async function signedUpHarness(email = newEmail()): Promise<Page> {
  const page = await openHarness(context, siteUrl);
  await signUp(page, email);
  return page;
}

async function openSignInPage(page: Page, query = ""): Promise<void> {
  await page.goto(`${siteUrl}/auth/login${query}`);
  await page.getByRole("status").filter({ hasNotText: "確認中" }).waitFor();
}

const statusText = (page: Page) => page.getByRole("status");

describe("sign-in page", () => {
  it("signs a new account in with e-mail and password and continues to the workspace", async () => {
    const email = newEmail();
    const harness = await signedUpHarness(email);
    await harness.evaluate(() => window.velmoraHarness.signOut());

    const page = await context.newPage();
    await openSignInPage(page);
    await expect(statusText(page).textContent()).resolves.toBe("未ログイン");

    await page.getByRole("textbox", { name: "メールアドレス" }).fill(email);
    await page.getByLabel("パスワード", { exact: true }).fill("wrong password");
    await page.getByRole("button", { name: "メールでログイン" }).click();
    await expect.poll(() => statusText(page).textContent()).toBe("Invalid login credentials");
    expect(new URL(page.url()).pathname).toBe("/auth/login");

    await page.getByLabel("パスワード", { exact: true }).fill(PASSWORD);
    await page.getByRole("button", { name: "メールでログイン" }).click();
    await page.waitForURL(`${siteUrl}/`);
    await page.locator("#transcriptPanel").waitFor();

    // Back on the sign-in page the account is shown, with the password gone.
    await openSignInPage(page);
    await expect(page.locator(".login-account__email").textContent()).resolves.toBe(email);
    await expect(page.getByRole("button", { name: "続ける" }).isVisible()).resolves.toBe(true);

    await page.getByRole("button", { name: "ログアウト" }).click();
    await expect.poll(() => statusText(page).textContent()).toBe("未ログイン");
    await expect(page.getByRole("textbox", { name: "メールアドレス" }).isVisible()).resolves.toBe(true);
    await expect(page.getByLabel("パスワード", { exact: true }).inputValue()).resolves.toBe("");
  });

  it("creates an account with e-mail and password, signed in at once on a project without e-mail confirmation", async () => {
    const email = newEmail();
    const page = await context.newPage();
    await openSignInPage(page, `?next=${encodeURIComponent("/oauth/bot-complete?result=ok")}`);
    await page.getByRole("button", { name: "新しいアカウントを作成" }).click();
    await expect(page.getByLabel("パスワード", { exact: true }).getAttribute("autocomplete")).resolves.toBe(
      "new-password",
    );
    await page.getByRole("textbox", { name: "メールアドレス" }).fill(email);
    await page.getByLabel("パスワード", { exact: true }).fill(PASSWORD);
    await page.getByRole("button", { name: "アカウントを作成" }).click();
    // Created and signed in, the page continues to `next`.
    await page.waitForURL((url) => url.pathname === "/oauth/bot-complete");

    // The account is real: a new browser signs in to it with the same password.
    const other = await (await browser.newContext()).newPage();
    try {
      await openSignInPage(other);
      await other.getByRole("textbox", { name: "メールアドレス" }).fill(email);
      await other.getByLabel("パスワード", { exact: true }).fill(PASSWORD);
      await other.getByRole("button", { name: "メールでログイン" }).click();
      await other.waitForURL(`${siteUrl}/`);

      // Creating it a second time is refused in plain words, and nothing moves.
      await openSignInPage(other);
      await other.getByRole("button", { name: "ログアウト" }).click();
      await expect.poll(() => statusText(other).textContent()).toBe("未ログイン");
      await other.getByRole("button", { name: "新しいアカウントを作成" }).click();
      await other.getByRole("textbox", { name: "メールアドレス" }).fill(email);
      await other.getByLabel("パスワード", { exact: true }).fill(PASSWORD);
      await other.getByRole("button", { name: "アカウントを作成" }).click();
      await expect
        .poll(() => statusText(other).textContent())
        .toBe("このメールアドレスは登録済みです。ログインしてください。");
      expect(new URL(other.url()).pathname).toBe("/auth/login");
    } finally {
      await other.context().close();
    }
  });

  const continueCases = [
    { name: "protocol-relative next", next: "//evil.example", path: "/" },
    { name: "backslash next", next: "/\\evil.example/", path: "/" },
    { name: "absolute next elsewhere", next: "https://evil.example/", path: "/" },
    { name: "page of this site", next: "/oauth/bot-complete?result=ok", path: "/oauth/bot-complete" },
  ];
  for (const { name, next, path } of continueCases) {
    it(`continues with a ${name} to ${path}`, async () => {
      const page = await signedUpHarness();
      await openSignInPage(page, `?next=${encodeURIComponent(next)}`);
      await page.getByRole("button", { name: "続ける" }).click();
      await page.waitForURL((url) => url.pathname === path);
      expect(new URL(page.url()).origin).toBe(siteUrl);
    });
  }

  describe("with the desktop app's loopback listener as next", () => {
    let listener: http.Server;
    let listenerUrl: string;
    let received: string[];

    beforeEach(async () => {
      received = [];
      listener = http.createServer((req, res) => {
        // The browser may also ask for a favicon: keep only callback requests.
        if ((req.url ?? "").startsWith("/oauth/callback")) received.push(req.url ?? "");
        res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end("<p>done</p>");
      });
      await new Promise<void>((resolve) => listener.listen(0, "127.0.0.1", resolve));
      listenerUrl = `http://127.0.0.1:${(listener.address() as AddressInfo).port}/oauth/callback`;
    });

    afterEach(async () => {
      listener.closeAllConnections();
      await new Promise((resolve) => listener.close(resolve));
    });

    it("hands both tokens to the listener", async () => {
      const page = await signedUpHarness();
      const tokens = await page.evaluate(() => window.velmoraHarness.sessionTokens());
      await openSignInPage(page, `?next=${encodeURIComponent(listenerUrl)}`);
      await page.getByRole("button", { name: "続ける" }).click();
      await page.waitForURL((url) => url.pathname === "/oauth/callback");

      expect(received).toHaveLength(1);
      const query = new URL(received[0]!, listenerUrl).searchParams;
      expect(query.get("auth_session")).toBe("1");
      expect(query.get("access_token")).toBe(tokens?.accessToken);
      expect(query.get("refresh_token")).toBe(tokens?.refreshToken);
    });

    it("stays on the page when the session has no refresh token", async () => {
      const page = await signedUpHarness();
      await page.evaluate(() => {
        const key = "velmora.supabase.auth";
        const stored = JSON.parse(localStorage.getItem(key)!);
        stored.refresh_token = "";
        localStorage.setItem(key, JSON.stringify(stored));
      });
      await openSignInPage(page, `?next=${encodeURIComponent(listenerUrl)}`);
      await page.getByRole("button", { name: "続ける" }).click();
      await expect.poll(() => statusText(page).textContent()).toBe("ログインセッションを取得できませんでした");
      expect(new URL(page.url()).pathname).toBe("/auth/login");
      expect(received).toEqual([]);
    });
  });
});

describe("browser sign-in result", () => {
  it("applies tokens carried only in the fragment", async () => {
    const email = newEmail();
    const signedIn = await signedUpHarness(email);
    const tokens = (await signedIn.evaluate(() => window.velmoraHarness.sessionTokens()))!;

    // A separate browser profile, signed out.
    const other = await browser.newContext();
    try {
      const page = await openHarness(other, siteUrl);
      await expect(page.evaluate(() => window.velmoraHarness.getAccessToken())).resolves.toBeNull();
      const callback = `http://127.0.0.1:9/oauth/callback#auth_session=1&access_token=${tokens.accessToken}&refresh_token=${tokens.refreshToken}`;
      await expect(page.evaluate((url) => window.velmoraHarness.applyAuthCallback(url), callback)).resolves.toBe(true);
      const status = await page.evaluate(() => window.velmoraHarness.getAuthStatus());
      expect(status.user?.email).toBe(email);
      expect(status.message).toBe(email);
      // Views that follow the sign-in state hear of it.
      await expect
        .poll(() => page.evaluate(() => window.velmoraHarness.authUserChanges))
        .toEqual(expect.arrayContaining([null, email]));
    } finally {
      await other.close();
    }
  });
});

describe("todo repository", () => {
  const draft = (title: string, extra: object = {}) => ({
    title,
    sourceText: `${title}（元の発話）`,
    dueHint: null,
    agentAssistScore: 40,
    artifactKind: "none" as const,
    executionSteps: [],
    ...extra,
  });

  it("inserts, lists, renames and stores state that survives a reload", async () => {
    const page = await signedUpHarness();
    const first = await page.evaluate(
      (drafts) => window.velmoraHarness.insertTodos(drafts, "speech"),
      [
        draft("請求書を作る", {
          dueHint: "金曜",
          artifactKind: "invoice",
          executionSteps: [
            { id: "s1", title: "宛先" },
            { id: "s2", title: "明細" },
          ],
        }),
      ],
    );
    const later = await page.evaluate(
      (drafts) => window.velmoraHarness.insertTodos(drafts),
      [draft("牛乳を買う"), draft("部屋を片付ける")],
    );
    expect(first).toHaveLength(1);
    expect(later.map((entry) => entry.todo.title)).toEqual(["牛乳を買う", "部屋を片付ける"]);
    const invoice = first[0]!;
    expect(invoice.todo).toMatchObject({
      title: "請求書を作る",
      sourceText: "請求書を作る（元の発話）",
      dueHint: "金曜",
      agentAssistScore: 40,
      artifactKind: "invoice",
      executionSteps: [
        { id: "s1", title: "宛先" },
        { id: "s2", title: "明細" },
      ],
    });
    expect(invoice.todo.id).not.toBe("");
    expect(invoice.state).toEqual({ completed: false, assignee: "self", expanded: false, steps: {} });

    const renamed = await page.evaluate(
      ([id]) => window.velmoraHarness.renameTodo(id!, "請求書を送る"),
      [invoice.todo.id],
    );
    expect(renamed.todo.title).toBe("請求書を送る");
    const saved = await page.evaluate(
      ([id]) =>
        window.velmoraHarness.saveTodoState(id!, {
          completed: true,
          assignee: "agent",
          expanded: true,
          currentStepId: "s2",
          steps: { s1: true, s2: false },
        }),
      [invoice.todo.id],
    );
    expect(saved.state).toEqual({
      completed: true,
      assignee: "agent",
      expanded: false,
      currentStepId: "s2",
      steps: { s1: true, s2: false },
    });

    await page.reload();
    await page.waitForFunction(() => window.velmoraHarness !== undefined);
    const listed = await page.evaluate(() => window.velmoraHarness.listTodos());
    expect(listed.map((entry) => entry.todo.title)[0]).toBe("請求書を送る");
    expect(new Set(listed.slice(1).map((entry) => entry.todo.title))).toEqual(
      new Set(["牛乳を買う", "部屋を片付ける"]),
    );
    expect(listed[0]).toEqual({ todo: { ...invoice.todo, title: "請求書を送る" }, state: saved.state });

    // Clearing the step again stores null and an empty map.
    const cleared = await page.evaluate(
      ([id]) => window.velmoraHarness.saveTodoState(id!, { completed: false, assignee: "someone", expanded: false }),
      [invoice.todo.id],
    );
    expect(cleared.state).toEqual({ completed: false, assignee: "someone", expanded: false, steps: {} });
  });

  it("lists only the signed-in user's todos", async () => {
    const alice = await signedUpHarness();
    await alice.evaluate((drafts) => window.velmoraHarness.insertTodos(drafts), [draft("アリスの用事")]);
    await alice.evaluate(() => window.velmoraHarness.signOut());
    await signUp(alice, newEmail());
    await expect(alice.evaluate(() => window.velmoraHarness.listTodos())).resolves.toEqual([]);
  });

  it("sends no request for an empty list", async () => {
    const page = await signedUpHarness();
    const requests: string[] = [];
    page.on("request", (request) => {
      if (request.url().startsWith(backendUrl)) requests.push(request.url());
    });
    await expect(page.evaluate(() => window.velmoraHarness.insertTodos([]))).resolves.toEqual([]);
    // A request that was sent would have been seen before this round trip returns.
    await page.evaluate(() => window.velmoraHarness.getAuthStatus());
    expect(requests.filter((url) => url.includes("/rest/v1/"))).toEqual([]);
  });

  it("refuses to insert when signed out", async () => {
    const page = await openHarness(context, siteUrl);
    await expect(
      page.evaluate(() =>
        window.velmoraHarness.insertTodos([
          {
            title: "x",
            sourceText: "x",
            dueHint: null,
            agentAssistScore: 50,
            artifactKind: "none",
            executionSteps: [],
          },
        ]),
      ),
    ).rejects.toThrow("ログインが必要です");
  });
});
