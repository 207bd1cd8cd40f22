// End-to-end test of browser sign-in from the desktop app: the real program
// under WebKitWebDriver, the local backend on 127.0.0.1:54321 serving the built
// pages as the sign-in site, and Debian's Chromium as the user's system browser.
//
// The app opens URLs through GIO's default handler for http(s); this suite
// registers, in run.sh's fresh home, a handler that writes the URL to a file,
// then plays the browser's part with Chromium: sign in, press "続ける", and land
// on the app's one-shot loopback listener, which hands the callback to the page.
//
// Usage: node signin.e2e.mjs --binary <program> --project-dir <dir>
//                            --artifacts <dir> --close-window <tool>

import { createWriteStream, writeFileSync } from "node:fs";
import path from "node:path";

import {
  LOCAL_BACKEND_KEY,
  catchOpenedUrls,
  describe,
  findElementByText,
  launchChromium,
  sleep,
  startLocalBackend,
  waitFor,
} from "./webdriver.mjs";
import { endAppAtLast, launchApp, runCases, setUpSuite, voiceLogFromNow } from "./suite.mjs";

const { repoRoot, binary, projectDir, artifacts, driverLog } = setUpSuite();
const voiceLog = voiceLogFromNow(projectDir);

const BACKEND_URL = "http://127.0.0.1:54321";
const USER = { email: `signin-e2e-${process.pid}@example.test`, password: "correct horse battery" };
const TODO_TITLE = "ブラウザログインの確認";

const expectEqual = (actual, expected, what) => {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(`${what}: expected ${describe(expected)}, got ${describe(actual)}`);
  }
};

// ---- the local backend, serving the built UI at its origin ----

const startBackend = () =>
  startLocalBackend(repoRoot, {
    logStream: createWriteStream(path.join(artifacts, "backend.log")),
    args: ["--static-dir", path.join(repoRoot, "dist")],
  });

