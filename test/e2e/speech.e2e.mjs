// End-to-end tests of listening: the real program under WebDriver, capturing
// from WebKit's mock microphone (--automation turns it on), with the speech
// worker posting to a fake OpenAI-compatible transcription server that this
// suite runs on 127.0.0.1. Prints one line per case and "N passed, M failed".
//
// Usage: node speech.e2e.mjs --binary <program> --project-dir <dir>
//                            --artifacts <dir> --close-window <tool>

import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";

import { describe, processesOf, run, sleep, waitFor } from "./webdriver.mjs";
import { endApp, launchApp, setUpSuite, voiceLogFromNow } from "./suite.mjs";

const { binary, projectDir, artifacts, driverLog } = setUpSuite();

const spokenText = "明日までに資料を作る";

// ---- the fake transcription server ----

const requests = [];
const server = http.createServer((request, response) => {
  const body = [];
  request.on("data", (chunk) => body.push(chunk));
  request.on("end", () => {
    const bytes = Buffer.concat(body);
    requests.push({
      method: request.method,
      url: request.url,
      contentType: request.headers["content-type"] || "",
      language: /name="language"\r\n\r\n([^\r]*)\r\n/.exec(bytes.toString("latin1"))?.[1],
      wav: bytes.includes("RIFF") && bytes.includes("WAVE"),
    });
    if (request.method === "POST" && request.url === "/v1/audio/transcriptions") {
      response.writeHead(200, { "content-type": "application/json" });
      response.end(JSON.stringify({ text: spokenText }));
    } else {
      response.writeHead(404, { "content-type": "application/json" });
      response.end(JSON.stringify({ error: { message: "not found" } }));
    }
  });
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));

// The app inherits WebKitWebDriver's environment, which is this process's.
process.env.VELMORA_TRANSCRIBE_BASE_URL = `http://127.0.0.1:${server.address().port}`;
for (const name of [
  "GOOGLE_APPLICATION_CREDENTIALS",
  "VELMORA_GOOGLE_SPEECH_ENDPOINT",
  "VELMORA_SPEECH_BACKEND",
  "VELMORA_TRANSCRIBE_API_KEY",
  "RUN_TRANSCRIPT_FIXTURE_TEST",
]) {
  delete process.env[name];
}

// Only what this run appends to the voice log counts.
const voiceLog = voiceLogFromNow(projectDir);

// ---- the menu-bar icon's tooltip, as a tray host sees it on D-Bus ----

async function trayTitle() {
  const answer = await run("gdbus", [
    "call",
    "--session",
    "--dest",
    "com.velmora.desktop",
    "--object-path",
    "/org/ayatana/NotificationItem/velmora_menu",
    "--method",
    "org.freedesktop.DBus.Properties.Get",
    "--",
    "org.kde.StatusNotifierItem",
    "Title",
  ]);
  if (answer.code !== 0) throw new Error(`gdbus: ${answer.stderr.trim()}`);
  return /<'([^']*)'>/.exec(answer.stdout)?.[1];
}
async function waitForTrayTitle(title) {
  let last;
  try {
    await waitFor(async () => (last = await trayTitle()) === title, 20_000, `menu-bar tooltip "${title}"`);
  } catch (error) {
    throw new Error(`${error.message}; the tooltip reads ${describe(last)}`);
  }
}

// ---- the app's speech worker, as the process table shows it ----

function statOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return { state: fields[0], parent: Number(fields[1]) };
}

/** The app's child processes: their ids, states and command lines. */
function childrenOf(parent) {
  const children = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const { state, parent: ppid } = statOf(entry);
      if (ppid !== parent) continue;
      const command = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0").join(" ").trim();
      children.push({ pid: Number(entry), state, command });
    } catch {
      // gone meanwhile
    }
  }
  return children;
}
const workersOf = (app) => childrenOf(app).filter((c) => c.state === "Z" || c.command.includes("speech-streaming-worker"));

// ---- cases ----

