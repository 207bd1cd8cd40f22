// The main path end to end, in the real program: a user signs in, speech
// becomes final text in the prompt card, extract_todos turns it into todos,
// and they appear on the board, are stored in the backend and come back after
// a restart. Typed todos and the transfer buttons ride along.
//
// Everything runs on this machine: the local backend (in memory, on the port
// the tested UI is built for), a chat-completion server that answers with two
// drafts, and a transcription server that answers with fixed text. The speech
// comes from the start-up fixture run (RUN_TRANSCRIPT_FIXTURE_TEST=1), which
// plays test/fixtures/sample-ja-16k-mono.wav through the real speech worker.
//
// Usage: node main-path.e2e.mjs --binary <program> --project-dir <dir>
//                               --artifacts <dir> --close-window <tool>

import { createWriteStream } from "node:fs";
import path from "node:path";

import {
  KEYS,
  WEB_ELEMENT,
  describe,
  findElementByText,
  signInWithForm,
  startHttpServer,
  startLocalBackend,
  waitFor,
  waitForState,
} from "./webdriver.mjs";
import {
  endApp,
  endAppAtLast,
  launchApp,
  notePage,
  readBoard,
  runCases,
  savePageScreenshot,
  setUpSuite,
  voiceLogFromNow,
} from "./suite.mjs";

const { repoRoot, binary, projectDir, artifacts, driverLog } = setUpSuite();
const voiceLog = voiceLogFromNow(projectDir);

// ---- the fake services ----

// What the transcription server hears in the fixture, and what the model
// makes of it: two drafts, the first one a job the assistant can help with.
const TRANSCRIPT = "明日までに資料を作る。田中さんに電話する。";
const DRAFTS = [
  { title: "資料を作る", sourceText: "明日までに資料を作る", dueHint: "明日まで", agentAssistScore: 90 },
  { title: "田中さんに電話する", sourceText: "田中さんに電話する", dueHint: null, agentAssistScore: 10 },
];
const DRAFT_TITLES = DRAFTS.map((draft) => draft.title);
const TYPED_TITLES = ["Send the weekly report", "Book the meeting room"];

const chatRequests = [];
const chat = await startHttpServer(async (request, body) => {
  if (request.method !== "POST" || request.url !== "/v1/chat/completions") return { status: 404, text: "not found" };
  chatRequests.push({ authorization: request.headers.authorization, body: body.toString("utf8") });
  const content = JSON.stringify({ todos: DRAFTS });
  return { json: { choices: [{ message: { role: "assistant", content } }] } };
});

// The worker posts one request per utterance it hears; only the first one
// carries the text, so the card gets exactly one final transcript.
let transcriptionRequests = 0;
const transcription = await startHttpServer(async (request) => {
  if (request.method !== "POST" || request.url !== "/v1/audio/transcriptions") {
    return { status: 404, text: "not found" };
  }
  transcriptionRequests += 1;
  return { json: { text: transcriptionRequests === 1 ? TRANSCRIPT : "" } };
});

const backendLog = createWriteStream(path.join(artifacts, "backend.log"));
const backend = await startLocalBackend(repoRoot, { logStream: backendLog });

