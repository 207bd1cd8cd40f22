// A new user's first run, in the real program with a fresh home folder: the
// local backend keeps an account of this machine's user (as tools/run.sh
// starts it), and the app opens signed in to it with no form. The board loads
// without an error, a typed todo becomes a card and a stored row, and after a
// restart of the app and of the backend it is still there.
//
// Usage: node first-run.e2e.mjs --binary <program> --project-dir <dir>
//                               --artifacts <dir> --close-window <tool>

import { createWriteStream, readFileSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import { KEYS, describe, processesOf, startLocalBackend, waitFor, waitForState } from "./webdriver.mjs";
import {
  endApp,
  endAppAtLast,
  launchApp,
  notePage,
  readBoard,
  runCases,
  savePageScreenshot,
  setUpSuite,
} from "./suite.mjs";

const { repoRoot, binary, artifacts, driverLog } = setUpSuite();

// The runner gives this process (and so the app) a fresh home folder; the
// backend keeps its data where tools/run.sh puts it, and the app finds the
// account's file there by itself.
const dataHome =
  process.env.XDG_DATA_HOME || path.join(os.homedir(), ".local/share");
const dataDir = path.join(dataHome, "velmora/backend");
const accountFile = path.join(dataDir, "local-account.json");
delete process.env.VELMORA_LOCAL_ACCOUNT_FILE;
Object.assign(process.env, { NO_PROXY: "*", no_proxy: "*" });

const backendLog = createWriteStream(path.join(artifacts, "backend.log"));
let backend = null;
async function startBackend() {
  backend = await startLocalBackend(repoRoot, {
    logStream: backendLog,
    args: ["--data-dir", dataDir, "--local-account"],
  });
}

let driver = null;

async function startApp() {
  await stopApp();
  driver = await launchApp(binary, driverLog, { ready: 'aside[data-lane="agent"]' });
}

async function stopApp() {
  const running = driver;
  driver = null;
  await endApp(running, binary);
}

async function waitForBoard(expectedSelf, what) {
  const last = await waitForState(
    () => readBoard(driver),
    (board) => JSON.stringify(board.lanes.self) === JSON.stringify(expectedSelf),
    what,
    { label: "board" },
  );
  if (last.errors.length > 0)
    throw new Error(
      `${what}: the board shows an error: ${describe(last.errors)}`,
    );
}

const saveScreenshot = (name) => savePageScreenshot(driver, path.join(artifacts, name));

/** The account's rows, read over the backend's REST API with the account's own sign-in. */
async function storedTitles() {
  const account = JSON.parse(readFileSync(accountFile, "utf8"));
  const session = await backend.call(
    "POST",
    "/auth/v1/token?grant_type=password",
    {
      body: { email: account.email, password: account.password },
    },
  );
  const rows = await backend.call(
    "GET",
    "/rest/v1/todos?select=title&order=created_seq.asc",
    {
      token: session.access_token,
    },
  );
  return rows.map((row) => row.title);
}

const TITLE = "Water the plants";

// ---- cases ----

const cases = [];
const test = (name, body) => cases.push({ name, body });

test("the app opens signed in to the local account: an empty board, no error, no form", async () => {
  await startBackend();
  const mode = statSync(accountFile).mode & 0o777;
  if (mode !== 0o600)
    throw new Error(`the account file has mode ${mode.toString(8)}, not 600`);
  await startApp();
  await waitForBoard([], "the empty board");
  // Some time for a late error to show up, then the board again.
  await driver.executeAsync(
    `const done = arguments[arguments.length - 1]; setTimeout(done, 1000);`,
  );
  await waitForBoard([], "the empty board a second later");
  const path = await driver.execute(`return location.pathname;`);
  if (path === "/auth/login") throw new Error("the app shows the sign-in form");

  await driver.click(await driver.findElement("#settingsButton"));
  const expected = `このPCのローカルアカウント（${os.userInfo().username}）`;
  let status;
  await waitFor(
    async () => {
      status = await driver.execute(
        `return document.querySelector("[data-account-status]")?.textContent.trim() ?? null;`,
      );
      return status === expected;
    },
    15_000,
    `the settings panel to name the local account (it says ${describe(status)})`,
  ).catch((error) => {
    throw new Error(`${error.message}; status: ${describe(status)}`);
  });
  await saveScreenshot("settings-local-account.png");
  await driver.click(await driver.findElement("#settingsCloseButton"));
});

test("a typed todo becomes a card and a stored row", async () => {
  const input = await driver.findElement("#todoInput");
  await driver.click(input);
  await driver.sendKeys(
    input,
    `${TITLE}${KEYS.control}${KEYS.enter}${KEYS.control}`,
  );
  await waitForBoard([TITLE], "the typed card");
  const titles = await storedTitles();
  if (JSON.stringify(titles) !== JSON.stringify([TITLE]))
    throw new Error(`stored rows: ${describe(titles)}`);
  await saveScreenshot("board-typed.png");
});

test("after a restart of the app and the backend the todo is still there, still without an error", async () => {
  await stopApp();
  await backend.stop();
  await startBackend();
  await startApp();
  await waitForBoard([TITLE], "the stored card after the restart");
  await saveScreenshot("board-after-restart.png");
});

test("SIGTERM ends the app, and text typed a moment before it is back after a restart", async () => {
  const TYPED = "Buy stamps";
  // The prompt card saves its text a moment after each change; the signal comes before that moment.
  await driver.execute(
    `const input = document.querySelector("#todoInput");
     input.value = arguments[0];
     input.dispatchEvent(new Event("input", { bubbles: true }));`,
    [TYPED],
  );
  const pids = processesOf(binary);
  if (pids.length !== 1) throw new Error(`expected one app process, found ${describe(pids)}`);
  process.kill(pids[0], "SIGTERM");
  await waitFor(() => processesOf(binary).length === 0, 30_000, "the app to end on SIGTERM");
  try {
    await driver.close();
  } catch {
    // its session went with the app
  }
  driver = null;

  await startApp();
  let text;
  await waitFor(
    async () => {
      text = await driver.execute(`return document.querySelector("#todoInput")?.value ?? null;`);
      return text === TYPED;
    },
    15_000,
    "the typed text in the prompt card",
  ).catch((error) => {
    throw new Error(`${error.message}; it holds ${describe(text)}`);
  });
  await waitForBoard([TITLE], "the board beside it");
});

// ---- run ----

const { passed, failed } = await runCases(cases, async (number) => {
  if (driver) await notePage(driver, path.join(artifacts, `failure-${number}.png`));
});
await endAppAtLast(driver, binary);
await backend?.stop();
driverLog.end();
backendLog.end();
console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