async function backendJson(method, apiPath, { token, body, prefer } = {}) {
  const response = await fetch(BACKEND_URL + apiPath, {
    method,
    headers: {
      apikey: LOCAL_BACKEND_KEY,
      "content-type": "application/json",
      ...(token ? { authorization: `Bearer ${token}` } : {}),
      ...(prefer ? { prefer } : {}),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${apiPath}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

// ---- the "system browser": GIO's default http(s) handler writes the URL to a file ----

const openedUrls = catchOpenedUrls(path.join(artifacts, "opened-urls.txt"));

// ---- the app page ----

let driver;

async function pageCall(script, args = []) {
  const answer = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     Promise.resolve().then(() => { ${script} })
       .then((value) => done({ value }), (rejection) => done({ rejection: String(rejection) }));`,
    args,
  );
  if ("rejection" in answer) throw new Error(`page call failed: ${answer.rejection}`);
  return answer.value;
}

const boardTitles = () =>
  driver.execute(
    `return Array.from(document.querySelectorAll(".todo-card[data-todo-id] input.todo-card__title"), (i) => i.value);`,
  );

// ---- the case ----

const accountStatus = () =>
  driver.execute(`return document.querySelector("[data-account-status]")?.textContent.trim() ?? null;`);

async function clickButton(text) {
  const button = await waitFor(
    () => findElementByText(driver, "#settingsPanel button", text),
    15_000,
    `the button "${text}"`,
  );
  await driver.click(button);
}

/**
 * One browser sign-in round as the user runs it: "ブラウザでログイン" in the
 * settings panel starts the loopback listener and opens the sign-in page with
 * it as next in the system browser; `inBrowser` plays the user's part there.
 * The page's own listener then applies the callback. Resolves with the
 * callback's tokens, read by a second listener of the event.
 */
async function signInRound(context, round, inBrowser) {
  await pageCall(`
    window.__e2eOAuthCallbacks = [];
    window.__e2eListening ??= window.__VELMORA_SHELL__.listen("velmora:oauth-callback", (payload) =>
      window.__e2eOAuthCallbacks.push(payload),
    );
    return window.__e2eListening.then(() => true);`);
  expectEqual(await accountStatus(), "未ログイン", `${round}: account status before`);
  const openedBefore = openedUrls().length;
  await clickButton("ブラウザでログイン");
  const opened = await waitFor(
    () => openedUrls().length > openedBefore && openedUrls()[openedBefore],
    15_000,
    "the system browser to be opened",
  );
  const signInUrl = new URL(opened);
  expectEqual([signInUrl.origin, signInUrl.pathname], [BACKEND_URL, "/auth/login"], `${round}: sign-in page`);
  const callbackUrl = signInUrl.searchParams.get("next") ?? "";
  // The listener, with the one-time value of this start that the callback must bring back.
  if (!/^http:\/\/127\.0\.0\.1:\d+\/oauth\/callback\?auth_nonce=[0-9a-f]{32}$/.test(callbackUrl)) {
    throw new Error(`${round}: next is not the loopback listener: ${callbackUrl}`);
  }
  const callback = new URL(callbackUrl);

  const page = await context.newPage();
  try {
    await page.goto(opened);
    await Promise.all([page.waitForURL((url) => url.port === callback.port, { timeout: 20_000 }), inBrowser(page)]);
    // The listener's confirmation page.
    await page.getByRole("heading", { name: "連携を受け取りました" }).waitFor({ timeout: 20_000 });
    await page.screenshot({
      path: path.join(artifacts, `browser-${round}.png`),
    });
  } finally {
    await page.close();
  }

  // The app's page receives the callback with the session ...
  const [event] = await waitFor(
    async () => {
      const events = await driver.execute("return window.__e2eOAuthCallbacks;");
      return events.length > 0 && events;
    },
    15_000,
    `${round}: the velmora:oauth-callback event`,
  );
  const received = new URL(event.url);
  expectEqual([received.origin, received.pathname], [callback.origin, "/oauth/callback"], `${round}: callback address`);
  expectEqual(received.searchParams.get("auth_session"), "1", `${round}: auth_session`);
  const accessToken = received.searchParams.get("access_token");
  const refreshToken = received.searchParams.get("refresh_token");
  if (!accessToken || !refreshToken) {
    throw new Error(`${round}: the callback carries no tokens: ${[...received.searchParams.keys()]}`);
  }
  // ... and its own listener signs it in: the settings panel shows the e-mail.
  let status;
  try {
    await waitFor(async () => (status = await accountStatus()) === USER.email, 20_000, `${round}: signed in`);
  } catch (error) {
    throw new Error(`${error.message}; account status: ${describe(status)}`);
  }
  await sleep(300);
  expectEqual(await driver.execute("return window.__e2eOAuthCallbacks.length;"), 1, `${round}: callback events`);
  return { accessToken, refreshToken };
}

/**
 * A local process that reaches the listener before the browser, with a
 * session of its own account and a guessed one-time value: the app gets the
 * callback event but stays signed out.
 */
async function forgedCallbackRound() {
  const intruder = await backendJson("POST", "/auth/v1/signup", {
    body: { email: `intruder-${process.pid}@example.test`, password: "another horse battery" },
  });
  await pageCall(`
    window.__e2eOAuthCallbacks = [];
    window.__e2eListening ??= window.__VELMORA_SHELL__.listen("velmora:oauth-callback", (payload) =>
      window.__e2eOAuthCallbacks.push(payload),
    );
    return window.__e2eListening.then(() => true);`);
  const openedBefore = openedUrls().length;
  await clickButton("ブラウザでログイン");
  const opened = await waitFor(
    () => openedUrls().length > openedBefore && openedUrls()[openedBefore],
    15_000,
    "the system browser to be opened",
  );
  const listener = new URL(new URL(opened).searchParams.get("next") ?? "");
  const forged = new URL("/oauth/callback", listener.origin);
  forged.searchParams.set("auth_nonce", "0".repeat(32));
  forged.searchParams.set("auth_session", "1");
  forged.searchParams.set("access_token", intruder.access_token);
  forged.searchParams.set("refresh_token", intruder.refresh_token);
  const answer = await fetch(forged);
  expectEqual(answer.status, 200, "the listener answers any request");
  await waitFor(
    async () => (await driver.execute("return window.__e2eOAuthCallbacks.length;")) === 1,
    15_000,
    "the forged callback's event",
  );
  // Give the page's listener time to act, were it to act on it.
  await sleep(1500);
  // The real browser can no longer reach the listener: the user is asked to start again.
  expectEqual(
    await accountStatus(),
    "ブラウザログインを確認できませんでした。もう一度ログインしてください。",
    "account status after the forged callback",
  );
  // The settings panel reads the account again: nobody is signed in.
  await pageCall(`window.dispatchEvent(new CustomEvent("velmora:external-integrations-changed")); return true;`);
  await waitFor(async () => (await accountStatus()) === "未ログイン", 15_000, "still signed out");
}

async function browserSignIn(browser) {
  await waitFor(async () => (await driver.execute("return location.href;")) === "velmora://app/", 20_000, "the page");
  // Signed out at first: the board stays empty.
  await sleep(1000);
  expectEqual(await boardTitles(), [], "board before sign-in");
  await driver.click(await driver.findElement("#settingsButton"));
  await waitFor(async () => (await accountStatus()) === "未ログイン", 15_000, "the settings panel's account status");
  await forgedCallbackRound();

  const signInForm = async (page) => {
    await page.getByLabel("メールアドレス").fill(USER.email);
    await page.getByLabel("パスワード").fill(USER.password);
    await page.getByRole("button", { name: "メールでログイン" }).click();
  };
  let tokens;
  const context = await browser.newContext({ locale: "ja-JP" });
  try {
    // Already signed in in the browser: the sign-in page offers "続ける".
    const page = await context.newPage();
    await page.goto(new URL("/auth/login", BACKEND_URL).toString());
    await Promise.all([page.waitForURL((url) => url.pathname === "/", { timeout: 20_000 }), signInForm(page)]);
    await page.close();
    await signInRound(context, "continue", async (page) => {
      await page.getByRole("button", { name: "続ける" }).click();
    });
  } finally {
    await context.close();
  }
  // Signed in, the board loads the user's todos.
  await waitFor(async () => (await boardTitles()).includes(TODO_TITLE), 20_000, "the user's todo on the board");
  writeFileSync(path.join(artifacts, "app-signed-in.png"), await driver.screenshot());

  // Signing out in the app ends the user's sessions everywhere; signing in
  // again goes through the form.
  await clickButton("ログアウト");
  await waitFor(async () => (await accountStatus()) === "未ログイン", 15_000, "signed out");
  const freshContext = await browser.newContext({ locale: "ja-JP" });
  try {
    tokens = await signInRound(freshContext, "sign-in-form", signInForm);
  } finally {
    await freshContext.close();
  }
  const { accessToken, refreshToken } = tokens;
  const user = await backendJson("GET", "/auth/v1/user", {
    token: accessToken,
  });
  expectEqual(user.email, USER.email, "the callback's session user");
  // The listener logs that a callback came, never its query (it carries the tokens).
  const log = voiceLog.text();
  if (!log.includes("OAuth callback request received")) throw new Error(`voice.log lacks the callback: ${log}`);
  if (log.includes(accessToken) || log.includes(refreshToken) || log.includes("access_token")) {
    throw new Error("voice.log contains the callback's tokens");
  }
  await waitFor(
    async () => (await boardTitles()).includes(TODO_TITLE),
    20_000,
    "the user's todo after signing in again",
  );
}

// ---- run ----

let passed = 0;
let failed = 0;
let backend;
let browser;
try {
  backend = await startBackend();
  const signedUp = await backendJson("POST", "/auth/v1/signup", { body: USER });
  await backendJson("POST", "/rest/v1/todos", {
    token: signedUp.access_token,
    body: [{ owner_id: signedUp.user.id, title: TODO_TITLE, source_text: TODO_TITLE }],
  });
  browser = await launchChromium(repoRoot);
  driver = await launchApp(binary, driverLog);
  ({ passed, failed } = await runCases(
    [
      {
        name: "browser sign-in: a forged callback is ignored; the sign-in site, the loopback listener and the callback event sign the app in",
        body: () => browserSignIn(browser),
      },
    ],
    async () => writeFileSync(path.join(artifacts, "failure.png"), await driver.screenshot()),
  ));
} catch (error) {
  failed++;
  console.log(`not ok - set up the backend, the browser and the app: ${error.message}`);
} finally {
  await endAppAtLast(driver, binary);
  await browser?.close();
  await backend?.stop();
  driverLog.end();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
