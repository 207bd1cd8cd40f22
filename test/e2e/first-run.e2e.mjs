// A new user's first run, in the real program with a fresh home folder: the
// local backend keeps an account of this machine's user (as tools/run.sh
// starts it), and the app opens signed in to it with no form. The board loads
// without an error, a typed todo becomes a card and a stored row, and after a
// restart of the app and of the backend it is still there.
//
// Usage: node first-run.e2e.mjs --binary <program> --project-dir <dir>
//                               --artifacts <dir> --close-window <tool>

import {
  createWriteStream,
  mkdirSync,
  readFileSync,
  statSync,
  writeFileSync,
} from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

import {
  KEYS,
  WebDriver,
  describe,
  linkProjectFolders,
  processesOf,
  startLocalBackend,
  waitFor,
} from "./webdriver.mjs";

const { values: options } = parseArgs({
  options: {
    binary: { type: "string" },
    "project-dir": { type: "string" },
    artifacts: { type: "string" },
    "close-window": { type: "string" },
  },
});
for (const key of ["binary", "project-dir", "artifacts"]) {
  if (!options[key]) throw new Error(`--${key} is required`);
}
const repoRoot = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "../..",
);
const binary = path.resolve(options.binary);
const artifacts = path.resolve(options.artifacts);
mkdirSync(artifacts, { recursive: true });
linkProjectFolders(path.resolve(options["project-dir"]), repoRoot);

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

const driverLog = createWriteStream(
  path.join(artifacts, "webkitwebdriver.log"),
);
let driver = null;

async function startApp() {
  await stopApp();
  driver = await WebDriver.start(driverLog);
  await driver.newSession(binary, ["--automation"]);
  await waitFor(
    () =>
      driver.execute(
        `return document.querySelector('aside[data-lane="agent"]') !== null;`,
      ),
    30_000,
    "the workspace page",
  );
}

async function stopApp() {
  if (!driver) return;
  await driver.close();
  driver = null;
  try {
    await waitFor(
      () => processesOf(binary).length === 0,
      30_000,
      "the app to end",
    );
  } catch {
    console.log("# the app still ran 30 s after its session ended; killed");
    for (const pid of processesOf(binary)) process.kill(pid, "SIGKILL");
    await waitFor(
      () => processesOf(binary).length === 0,
      10_000,
      "the killed app to end",
    );
  }
}

/** The board as the user sees it: the card titles of each lane and any error line. */
const board = () =>
  driver.execute(`
    const lanes = {};
    for (const lane of ["agent", "self", "someone"]) {
      const aside = document.querySelector('aside[data-lane="' + lane + '"]');
      lanes[lane] = aside
        ? Array.from(aside.querySelectorAll(".todo-card[data-todo-id] input.todo-card__title"), (input) => input.value)
        : null;
    }
    const errors = Array.from(document.querySelectorAll('aside[data-lane] [role="alert"]'), (element) => element.textContent.trim())
      .filter((text) => text !== "");
    return { lanes, errors };`);

async function waitForBoard(expectedSelf, what) {
  let last;
  try {
    await waitFor(
      async () => {
        last = await board();
        return JSON.stringify(last.lanes.self) === JSON.stringify(expectedSelf);
      },
      30_000,
      what,
    );
  } catch (error) {
    throw new Error(`${error.message}; board: ${describe(last)}`);
  }
  if (last.errors.length > 0)
    throw new Error(
      `${what}: the board shows an error: ${describe(last.errors)}`,
    );
}

async function saveScreenshot(name) {
  await driver.executeAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 500)));`);
  writeFileSync(path.join(artifacts, name), await driver.screenshot());
}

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

let passed = 0;
let failed = 0;
for (const { name, body } of cases) {
  try {
    await body();
    passed++;
    console.log(`ok - ${name}`);
  } catch (error) {
    failed++;
    console.log(`not ok - ${name}: ${error.message}`);
    if (driver) {
      try {
        const page = await driver.execute(
          `return { at: location.href, text: document.body.innerText.slice(0, 300) };`,
        );
        console.log(`# page: ${describe(page)}`);
        await saveScreenshot(`failure-${passed + failed}.png`);
      } catch {
        // no page to picture
      }
    }
  }
}
try {
  await stopApp();
} catch (error) {
  console.log(`# the app did not end: ${error.message}`);
}
await backend?.stop();
driverLog.end();
backendLog.end();
console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
