// End-to-end tests of the desktop app: the real program, started by
// WebKitWebDriver with --automation, on the X display and D-Bus session that
// run.sh provides. Prints one line per case and "N passed, M failed".
//
// Usage: node desktop.e2e.mjs --binary <program> --project-dir <dir>
//                             --artifacts <dir> --close-window <tool>

import {
  createWriteStream,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";

import { WebDriver, describe, distinctColours, processesOf, run, sleep, waitFor } from "./webdriver.mjs";

const { values: options } = parseArgs({
  options: {
    binary: { type: "string" },
    "project-dir": { type: "string" },
    artifacts: { type: "string" },
    "close-window": { type: "string" },
  },
});
for (const key of ["binary", "project-dir", "artifacts", "close-window"]) {
  if (!options[key]) throw new Error(`--${key} is required`);
}
const binary = path.resolve(options.binary);
const artifacts = path.resolve(options.artifacts);
const voiceLogFile = path.join(path.resolve(options["project-dir"]), "voice.log");
mkdirSync(artifacts, { recursive: true });

// ---- the voice log: only what this run appended ----

const logStart = existsSync(voiceLogFile) ? statSync(voiceLogFile).size : 0;
function voiceLogLines() {
  if (!existsSync(voiceLogFile)) return [];
  return readFileSync(voiceLogFile).subarray(logStart).toString("utf8").split("\n").filter(Boolean);
}
const countLines = (line) => voiceLogLines().filter((l) => l === line).length;
const waitForLogLine = (line, count = 1) =>
  waitFor(() => countLines(line) >= count, 10_000, `"${line}" in voice.log (${count}x)`);

// ---- the window, as X11 sees it ----

async function visibleWindows() {
  const found = await run("xdotool", ["search", "--onlyvisible", "--classname", path.basename(binary)]);
  return found.stdout.split("\n").filter(Boolean);
}

async function geometry(windowId) {
  const found = await run("xdotool", ["getwindowgeometry", "--shell", windowId]);
  return Object.fromEntries(
    found.stdout
      .split("\n")
      .filter(Boolean)
      .map((l) => l.split("=")),
  );
}

// ---- cases ----

const cases = [];
const test = (name, body) => cases.push({ name, body });
// WebDriver hands objects back with their keys in its own order.
const canonical = (value) =>
  JSON.stringify(value, (_key, v) =>
    v && typeof v === "object" && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).sort()) : v,
  );
const expectEqual = (actual, expected, what) => {
  if (canonical(actual) !== canonical(expected)) {
    throw new Error(`${what}: expected ${describe(expected)}, got ${describe(actual)}`);
  }
};

let driver;
let windowId;

// Counts "voice-shortcut" events in the page through the bridge.
const countShortcutEvents = () => driver.execute("return window.__e2eShortcutEvents;");

test("the window appears with its size and position, and shows the page", async () => {
  const windows = await waitFor(visibleWindows, 20_000, "a visible window");
  expectEqual(windows.length, 1, "visible windows");
  windowId = windows[0];
  const { WIDTH, HEIGHT, X, Y } = await geometry(windowId);
  expectEqual([WIDTH, HEIGHT, X, Y], ["1180", "760", "120", "120"], "window geometry");

  const location = await driver.execute("return location.href;");
  expectEqual(location, "velmora://app/", "page address");
  // The first paint follows the page's start by a moment: look until it shows.
  let shot;
  let picture = { width: 0, height: 0, colours: 0 };
  try {
    await waitFor(
      async () => {
        shot = await driver.screenshot();
        picture = distinctColours(shot);
        return picture.colours >= 16;
      },
      20_000,
      "a drawn page",
    );
  } finally {
    if (shot) writeFileSync(path.join(artifacts, "window.png"), shot);
  }
  expectEqual([picture.width, picture.height], [1180, 760], "screenshot size");
});

test("the bridge marks the page and carries a command call and its answer", async () => {
  const marker = await driver.execute(
    "return [window.__VELMORA_DESKTOP__, window.__VELMORA_SHELL__.metadata.currentWindow.label];",
  );
  expectEqual(marker, [true, "transcript"], "bridge marker and window label");
  const answer = await driver.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__VELMORA_SHELL__.invoke("log_voice_event", { text: "e2e bridge call" })
      .then((value) => done({ value }), (rejection) => done({ rejection }));`);
  expectEqual(answer, { value: null }, "log_voice_event answer");
  await waitForLogLine("e2e bridge call");
});

test("invalid calls reject with the core's error string", async () => {
  const calls = [
    ["log_voice_event", {}, "command log_voice_event missing required key text"],
    [
      "log_voice_event",
      { text: 5 },
      "invalid args `text` for command `log_voice_event`: invalid type: integer `5`, expected a string",
    ],
    ["no_such_command", {}, "command no_such_command not found"],
    ["set_transcript_status", { status: "Listening" }, "unsupported transcript status: Listening"],
  ];
  for (const [command, args, expected] of calls) {
    const answer = await driver.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__VELMORA_SHELL__.invoke(arguments[0], arguments[1])
         .then((value) => done({ value }), (rejection) => done({ rejection, type: typeof rejection }));`,
      [command, args],
    );
    expectEqual(answer, { rejection: expected, type: "string" }, `${command} ${JSON.stringify(args)}`);
  }
});

