// What every end-to-end suite of the real app shares: the options run.sh
// passes it, the part of the voice log its run appends, starting and ending
// the app under WebDriver, and running its cases.

import { createWriteStream, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

import { WebDriver, linkProjectFolders, processesOf, waitFor } from "./webdriver.mjs";

/**
 * Reads the options run.sh gives every suite (`required` names the ones this
 * suite cannot do without), makes the artifacts folder and links the project
 * folder's run-time files. The WebKitWebDriver log goes to the artifacts.
 */
export function setUpSuite({ required = ["binary", "project-dir", "artifacts"] } = {}) {
  const { values: options } = parseArgs({
    options: {
      binary: { type: "string" },
      "project-dir": { type: "string" },
      artifacts: { type: "string" },
      "close-window": { type: "string" },
    },
  });
  for (const key of required) {
    if (!options[key]) throw new Error(`--${key} is required`);
  }
  const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
  const projectDir = path.resolve(options["project-dir"]);
  const artifacts = path.resolve(options.artifacts);
  mkdirSync(artifacts, { recursive: true });
  // The program runs its workers and reads fixtures from its project folder.
  linkProjectFolders(projectDir, repoRoot);
  return {
    options,
    repoRoot,
    binary: path.resolve(options.binary),
    projectDir,
    artifacts,
    driverLog: createWriteStream(path.join(artifacts, "webkitwebdriver.log")),
  };
}

/** The voice log of the project folder, as far as this run appended to it from now on. */
export function voiceLogFromNow(projectDir) {
  const file = path.join(projectDir, "voice.log");
  const start = existsSync(file) ? statSync(file).size : 0;
  const text = () => (existsSync(file) ? readFileSync(file).subarray(start).toString("utf8") : "");
  const lines = () => text().split("\n").filter(Boolean);
  const count = (line) => lines().filter((l) => l === line).length;
  return {
    text,
    lines,
    count,
    /** Waits until `line` stands in this run's part at least `times` times. */
    waitForLine: (line, times = 1, timeoutMs = 20_000) =>
      waitFor(() => count(line) >= times, timeoutMs, `"${line}" in voice.log (${times}x)`),
    /** Keeps this run's part beside the other artifacts. */
    save: (artifacts) => writeFileSync(path.join(artifacts, "voice.log"), lines().join("\n") + "\n"),
  };
}

/** Waits until the page shows an element matching `selector`. */
export function waitForElement(driver, selector, what, timeoutMs = 30_000) {
  return waitFor(() => driver.execute(`return document.querySelector(arguments[0]) !== null;`, [selector]), timeoutMs, what);
}

/**
 * Starts the app in a new WebDriver session and, given `ready` (a CSS
 * selector), waits until its page shows that element. Resolves with the driver.
 */
export async function launchApp(binary, driverLog, { ready, what = "the workspace page" } = {}) {
  const driver = await WebDriver.start(driverLog);
  await driver.newSession(binary, ["--automation"]);
  if (ready) await waitForElement(driver, ready, what);
  return driver;
}

/**
 * Ends the app's session and waits until none of its processes runs. Closing
 * the session normally ends the program; when the driver leaves it running,
 * it gets SIGTERM, the way a desktop session ends it (the page saves, the app
 * quits, the sanitizer build checks for leaks on the way out), and SIGKILL if
 * it still runs 30 s later. The next start must not find it running: a second
 * launch only shows the first.
 */
export async function endApp(driver, binary) {
  if (!driver) return;
  await driver.close();
  const ended = (timeoutMs) =>
    waitFor(() => processesOf(binary).length === 0, timeoutMs, "the app to end").then(
      () => true,
      () => false,
    );
  if (await ended(5_000)) return;
  console.log(`# the app still ran after its session ended (${driver.closeError ?? "closed"}); sent SIGTERM`);
  signalAll(binary, "SIGTERM");
  if (await ended(30_000)) return;
  console.log("# the app still ran 30 s after SIGTERM; killed");
  signalAll(binary, "SIGKILL");
  await waitFor(() => processesOf(binary).length === 0, 10_000, "the killed app to end");
}

function signalAll(binary, signal) {
  for (const pid of processesOf(binary)) {
    try {
      process.kill(pid, signal);
    } catch {
      // it ended in between
    }
  }
}

/** Ends the app after the last case: a failure to end is noted, not thrown, so the counts still print. */
export async function endAppAtLast(driver, binary) {
  try {
    await endApp(driver, binary);
  } catch (error) {
    console.log(`# the app did not end: ${error.message}`);
  }
}

/** Notes where the page was and the start of its text, and saves its picture as `file` (after a failed case). */
export async function notePage(driver, file) {
  const page = await driver.execute(
    `return { at: location.href, prompt: !!document.querySelector("#todoInput"), text: document.body.innerText.slice(0, 400) };`,
  );
  console.log(`# page: ${JSON.stringify(page)}`);
  await savePageScreenshot(driver, file);
}

/** Saves a picture of the page once it has drawn its latest state (WebDriver pictures what was last drawn). */
export async function savePageScreenshot(driver, file) {
  await driver.executeAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 500)));`);
  writeFileSync(file, await driver.screenshot());
}

/**
 * The board as the user sees it: the card titles of each lane, top to bottom
 * (null for a lane that is not there), and the lanes' error lines.
 */
export function readBoard(driver) {
  return driver.execute(`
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
}

/**
 * Opens a workspace tab from the rail and waits until its view shows. A board
 * load that ends with no todo chosen sends the rail back to the board and
 * closes a tab opened this way, and the page's loads after a sign-in may end
 * after the click; so the tab is chosen again whenever the rail is back on the
 * board, until the view is there.
 */
export function openRailTab(driver, label, viewSelector, what, timeoutMs = 60_000) {
  return waitFor(
    () =>
      driver.execute(
        `const [label, viewSelector] = arguments;
         if (document.querySelector(viewSelector)?.offsetParent != null) return true;
         const rail = document.querySelector('nav[aria-label="Workspace navigation"]');
         const button = rail?.querySelector('button[aria-label="' + label + '"]');
         if (button && button.getAttribute("aria-current") !== "true") button.click();
         return false;`,
        [label, viewSelector],
      ),
    timeoutMs,
    what,
  );
}

/**
 * Runs the cases in order, printing "ok - name" or "not ok - name: why";
 * after a failure `onFailure(number)` may record what the page showed (its
 * own errors are ignored). Resolves with the counts.
 */
export async function runCases(cases, onFailure = async () => {}) {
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
      try {
        await onFailure(passed + failed);
      } catch {
        // no page to picture
      }
    }
  }
  return { passed, failed };
}