const expectEqual = (actual, expected, what) => {
  if (describe(actual) !== describe(expected)) {
    throw new Error(`${what}: expected ${describe(expected)}, got ${describe(actual)}`);
  }
};

let driver;
let appPid;

// Starts the app through WebDriver with `env` added to the environment and
// waits until its page has set up the voice module.
async function startApp(env) {
  Object.assign(process.env, env);
  const before = voiceLog.count("Transcript window initialized");
  driver = await launchApp(binary, driverLog);
  for (const name of Object.keys(env)) delete process.env[name];
  [appPid] = await waitFor(() => processesOf(binary), 10_000, "the app process");
  await voiceLog.waitForLine("Transcript window initialized", before + 1);
}

async function stopApp() {
  await endApp(driver, binary);
  driver = undefined;
}

// Collects the page's "velmora:speech-text" events in a global.
const collectSpeechText = () =>
  driver.execute(`
    window.__e2eSpeechText = [];
    window.addEventListener("velmora:speech-text", (event) => window.__e2eSpeechText.push(event.detail));
    return true;`);
const speechTexts = () => driver.execute("return window.__e2eSpeechText;");
const waitForFinalText = (timeoutMs) =>
  waitFor(
    async () => (await speechTexts()).some((d) => d.text === spokenText && d.isFinal === true),
    timeoutMs,
    `a final "velmora:speech-text" event with "${spokenText}"`,
  );

let firstPressAt = 0;

const liveCases = [
  {
    name: "Control+Space starts listening: the worker starts, audio chunks reach it, the icon shows listening",
    body: async () => {
      await collectSpeechText();
      const key = await run("xdotool", ["key", "ctrl+space"]);
      firstPressAt = Date.now();
      expectEqual(key.code, 0, "xdotool key exit code");
      await voiceLog.waitForLine("Speech audio chunks sent: 1");
      await waitForTrayTitle("Velmora Voice - Listening");
      await voiceLog.waitForLine("Speech worker event: ready");
      const workers = workersOf(appPid);
      expectEqual(workers.length, 1, `speech workers of the app (${describe(workers)})`);
      // The worker counts what it gets: the mock microphone's audio arrives.
      await voiceLog.waitForLine("Speech worker event: audioStats");
    },
  },
  {
    name: "the mock microphone's sound passes the voice gate, goes to the server and comes back as velmora:speech-text",
    body: async () => {
      // The mock microphone hums without a pause, so the gate cuts its
      // utterance at the longest length it takes (30 s) and posts it then.
      await waitForFinalText(60_000);
      const posts = requests.filter((r) => r.url === "/v1/audio/transcriptions");
      if (posts.length === 0) throw new Error(`no transcription request (requests: ${describe(requests)})`);
      expectEqual(
        [posts[0].method, posts[0].contentType.startsWith("multipart/form-data"), posts[0].language, posts[0].wav],
        ["POST", true, "ja", true],
        "the transcription request",
      );
      await voiceLog.waitForLine(`Speech worker event: transcript: ${spokenText}`);
      await voiceLog.waitForLine(`Transcript window received final: ${spokenText}`);
    },
  },
  {
    name:
      "a second press stops listening: what was said since the last pause still arrives, the icon goes idle and the worker is reaped",
    body: async () => {
      // Speech since the last cut that the worker has not yet sent anywhere:
      // the service answers for it only after the stop line.
      await sleep(Math.max(0, firstPressAt + 900 - Date.now(), 1000));
      const finals = async () => (await speechTexts()).filter((d) => d.text === spokenText && d.isFinal === true).length;
      const finalsBefore = await finals();
      const postsBefore = requests.filter((r) => r.url === "/v1/audio/transcriptions").length;
      const key = await run("xdotool", ["key", "ctrl+space"]);
      expectEqual(key.code, 0, "xdotool key exit code");
      await waitForTrayTitle("Velmora Voice");
      await waitFor(async () => (await finals()) > finalsBefore, 20_000, "the final transcript of the last words");
      expectEqual(
        requests.filter((r) => r.url === "/v1/audio/transcriptions").length,
        postsBefore + 1,
        "transcription requests after the stop",
      );
      await voiceLog.waitForLine("Speech worker event: ended");
      await waitFor(() => workersOf(appPid).length === 0, 10_000, "no speech worker (nor its zombie) under the app");
      // No more chunks go out once stopped.
      const sent = voiceLog.lines().filter((l) => l.startsWith("Speech audio chunks sent: ")).length;
      await sleep(1500);
      expectEqual(
        voiceLog.lines().filter((l) => l.startsWith("Speech audio chunks sent: ")).length,
        sent,
        "chunk log lines after the stop",
      );
    },
  },
];

