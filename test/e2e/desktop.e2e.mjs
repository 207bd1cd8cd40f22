// End-to-end tests of the desktop app: the real program, started by
// WebKitWebDriver with --automation, on the X display and D-Bus session that
// run.sh provides. Prints one line per case and "N passed, M failed".
//
// Usage: node desktop.e2e.mjs --binary <program> --project-dir <dir>
//                             --artifacts <dir> --close-window <tool>

import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { spawn } from "node:child_process";

import { decodePng, describe, distinctColours, processesOf, run, sleep, waitFor, waitForState } from "./webdriver.mjs";
import { endAppAtLast, launchApp, runCases, setUpSuite, voiceLogFromNow } from "./suite.mjs";

const { options, binary, projectDir, artifacts, driverLog } = setUpSuite({
  required: ["binary", "project-dir", "artifacts", "close-window"],
});
const voiceLog = voiceLogFromNow(projectDir);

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

// ---- the menu-bar icon, as a tray host sees it on D-Bus ----

const trayItemPath = "/org/ayatana/NotificationItem/velmora_menu";

async function gdbusCall(objectPath, method, ...args) {
  const answer = await run("gdbus", [
    "call",
    "--session",
    "--dest",
    "com.velmora.desktop",
    "--object-path",
    objectPath,
    "--method",
    method,
    "--",
    ...args,
  ]);
  if (answer.code !== 0) throw new Error(`gdbus ${method}: ${answer.stderr.trim()}`);
  return answer.stdout;
}

async function trayState() {
  const text = await gdbusCall(trayItemPath, "org.freedesktop.DBus.Properties.GetAll", "org.kde.StatusNotifierItem");
  const property = (name) => new RegExp(`'${name}': <'([^']*)'>`).exec(text)?.[1];
  return { title: property("Title"), icon: property("IconName") };
}

