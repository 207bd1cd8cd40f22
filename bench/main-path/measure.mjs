// Measures the main path of the desktop app over several runs (it measures;
// it is not a test): from the page receiving the final transcript
// ("velmora:speech-text" with isFinal) to the todo cards the extraction made
// being on the board, without the time the model server took to answer.
//
// Each run starts the app with the transcript fixture run
// (RUN_TRANSCRIPT_FIXTURE_TEST=1): the real speech worker plays the fixture
// to a local transcription server, its final transcript reaches the page,
// extract_todos asks a local chat-completion server, the drafts are stored in
// the local backend and rendered. In the page, performance.now() marks the
// final transcript event, a MutationObserver marks the moment the new cards
// are in the lane, and the next animation frame marks them as drawn. The chat
// server times its own work (request arrival to answer sent), which is taken
// out. Printed: each run and the median.
//
// Usage (inside an X display and D-Bus session; measure.sh provides them):
//   node measure.mjs --binary <program> --project-dir <dir> [--runs 5]

import path from "node:path";
import { Writable } from "node:stream";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

import {
  WebDriver,
  linkProjectFolders,
  processesOf,
  signInWithForm,
  startHttpServer,
  startLocalBackend,
  waitFor,
} from "../../test/e2e/webdriver.mjs";

const { values: options } = parseArgs({
  options: {
    binary: { type: "string" },
    "project-dir": { type: "string" },
    runs: { type: "string", default: "5" },
  },
});
if (!options.binary || !options["project-dir"]) throw new Error("--binary and --project-dir are required");
const binary = path.resolve(options.binary);
const runs = Number(options.runs);
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
linkProjectFolders(path.resolve(options["project-dir"]), repoRoot);

const ignore = new Writable({ write: (_chunk, _encoding, done) => done() });
const ms = (value) => `${value.toFixed(1)} ms`;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// ---- the local services ----

// Every run's drafts carry the run's number, so the page's cards of one run
// can be told from those loaded from earlier runs.
let run = 0;
const draftTitles = (n) => [`資料を作る ${n}`, `田中さんに電話する ${n}`];
const modelTimes = [];
const chat = await startHttpServer(async (request) => {
  const arrived = performance.now();
  if (request.method !== "POST" || request.url !== "/v1/chat/completions") return { status: 404, text: "not found" };
  const [first, second] = draftTitles(run);
  const todos = [
    { title: first, sourceText: first, dueHint: "明日まで", agentAssistScore: 90 },
    { title: second, sourceText: second, dueHint: null, agentAssistScore: 10 },
  ];
  const answer = { json: { choices: [{ message: { role: "assistant", content: JSON.stringify({ todos }) } }] } };
  modelTimes.push(performance.now() - arrived);
  return answer;
});
let transcriptions = 0;
const transcription = await startHttpServer(async () => {
  transcriptions += 1;
  // One final transcript per run: later utterances of the same run are silent.
  return { json: { text: transcriptions === 1 ? `明日までに資料を作る。田中さんに電話する。${run}` : "" } };
});
const backend = await startLocalBackend(repoRoot);

Object.assign(process.env, {
  CEREBRAS_API_KEY: "bench-model-key",
  CEREBRAS_API_BASE_URL: chat.url,
  VELMORA_TRANSCRIBE_BASE_URL: transcription.url,
  NO_PROXY: "*",
  no_proxy: "*",
});
for (const name of ["GOOGLE_APPLICATION_CREDENTIALS", "VELMORA_GOOGLE_SPEECH_ENDPOINT", "VELMORA_SPEECH_BACKEND"]) {
  delete process.env[name];
}

// ---- the app ----

let driver = null;
async function startApp(fixture) {
  if (fixture) process.env.RUN_TRANSCRIPT_FIXTURE_TEST = "1";
  else delete process.env.RUN_TRANSCRIPT_FIXTURE_TEST;
  driver = await WebDriver.start(ignore);
  await driver.newSession(binary, ["--automation"]);
  await waitFor(
    () => driver.execute(`return document.querySelector('aside[data-lane="self"]') !== null;`),
    30_000,
    "the board",
  );
}
async function stopApp() {
  await driver.close();
  driver = null;
  // Closing the session ends the program; if it lingers, end it: the next
  // start must not find it running.
  try {
    await waitFor(() => processesOf(binary).length === 0, 30_000, "the app to end");
  } catch {
    for (const pid of processesOf(binary)) process.kill(pid, "SIGKILL");
    await waitFor(() => processesOf(binary).length === 0, 10_000, "the killed app to end");
  }
}

// Installed as soon as the board is there; the fixture's final transcript
// comes seconds later (it plays at real-time pace).
const instrument = `
  const titles = arguments[0];
  const marks = (window.__mainPathBench = { final: null, inLane: null, drawn: null });
  window.addEventListener("velmora:speech-text", (event) => {
    if (event.detail && event.detail.isFinal === true && marks.final === null) marks.final = performance.now();
  }, { capture: true });
  const lane = () => document.querySelector('aside[data-lane="self"]');
  const shown = () => {
    const values = Array.from(lane().querySelectorAll(".todo-card[data-todo-id] input.todo-card__title"), (i) => i.value);
    return titles.every((title) => values.includes(title));
  };
  const observer = new MutationObserver(() => {
    if (marks.final === null || marks.inLane !== null || !shown()) return;
    marks.inLane = performance.now();
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => (marks.drawn = performance.now()), 0));
  });
  observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });`;

const user = { email: `bench-${Date.now()}@example.com`, password: "correct horse battery staple" };
await backend.signUp(user.email, user.password);
const results = [];
try {
  await startApp(false);
  await signInWithForm(driver, user.email, user.password);
  await stopApp();

  for (run = 1; run <= runs; run++) {
    transcriptions = 0;
    modelTimes.length = 0;
    await startApp(true);
    await driver.execute(instrument, [draftTitles(run)]);
    const marks = await waitFor(
      () => driver.execute("const m = window.__mainPathBench; return m.drawn !== null ? m : null;"),
      90_000,
      `run ${run}'s cards`,
    );
    await stopApp();
    if (modelTimes.length !== 1) throw new Error(`run ${run}: ${modelTimes.length} model requests`);
    const model = modelTimes[0];
    const result = {
      inLane: marks.inLane - marks.final - model,
      drawn: marks.drawn - marks.final - model,
      model,
    };
    results.push(result);
    console.log(
      `run ${run}: final transcript -> cards in the lane ${ms(result.inLane)}, drawn ${ms(result.drawn)} ` +
        `(model server's own ${ms(model)} taken out)`,
    );
  }
} finally {
  if (driver) await driver.close();
  await Promise.all([chat.close(), transcription.close(), backend.stop()]);
}

console.log(`\nmedian of ${results.length} runs:`);
console.log(`  final transcript -> cards in the lane: ${ms(median(results.map((r) => r.inLane)))}`);
console.log(
  `  final transcript -> cards drawn:       ${ms(median(results.map((r) => r.drawn)))}  (goal: under 150 ms)`,
);