const fixtureCases = [
  {
    name: "RUN_TRANSCRIPT_FIXTURE_TEST=1 plays the fixture through the worker; its events reach the page",
    body: async () => {
      const requestsBefore = requests.length;
      const receivedBefore = voiceLog.count(`Transcript window received final: ${spokenText}`);
      await startApp({ RUN_TRANSCRIPT_FIXTURE_TEST: "1" });
      await collectSpeechText();
      await driver.executeAsync(`
        const done = arguments[arguments.length - 1];
        window.__e2eSpeechEvents = [];
        window.__VELMORA_SHELL__.listen("speech-transcript", (payload) => window.__e2eSpeechEvents.push(payload))
          .then(() => done(true));`);
      await voiceLog.waitForLine("Transcript fixture test worker exited", 1, 60_000);
      const started = voiceLog.lines().find((l) => l.startsWith("Transcript fixture test started: "));
      if (!/test\/fixtures\/sample-ja-16k-mono\.wav \(\d+ audio bytes\)$/.test(started || "")) {
        throw new Error(`fixture start line: ${started}`);
      }
      await waitForFinalText(10_000);
      const events = await driver.execute("return window.__e2eSpeechEvents;");
      const finals = events.filter((e) => e.eventType === "transcript" && e.isFinal === true);
      if (!finals.some((e) => e.text === spokenText)) {
        throw new Error(`no final transcript among the page's speech events: ${describe(events)}`);
      }
      if (!events.some((e) => e.eventType === "ended")) throw new Error(`no "ended" event: ${describe(events)}`);
      await voiceLog.waitForLine(`Transcript window received final: ${spokenText}`, receivedBefore + 1);
      const posts = requests.slice(requestsBefore).filter((r) => r.url === "/v1/audio/transcriptions");
      expectEqual(posts.length >= 1 && posts.every((r) => r.language === "ja" && r.wav), true, "fixture posts");
    },
  },
];

// ---- run ----

let passed = 0;
let failed = 0;
const report = (name, error) => {
  if (error) {
    failed++;
    console.log(`not ok - ${name}: ${error.message}`);
  } else {
    passed++;
    console.log(`ok - ${name}`);
  }
};
async function runCase({ name, body }) {
  try {
    await body();
    report(name);
  } catch (error) {
    report(name, error);
    try {
      if (driver?.session) writeFileSync(path.join(artifacts, `failed-${passed + failed}.png`), await driver.screenshot());
    } catch {
      // no picture
    }
  }
}

try {
  await startApp({});
  for (const entry of liveCases) await runCase(entry);
} catch (error) {
  report("start the app through WebKitWebDriver", error);
}
try {
  await stopApp();
  for (const entry of fixtureCases) await runCase(entry);
} catch (error) {
  report("restart the app for the fixture run", error);
}
try {
  await stopApp();
} catch (error) {
  report("end the app", error);
}
await new Promise((resolve) => driverLog.end(resolve));
// The app's stderr is in the driver's log: the sanitizer build reports there.
const appOutput = readFileSync(path.join(artifacts, "webkitwebdriver.log"), "utf8");
report(
  "the app reports no sanitizer errors",
  /Sanitizer|runtime error:/.test(appOutput) ? new Error("see webkitwebdriver.log") : undefined,
);
server.closeAllConnections();
server.close();
voiceLog.save(artifacts);
writeFileSync(path.join(artifacts, "transcription-requests.json"), JSON.stringify(requests, null, 2) + "\n");
console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