// The app (and its speech worker) inherit this environment through WebKitWebDriver.
Object.assign(process.env, {
  CEREBRAS_API_KEY: "e2e-model-key",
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

async function startApp({ fixture }) {
  await stopApp();
  if (fixture) process.env.RUN_TRANSCRIPT_FIXTURE_TEST = "1";
  else delete process.env.RUN_TRANSCRIPT_FIXTURE_TEST;
  driver = await launchApp(binary, driverLog, { ready: 'aside[data-lane="agent"]' });
}

async function stopApp() {
  const running = driver;
  driver = null;
  await endApp(running, binary);
}

// ---- the page ----

const elementOf = (value) => {
  if (!value || !value[WEB_ELEMENT]) throw new Error("no such element");
  return value[WEB_ELEMENT];
};

const waitForLanes = (expected, what) =>
  waitForState(
    async () => (await readBoard(driver)).lanes,
    (lanes) => Object.entries(expected).every(([lane, titles]) => canonical(lanes[lane]) === canonical(titles)),
    what,
    { label: "lanes" },
  );

/** The button with `label` on the card titled `title`. */
async function cardButton(title, label) {
  return elementOf(
    await driver.execute(
      `for (const card of document.querySelectorAll(".todo-card[data-todo-id]")) {
         if (card.querySelector("input.todo-card__title")?.value !== arguments[0]) continue;
         for (const button of card.querySelectorAll("button")) {
           if (button.textContent.trim() === arguments[1]) return button;
         }
       }
       return null;`,
      [title, label],
    ),
  );
}

const saveScreenshot = (name) => savePageScreenshot(driver, path.join(artifacts, name));

// ---- the user ----

const user = { email: `main-path-${Date.now()}@example.com`, password: "correct horse battery staple" };

/** The user's rows in the order they were created, read over the backend's REST API with the user's token. */
const storedRows = () =>
  backend.call("GET", "/rest/v1/todos?select=title,source,assignee&order=created_seq.asc", { token: user.token });

// ---- cases ----

const cases = [];
const test = (name, body) => cases.push({ name, body });
const canonical = (value) => JSON.stringify(value);
const expectEqual = (actual, expected, what) => {
  if (canonical(actual) !== canonical(expected)) {
    throw new Error(`${what}: expected ${describe(expected)}, got ${describe(actual)}`);
  }
};

test("a user made through the backend signs in with the e-mail form", async () => {
  const session = await backend.signUp(user.email, user.password);
  if (!session?.access_token) throw new Error(`sign-up gave no session: ${describe(session)}`);
  user.token = session.access_token;

  await startApp({ fixture: false });
  await signInWithForm(driver, user.email, user.password);
  await waitForLanes({ agent: [], self: [], someone: [] }, "the new user's empty board");
});

test("two typed lines become two cards in 自分だけで進める and two rows with source app", async () => {
  const input = await driver.findElement("#todoInput");
  await driver.click(input);
  // Shift+Enter breaks the line; Control+Enter submits.
  await driver.sendKeys(
    input,
    `${TYPED_TITLES[0]}${KEYS.shift}${KEYS.enter}${KEYS.shift}${TYPED_TITLES[1]}${KEYS.control}${KEYS.enter}${KEYS.control}`,
  );
  await waitForLanes({ agent: [], self: TYPED_TITLES, someone: [] }, "the typed cards");
  expectEqual(await driver.execute(`return document.querySelector("#todoInput").value;`), "", "prompt after submit");
  expectEqual(
    await storedRows(),
    TYPED_TITLES.map((title) => ({ title, source: "app", assignee: "self" })),
    "stored rows",
  );
  await saveScreenshot("board-typed.png");
  await stopApp();
});

test("after a restart the fixture's final transcript fills the prompt card and extract_todos' drafts become cards and rows", async () => {
  await startApp({ fixture: true });
  await waitFor(() => chatRequests.length >= 1, 90_000, "extract_todos at the chat server");
  // The board shows exactly what the spoken text produced.
  await waitForLanes({ agent: [], self: DRAFT_TITLES, someone: [] }, "the drafts as cards");

  const prompt = await driver.execute(`return document.querySelector("#todoInput").value;`);
  expectEqual(prompt, TRANSCRIPT, "prompt card text");
  expectEqual(chatRequests.length, 1, "chat requests");
  const request = chatRequests[0];
  expectEqual(request.authorization, "Bearer e2e-model-key", "model key");
  if (!request.body.includes(TRANSCRIPT)) throw new Error(`the model was not sent the text: ${request.body}`);
  if (!voiceLog.lines().includes(`Transcript window received final: ${TRANSCRIPT}`)) {
    throw new Error("voice.log lacks the page's final transcript line");
  }
  expectEqual(
    await storedRows(),
    [
      ...TYPED_TITLES.map((title) => ({ title, source: "app", assignee: "self" })),
      ...DRAFT_TITLES.map((title) => ({ title, source: "speech", assignee: "self" })),
    ],
    "stored rows",
  );
  await saveScreenshot("board-from-speech.png");
});

test("人に渡す and AIに渡す move the drafts to their lanes and store the assignee", async () => {
  await driver.click(await cardButton(DRAFT_TITLES[1], "人に渡す"));
  await waitForLanes(
    { agent: [], self: [DRAFT_TITLES[0]], someone: [DRAFT_TITLES[1]] },
    "the second draft with someone",
  );
  // Handing a todo to the assistant opens it alone in the agent lane, with the workspace tabs beside it.
  await driver.click(await cardButton(DRAFT_TITLES[0], "AIに渡す"));
  await waitForLanes(
    { agent: [DRAFT_TITLES[0]], self: null, someone: null },
    "the first draft alone in the agent lane",
  );
  await saveScreenshot("board-agent-detail.png");
  await driver.click(await findElementByText(driver, "button", "一覧に戻る"));
  await waitForLanes({ agent: [DRAFT_TITLES[0]], self: [], someone: [DRAFT_TITLES[1]] }, "the board again");
  // The page keeps its view in browser storage a moment after each change.
  await waitFor(
    () =>
      driver.execute(
        `return JSON.parse(localStorage.getItem("velmora:workspace-state:v1") || "{}").selectedTodoId === null;`,
      ),
    10_000,
    "the stored view to have no selected todo",
  );
  await waitFor(
    async () => {
      const rows = await storedRows();
      const assignee = (title) => rows.find((row) => row.title === title)?.assignee;
      return assignee(DRAFT_TITLES[0]) === "agent" && assignee(DRAFT_TITLES[1]) === "someone";
    },
    10_000,
    "the stored assignees",
  );
  await stopApp();
});

test("after another restart the user is still signed in and every card is back in its lane", async () => {
  await startApp({ fixture: false });
  await waitForLanes(
    { agent: [DRAFT_TITLES[0]], self: TYPED_TITLES, someone: [DRAFT_TITLES[1]] },
    "the stored todos in all three lanes",
  );
  await saveScreenshot("board-three-lanes.png");
  expectEqual(chatRequests.length, 1, "chat requests after the restart");
  await stopApp();
});

// ---- run ----

const { passed, failed } = await runCases(cases, async (number) => {
  if (driver) await notePage(driver, path.join(artifacts, `failure-${number}.png`));
});
await endAppAtLast(driver, binary);
await Promise.all([chat.close(), transcription.close(), backend.stop()]);
driverLog.end();
backendLog.end();
voiceLog.save(artifacts);
console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