test("the page is served with a strict content policy; unknown paths give the page shell", async () => {
  const checks = await driver.executeAsync(`
    const done = arguments[arguments.length - 1];
    let evalBlocked = false;
    try { new Function("return 1")(); } catch (e) { evalBlocked = e instanceof EvalError; }
    Promise.all([fetch("/"), fetch("/no/such/page")])
      .then(async ([root, unknown]) => done({
        evalBlocked,
        policy: root.headers.get("content-security-policy"),
        unknownStatus: unknown.status,
        sameShell: (await root.text()) === (await unknown.text()),
      }), (rejection) => done({ rejection: String(rejection) }));`);
  if (!checks.evalBlocked) throw new Error("eval is allowed in the page");
  if (!/(^|; )script-src 'self'(;|$)/.test(checks.policy || "")) throw new Error(`policy: ${checks.policy}`);
  expectEqual([checks.unknownStatus, checks.sameShell], [200, true], "unknown path answer");
});

test("Control+Space gives one voice-shortcut event and the log line", async () => {
  await driver.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__e2eShortcutEvents = 0;
    window.__VELMORA_SHELL__.listen("voice-shortcut", (payload) => {
      if (payload === true) window.__e2eShortcutEvents++;
    }).then(() => done(true));`);
  const pressedBefore = countLines("Voice shortcut pressed");
  const key = await run("xdotool", ["key", "ctrl+space"]);
  expectEqual(key.code, 0, "xdotool key exit code");
  await waitFor(async () => (await countShortcutEvents()) >= 1, 10_000, "the voice-shortcut event");
  await sleep(500);
  expectEqual(await countShortcutEvents(), 1, "voice-shortcut events");
  await waitForLogLine("Voice shortcut pressed", pressedBefore + 1);
});

test("--toggle-listening in a second launch delivers the event to the running app", async () => {
  const before = await countShortcutEvents();
  const pressedBefore = countLines("Voice shortcut pressed");
  const launch = await run(binary, ["--toggle-listening"]);
  expectEqual(launch.code, 0, `second launch exit code (stderr: ${launch.stderr.trim()})`);
  await waitFor(async () => (await countShortcutEvents()) === before + 1, 10_000, "the voice-shortcut event");
  await waitForLogLine("Voice shortcut pressed", pressedBefore + 1);
  expectEqual(processesOf(binary).length, 1, "app processes");
});

test("a second launch logs its folder and arguments and leaves one process", async () => {
  const folder = mkdtempSync(path.join(tmpdir(), "velmora-e2e-cwd-"));
  try {
    const launch = await run(binary, [], { cwd: folder });
    expectEqual(launch.code, 0, `second launch exit code (stderr: ${launch.stderr.trim()})`);
    await waitForLogLine(
      `Secondary app launch ignored; focusing existing window. cwd=${folder} args=[${JSON.stringify(binary)}]`,
    );
    expectEqual(processesOf(binary).length, 1, "app processes");
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test("closing the window hides it and the app keeps running; a second launch shows it again", async () => {
  const close = await run(options["close-window"], [windowId]);
  expectEqual(close.code, 0, `close request exit code (${close.stderr.trim()})`);
  await waitForLogLine("Transcript window close requested; hiding instead");
  await waitFor(async () => (await visibleWindows()).length === 0, 10_000, "the window to be hidden");
  expectEqual(processesOf(binary).length, 1, "app processes");

  const launch = await run(binary, []);
  expectEqual(launch.code, 0, "second launch exit code");
  await waitFor(async () => (await visibleWindows()).length === 1, 10_000, "the window to be shown again");
  writeFileSync(path.join(artifacts, "window-shown-again.png"), await driver.screenshot());
});

// ---- run ----

const driverLog = createWriteStream(path.join(artifacts, "webkitwebdriver.log"));
let passed = 0;
let failed = 0;
try {
  driver = await WebDriver.start(driverLog);
  await driver.newSession(binary, ["--automation"]);
} catch (error) {
  console.log(`not ok - start the app through WebKitWebDriver: ${error.message}`);
  failed = cases.length;
}
if (driver && driver.session) {
  for (const { name, body } of cases) {
    try {
      await body();
      passed++;
      console.log(`ok - ${name}`);
    } catch (error) {
      failed++;
      console.log(`not ok - ${name}: ${error.message}`);
    }
  }
}
if (driver) await driver.close();
driverLog.end();
writeFileSync(path.join(artifacts, "voice.log"), voiceLogLines().join("\n") + "\n");
console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