async function trayMenu() {
  const text = await gdbusCall(`${trayItemPath}/Menu`, "com.canonical.dbusmenu.GetLayout", "0", "-1", "['label']");
  return Array.from(text.matchAll(/<\((\d+), \{'label': <'([^']*)'>\}/g), (m) => ({ id: m[1], label: m[2] }));
}

async function clickMenuItem(label) {
  const item = (await trayMenu()).find((i) => i.label === label);
  if (!item) throw new Error(`no menu item ${label}`);
  await gdbusCall(`${trayItemPath}/Menu`, "com.canonical.dbusmenu.Event", item.id, "clicked", "<0>", "0");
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
  // An empty list is truthy: wait for a window, not for an answer.
  const windows = await waitForState(visibleWindows, (found) => found.length > 0, "a visible window", {
    timeoutMs: 20_000,
    label: "windows",
  });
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
  await voiceLog.waitForLine("e2e bridge call");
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

test("the page is a secure context served with a strict content policy; unknown paths give the page shell", async () => {
  const checks = await driver.executeAsync(`
    const done = arguments[arguments.length - 1];
    const microphoneReachable = window.isSecureContext && !!navigator.mediaDevices;
    Promise.all([fetch("/"), fetch("/no/such/page")])
      .then(async ([root, unknown]) => done({
        microphoneReachable,
        policy: root.headers.get("content-security-policy"),
        unknownStatus: unknown.status,
        sameShell: (await root.text()) === (await unknown.text()),
      }), (rejection) => done({ rejection: String(rejection) }));`);
  if (!checks.microphoneReachable) throw new Error("the page is no secure context with media devices");
  if (!/(^|; )script-src 'self'(;|$)/.test(checks.policy || "")) throw new Error(`policy: ${checks.policy}`);
  expectEqual([checks.unknownStatus, checks.sameShell], [200, true], "unknown path answer");
});

test("the policy blocks eval and outside addresses, and each violation reaches the voice log", async () => {
  // test/e2e/run.sh fails a run on any violation line outside these markers.
  await driver.execute(
    `window.__VELMORA_SHELL__.invoke("log_voice_event", { text: "Content security policy probe begins" });`,
  );
  await voiceLog.waitForLine("Content security policy probe begins");
  const evalBlocked = await driver.execute(`
    try { new Function("return 1")(); return false; } catch (e) { return e instanceof EvalError; }`);
  if (!evalBlocked) throw new Error("eval is allowed in the page");
  await driver.execute(`fetch("https://policy-probe.invalid/").catch(() => {});`);
  const violations = () => voiceLog.lines().filter((line) => line.startsWith("Content security policy violation: "));
  await waitFor(
    () =>
      violations().some((line) => line.startsWith("Content security policy violation: script-src blocked eval")) &&
      violations().some((line) =>
        line.startsWith("Content security policy violation: connect-src blocked https://policy-probe.invalid/"),
      ),
    10_000,
    "both violation lines in voice.log",
  );
  await driver.execute(
    `window.__VELMORA_SHELL__.invoke("log_voice_event", { text: "Content security policy probe ends" });`,
  );
  await voiceLog.waitForLine("Content security policy probe ends");
});

test("a frame of another origin inside the window cannot call the core", async () => {
  // A sandboxed frame has an origin of its own, yet WebKit gives every frame
  // of the view the bridge's message handler.
  await driver.execute(`
    const frame = document.createElement("iframe");
    frame.id = "other-origin";
    frame.setAttribute("sandbox", "allow-scripts");
    frame.srcdoc = "<p>another origin</p>";
    document.body.append(frame);`);
  try {
    const frame = await waitFor(
      async () =>
        (await driver.execute(`return document.getElementById("other-origin").contentDocument === null;`)) &&
        driver.findElement("#other-origin"),
      10_000,
      "the sandboxed frame",
    );
    await driver.switchToFrame(frame);
    const attempts = await driver.executeAsync(`
      const done = arguments[arguments.length - 1];
      const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmora;
      if (!channel) return done({ origin: window.origin, handler: false });
      const call = (text) => channel.postMessage(text).then((value) => ({ value }), (rejection) => ({ rejection: rejection instanceof Error ? rejection.message : String(rejection) }));
      Promise.all([
        call(JSON.stringify({ cmd: "log_voice_event", args: { text: "called from another origin" } })),
        call("0".repeat(32) + JSON.stringify({ cmd: "log_voice_event", args: { text: "called from another origin" } })),
      ]).then((answers) => done({ origin: window.origin, handler: true, answers }));`);
    await driver.switchToTopFrame();
    expectEqual(attempts.origin, "null", "the frame's origin");
    if (attempts.handler) {
      const refusal = "bridge refused for a frame outside the app: only the app's own pages may call the core";
      expectEqual(attempts.answers, [{ rejection: refusal }, { rejection: refusal }], "calls from the frame");
    }
    // The app's own page still calls the core.
    const own = await driver.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.__VELMORA_SHELL__.invoke("log_voice_event", { text: "called from the app" }).then(done, done);`);
    expectEqual(own, null, "a call from the app's page");
    await voiceLog.waitForLine("called from the app");
    if (voiceLog.lines().includes("called from another origin")) throw new Error("the other origin's call was run");
  } finally {
    await driver.switchToTopFrame().catch(() => {});
    await driver.execute(`document.getElementById("other-origin")?.remove();`);
  }
});

test("the menu-bar icon shows the idle picture and tooltip; set_transcript_status switches both", async () => {
  const setStatus = (status) =>
    driver.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__VELMORA_SHELL__.invoke("set_transcript_status", { status: arguments[0] })
         .then((value) => done({ value }), (rejection) => done({ rejection }));`,
      [status],
    );
  const pictureOf = async (expectedTitle) => {
    const state = await waitFor(
      async () => {
        const current = await trayState();
        return current.title === expectedTitle ? current : null;
      },
      10_000,
      `tooltip ${expectedTitle}`,
    );
    const picture = decodePng(readFileSync(state.icon));
    expectEqual([picture.width, picture.height], [18, 18], "picture size");
    return picture;
  };
  // The page sets the status too (its voice module starts without a
  // microphone here), so the test sets each status itself.
  expectEqual(await setStatus("idle"), { value: null }, "set_transcript_status idle");
  const idle = await pictureOf("Velmora Voice");
  expectEqual(idle.pixel(8, 8), [96, 118, 130, 230], "idle centre");
  expectEqual(idle.pixel(4, 4), [0, 0, 0, 0], "idle gap");
  expectEqual(idle.pixel(0, 0), [0, 0, 0, 0], "idle corner");

  expectEqual(await setStatus("error"), { value: null }, "set_transcript_status error");
  const error = await pictureOf("Velmora Voice - Error");
  expectEqual(error.pixel(8, 8), [255, 69, 58, 255], "error centre");
  expectEqual(error.pixel(4, 4), [255, 69, 58, 160], "error ring");
  expectEqual(await setStatus("idle"), { value: null }, "set_transcript_status idle again");
  await pictureOf("Velmora Voice");
});

test("Control+Space gives one voice-shortcut event and the log line", async () => {
  await driver.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__e2eShortcutEvents = 0;
    window.__VELMORA_SHELL__.listen("voice-shortcut", (payload) => {
      if (payload === true) window.__e2eShortcutEvents++;
    }).then(() => done(true));`);
  const pressedBefore = voiceLog.count("Voice shortcut pressed");
  const key = await run("xdotool", ["key", "ctrl+space"]);
  expectEqual(key.code, 0, "xdotool key exit code");
  await waitFor(async () => (await countShortcutEvents()) >= 1, 10_000, "the voice-shortcut event");
  await sleep(500);
  expectEqual(await countShortcutEvents(), 1, "voice-shortcut events");
  await voiceLog.waitForLine("Voice shortcut pressed", pressedBefore + 1);
});

// Another X client that holds a key combination, as velmora_e2e_hold_key plays it.
const holdKeyTool = path.join(path.dirname(path.resolve(options["close-window"])), "velmora_e2e_hold_key");
async function holdKey(combination) {
  const holder = spawn(holdKeyTool, [combination], { stdio: ["pipe", "pipe", "inherit"] });
  let output = "";
  holder.stdout.on("data", (data) => (output += data));
  await waitFor(() => output.includes("held") || holder.exitCode !== null, 10_000, `${combination} to be held`);
  if (!output.includes("held")) throw new Error(`could not hold ${combination}: ${output}`);
  return { release: () => holder.stdin.end() };
}
/** True when another client can grab the combination, that is nobody holds it. */
const isFree = async (combination) => (await run(holdKeyTool, ["--try", combination])).code === 0;

const setVoiceShortcut = (shortcut) =>
  driver.executeAsync(
    `const done = arguments[arguments.length - 1];
    window.__VELMORA_SHELL__.invoke("set_voice_shortcut", { shortcut: arguments[0] })
      .then((value) => done({ value }), (rejection) => done({ rejection: String(rejection) }));`,
    [shortcut],
  );

async function pressGivesOneEvent(keys) {
  const before = await countShortcutEvents();
  // Presses closer than 800 ms to the last accepted one are dropped.
  await sleep(900);
  expectEqual((await run("xdotool", ["key", keys])).code, 0, `xdotool key ${keys}`);
  await waitFor(async () => (await countShortcutEvents()) === before + 1, 10_000, `the event of ${keys}`);
}

test("a combination another program holds fails; the next choice registers and works, the old key is released", async () => {
  expectEqual(await isFree("ctrl+space"), false, "Control+Space held by the app at first");
  const holder = await holdKey("alt+space");
  try {
    const refused = await setVoiceShortcut("option-space");
    if (!refused.rejection?.startsWith("failed to register global shortcut: ")) {
      throw new Error(`option-space while another client holds it: ${describe(refused)}`);
    }
    expectEqual(await isFree("ctrl+space"), true, "Control+Space released after the failed choice");

    expectEqual(await setVoiceShortcut("command-space"), { value: "Command + Space" }, "the next choice");
    await pressGivesOneEvent("super+space");
    expectEqual(await setVoiceShortcut("control-space"), { value: "Control + Space" }, "and back");
    expectEqual(await isFree("super+space"), true, "Command+Space released");
    await pressGivesOneEvent("ctrl+space");
  } finally {
    holder.release();
    // Later cases use the default shortcut.
    await setVoiceShortcut("control-space");
  }
});

test("--toggle-listening in a second launch delivers the event to the running app", async () => {
  const before = await countShortcutEvents();
  const pressedBefore = voiceLog.count("Voice shortcut pressed");
  const launch = await run(binary, ["--toggle-listening"]);
  expectEqual(launch.code, 0, `second launch exit code (stderr: ${launch.stderr.trim()})`);
  await waitFor(async () => (await countShortcutEvents()) === before + 1, 10_000, "the voice-shortcut event");
  await voiceLog.waitForLine("Voice shortcut pressed", pressedBefore + 1);
  expectEqual(processesOf(binary).length, 1, "app processes");
});

test("a second launch logs its folder and arguments and leaves one process", async () => {
  const folder = mkdtempSync(path.join(tmpdir(), "velmora-e2e-cwd-"));
  try {
    const launch = await run(binary, [], { cwd: folder });
    expectEqual(launch.code, 0, `second launch exit code (stderr: ${launch.stderr.trim()})`);
    await voiceLog.waitForLine(
      `Secondary app launch ignored; focusing existing window. cwd=${folder} args=[${JSON.stringify(binary)}]`,
    );
    expectEqual(processesOf(binary).length, 1, "app processes");
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test("the menu lists its three items; Start/Stop Listening is not debounced", async () => {
  expectEqual(
    (await trayMenu()).map((item) => item.label),
    ["Start/Stop Listening", "Show Transcript", "Quit"],
    "menu items",
  );
  const before = await countShortcutEvents();
  await clickMenuItem("Start/Stop Listening");
  await clickMenuItem("Start/Stop Listening");
  await waitFor(async () => (await countShortcutEvents()) === before + 2, 10_000, "two voice-shortcut events");
});

test("pressing and moving on the page's drag region moves the window", async () => {
  // The page calls startDragging from its drag region when the button goes down.
  const region = await driver.execute(`
    const region = document.querySelector("[data-velmora-drag-region]");
    if (!region) return null;
    const box = region.getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };`);
  if (!region) throw new Error("the page has no drag region ([data-velmora-drag-region])");
  const { X, Y } = await geometry(windowId);
  const [x, y] = [Number(X) + region.x, Number(Y) + region.y];
  const pointer = async (...args) => expectEqual((await run("xdotool", args)).code, 0, `xdotool ${args.join(" ")}`);
  await pointer("mousemove", String(x), String(y));
  await pointer("mousedown", "1");
  try {
    await sleep(300);
    for (let step = 1; step <= 5; step++) {
      await pointer("mousemove", String(x + 20 * step), String(y + 10 * step));
      await sleep(50);
    }
  } finally {
    await pointer("mouseup", "1");
  }
  const moved = await waitFor(
    async () => {
      const now = await geometry(windowId);
      return now.X !== X || now.Y !== Y ? now : null;
    },
    5_000,
    "the window to move",
  );
  expectEqual([Number(moved.X) - Number(X), Number(moved.Y) - Number(Y)], [100, 50], "window moved by");
});

test("closing the window hides it and the app keeps running; Show Transcript and a second launch show it", async () => {
  const close = await run(options["close-window"], [windowId]);
  expectEqual(close.code, 0, `close request exit code (${close.stderr.trim()})`);
  await voiceLog.waitForLine("Transcript window close requested; hiding instead");
  await waitFor(async () => (await visibleWindows()).length === 0, 10_000, "the window to be hidden");
  expectEqual(processesOf(binary).length, 1, "app processes");

  await clickMenuItem("Show Transcript");
  await waitFor(async () => (await visibleWindows()).length === 1, 10_000, "Show Transcript to show the window");
  await run(options["close-window"], [windowId]);
  await waitFor(async () => (await visibleWindows()).length === 0, 10_000, "the window to be hidden again");

  const launch = await run(binary, []);
  expectEqual(launch.code, 0, "second launch exit code");
  await waitFor(async () => (await visibleWindows()).length === 1, 10_000, "the window to be shown again");
  writeFileSync(path.join(artifacts, "window-shown-again.png"), await driver.screenshot());
});

// Runs after the WebDriver session has ended: the app started as a user
// starts it, ended through the menu.
const afterSession = [];
afterSession.push({
  name: "a normal start runs without automation, and Quit ends the app with exit code 0",
  body: async () => {
    await waitFor(() => processesOf(binary).length === 0, 10_000, "the WebDriver session's app to end");
    const app = spawn(binary, [], { stdio: ["ignore", "pipe", "pipe"] });
    let stderr = "";
    app.stderr.on("data", (chunk) => (stderr += chunk));
    app.stdout.resume();
    const exited = new Promise((resolve) => app.once("exit", (code, signal) => resolve({ code, signal })));
    try {
      await waitFor(async () => (await visibleWindows()).length === 1, 30_000, "the window");
      await waitFor(async () => (await trayMenu()).length === 3, 10_000, "the menu");
      await clickMenuItem("Quit");
      const end = await Promise.race([exited, sleep(15_000).then(() => null)]);
      if (!end) throw new Error("the app still runs after Quit");
      expectEqual(end, { code: 0, signal: null }, `exit (stderr: ${stderr.slice(-2000)})`);
      if (stderr.includes("Sanitizer")) throw new Error(`sanitizer report: ${stderr.slice(-4000)}`);
    } finally {
      if (app.exitCode === null && app.signalCode === null) app.kill("SIGTERM");
      writeFileSync(path.join(artifacts, "quit-run.stderr.txt"), stderr);
    }
  },
});

// ---- run ----

let passed = 0;
let failed = 0;
try {
  driver = await launchApp(binary, driverLog);
} catch (error) {
  console.log(`not ok - start the app through WebKitWebDriver: ${error.message}`);
  failed = cases.length;
}
if (driver && driver.session) ({ passed, failed } = await runCases(cases));
await endAppAtLast(driver, binary);
const afterwards = await runCases(afterSession);
passed += afterwards.passed;
failed += afterwards.failed;
driverLog.end();
voiceLog.save(artifacts);
console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
