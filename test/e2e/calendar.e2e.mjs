// The calendar view end to end, in the real program: a signed-in user with a
// Google Calendar and an Outlook Calendar account opens the calendar tab, sees
// the proposed slot, lists each account's events and adds one, which appears
// first; then does the same in the desktop's own calendar store. The Google
// Calendar API and Microsoft Graph are local servers that answer as the real
// ones do (paths, queries, bearer tokens, answer shapes); the accounts'
// provider tokens are stored in the local backend, from which the page fetches
// them before each command. The desktop store is the real Evolution Data
// Server, started by D-Bus activation on run.sh's private session bus with a
// fresh home (so its built-in "Personal" calendar is the default).
//
// Usage: node calendar.e2e.mjs --binary <program> --project-dir <dir>
//                              --artifacts <dir> --close-window <tool>

import { createWriteStream } from "node:fs";
import path from "node:path";

import {
  WEB_ELEMENT,
  describe,
  signInWithForm,
  startHttpServer,
  startLocalBackend,
  waitFor,
  waitForState,
} from "./webdriver.mjs";
import {
  endAppAtLast,
  launchApp,
  runCases,
  savePageScreenshot,
  setUpSuite,
  voiceLogFromNow,
  openRailTab,
  waitForElement,
} from "./suite.mjs";

const { repoRoot, binary, projectDir, artifacts, driverLog } = setUpSuite();
const voiceLog = voiceLogFromNow(projectDir);

// The app and this script agree on the zone, so that the wall-clock times
// the page shows can be checked against the instants the services receive.
const TIME_ZONE = "Asia/Tokyo";
const ZONE_OFFSET_MS = 9 * 60 * 60 * 1000;
process.env.TZ = TIME_ZONE;

const GOOGLE_TOKEN = "e2e-google-calendar-token";
const OUTLOOK_TOKEN = "e2e-outlook-calendar-token";
const DAY_MS = 24 * 60 * 60 * 1000;

/** "YYYY-MM-DDTHH:mm" of an instant, in the test's zone. */
const wallClock = (ms) => new Date(ms + ZONE_OFFSET_MS).toISOString().slice(0, 16);
/** The instant of a wall-clock "YYYY-MM-DDTHH:mm" in the test's zone. */
const instantOf = (text) => Date.parse(`${text}:00Z`) - ZONE_OFFSET_MS;
/** Tomorrow's date in the test's zone, at the given hour and minute. */
const tomorrowAt = (hour, minute) =>
  `${wallClock(Date.now() + DAY_MS).slice(0, 10)}T${String(hour).padStart(2, "0")}:${String(minute).padStart(2, "0")}`;

// ---- the calendar services ----

function bearer(request) {
  return /^Bearer (.+)$/.exec(request.headers.authorization ?? "")?.[1] ?? null;
}

/** Google's RFC 3339 form of an instant in a zone: "2026-12-14T10:30:00+09:00" (the test's zone only). */
const googleTime = (ms) => `${new Date(ms + ZONE_OFFSET_MS).toISOString().slice(0, 19)}+09:00`;

// Google Calendar API v3: events of the user's primary calendar.
const googleEvents = [
  { id: "g-existing-1", summary: "週次定例", at: instantOf(tomorrowAt(9, 0)), minutes: 60, location: "会議室A" },
  { id: "g-existing-2", summary: "1on1", at: instantOf(tomorrowAt(15, 0)), minutes: 30, location: "" },
];
const googleRequests = [];
let googleSeq = 0;

const googleJson = (event) => ({
  kind: "calendar#event",
  id: event.id,
  status: "confirmed",
  htmlLink: `https://www.google.com/calendar/event?eid=${event.id}`,
  summary: event.summary,
  description: event.description,
  location: event.location || undefined,
  start: { dateTime: googleTime(event.at), timeZone: event.timeZone ?? TIME_ZONE },
  end: { dateTime: googleTime(event.at + event.minutes * 60_000), timeZone: event.timeZone ?? TIME_ZONE },
});

const google = await startHttpServer(async (request, body) => {
  const url = new URL(request.url, "http://127.0.0.1");
  googleRequests.push({
    method: request.method,
    path: url.pathname,
    query: url.searchParams,
    token: bearer(request),
    body,
  });
  if (bearer(request) !== GOOGLE_TOKEN) {
    return {
      status: 401,
      json: {
        error: { code: 401, message: "Request had invalid authentication credentials.", status: "UNAUTHENTICATED" },
      },
    };
  }
  if (url.pathname !== "/calendar/v3/calendars/primary/events") {
    return { status: 404, json: { error: { code: 404, message: "Not Found" } } };
  }
  if (request.method === "GET") {
    // The API keeps events that end after timeMin, in start order.
    const from = Date.parse(url.searchParams.get("timeMin") ?? "") || 0;
    const items = googleEvents
      .filter((event) => event.at + event.minutes * 60_000 > from)
      .sort((a, b) => a.at - b.at)
      .slice(0, Number(url.searchParams.get("maxResults") ?? 250))
      .map(googleJson);
    return { json: { kind: "calendar#events", summary: "me@example.com", timeZone: TIME_ZONE, items } };
  }
  if (request.method === "POST") {
    const sent = JSON.parse(body.toString("utf8"));
    const start = Date.parse(sent.start?.dateTime);
    const end = Date.parse(sent.end?.dateTime);
    if (Number.isNaN(start) || Number.isNaN(end)) {
      return { status: 400, json: { error: { code: 400, message: "Invalid start time." } } };
    }
    const event = {
      id: `g-created-${++googleSeq}`,
      summary: sent.summary,
      description: sent.description,
      location: sent.location,
      at: start,
      minutes: (end - start) / 60_000,
      timeZone: sent.start.timeZone,
    };
    googleEvents.push(event);
    return { json: googleJson(event) };
  }
  return { status: 405, json: { error: { code: 405, message: "Method Not Allowed" } } };
});

// Microsoft Graph: the signed-in user's default calendar. Graph reads a new
// event's dateTime as a wall-clock time in its timeZone, answers the created
// event in that zone and lists times in UTC, all without an offset.
const outlookEvents = [
  { id: "o-existing-1", subject: "Teams 打ち合わせ", at: instantOf(tomorrowAt(11, 0)), minutes: 30, place: "Teams" },
];
const outlookRequests = [];
let outlookSeq = 0;
const graphUtc = (ms) => `${new Date(ms).toISOString().slice(0, 19)}.0000000`;
const graphWallClock = (ms) => `${new Date(ms + ZONE_OFFSET_MS).toISOString().slice(0, 19)}.0000000`;

const outlookJson = (event, zoned) => ({
  id: event.id,
  subject: event.subject,
  bodyPreview: event.body ?? "",
  location: { displayName: event.place ?? "" },
  start: zoned
    ? { dateTime: graphWallClock(event.at), timeZone: TIME_ZONE }
    : { dateTime: graphUtc(event.at), timeZone: "UTC" },
  end: zoned
    ? { dateTime: graphWallClock(event.at + event.minutes * 60_000), timeZone: TIME_ZONE }
    : { dateTime: graphUtc(event.at + event.minutes * 60_000), timeZone: "UTC" },
  webLink: `https://outlook.office365.com/owa/?itemid=${event.id}`,
});

const outlook = await startHttpServer(async (request, body) => {
  const url = new URL(request.url, "http://127.0.0.1");
  outlookRequests.push({
    method: request.method,
    path: url.pathname,
    query: url.searchParams,
    token: bearer(request),
    body,
  });
  if (bearer(request) !== OUTLOOK_TOKEN) {
    return { status: 401, json: { error: { code: "InvalidAuthenticationToken", message: "Access token is empty." } } };
  }
  if (url.pathname !== "/v1.0/me/events") {
    return { status: 404, json: { error: { code: "ResourceNotFound", message: "Resource not found." } } };
  }
  if (request.method === "GET") {
    const filter = url.searchParams.get("$filter") ?? "";
    const from = /start\/dateTime ge '([^']*)'/.exec(filter)?.[1];
    const fromMs = from ? Date.parse(from.endsWith("Z") ? from : `${from}Z`) : 0;
    const value = outlookEvents
      .filter((event) => event.at >= fromMs)
      .sort((a, b) => a.at - b.at)
      .slice(0, Number(url.searchParams.get("$top") ?? 10))
      .map((event) => outlookJson(event, false));
    return { json: { value } };
  }
  if (request.method === "POST") {
    const sent = JSON.parse(body.toString("utf8"));
    if (sent.start?.timeZone !== TIME_ZONE || /Z|[+-]\d\d:\d\d$/.test(sent.start?.dateTime ?? "")) {
      return {
        status: 400,
        json: { error: { code: "ErrorInvalidRequest", message: `unexpected start ${JSON.stringify(sent.start)}` } },
      };
    }
    const at = instantOf(sent.start.dateTime.slice(0, 16));
    const endAt = instantOf(sent.end.dateTime.slice(0, 16));
    const event = {
      id: `o-created-${++outlookSeq}`,
      subject: sent.subject,
      body: sent.body?.content ?? "",
      place: sent.location?.displayName ?? "",
      at,
      minutes: (endAt - at) / 60_000,
    };
    outlookEvents.push(event);
    return { status: 201, json: outlookJson(event, true) };
  }
  return { status: 405, json: { error: { code: "BadRequest", message: "Method not allowed" } } };
});

const backendLog = createWriteStream(path.join(artifacts, "backend.log"));
const backend = await startLocalBackend(repoRoot, { logStream: backendLog });

Object.assign(process.env, {
  GOOGLE_CALENDAR_API_BASE_URL: google.url,
  MICROSOFT_GRAPH_API_BASE_URL: outlook.url,
  NO_PROXY: "*",
  no_proxy: "*",
});
for (const name of ["GOOGLE_CALENDAR_ACCESS_TOKEN", "GOOGLE_CALENDAR_ID"]) delete process.env[name];

// ---- the app ----

let driver = null;

const saveScreenshot = (name) => savePageScreenshot(driver, path.join(artifacts, name));

// ---- the page ----

/**
 * Sets the page's clock to the latest `hh:mm` (test zone) that is not in the
 * future, for `new Date()` and `Date.now()` only, so the session the page holds
 * stays valid. Resolves with that time as a field value.
 */
async function setPageClock(hour, minute) {
  let at = instantOf(
    `${wallClock(Date.now()).slice(0, 10)}T${String(hour).padStart(2, "0")}:${String(minute).padStart(2, "0")}`,
  );
  if (at > Date.now()) at -= DAY_MS;
  await driver.execute(
    `const fixed = arguments[0];
     const RealDate = window.__velmoraRealDate ?? Date;
     window.__velmoraRealDate = RealDate;
     class PageClockDate extends RealDate {
       constructor(...args) { if (args.length === 0) super(fixed); else super(...args); }
       static now() { return fixed; }
     }
     window.Date = PageClockDate;`,
    [at],
  );
  return wallClock(at);
}

async function restorePageClock() {
  await driver.execute(`if (window.__velmoraRealDate) window.Date = window.__velmoraRealDate;`);
}

/** Opens the calendar tab from the rail and waits for the view's form. */
async function openCalendar() {
  await openRailTab(driver, "カレンダー", 'section.calendar-view [name="開始"]', "the calendar view");
}

const viewState = () =>
  driver.execute(`
    const view = document.querySelector("section.calendar-view");
    if (!view) return null;
    const value = (name) => view.querySelector('[name="' + name + '"]')?.value ?? null;
    return {
      choice: view.querySelector("select")?.value ?? null,
      options: Array.from(view.querySelectorAll("select option"), (option) => [option.value, option.textContent.trim()]),
      status: view.querySelector('[role="status"]')?.textContent.trim() ?? null,
      start: value("開始"),
      end: value("終了"),
      events: Array.from(view.querySelectorAll("li.calendar-event"), (item) => ({
        id: item.dataset.eventId,
        summary: item.querySelector(".calendar-event__summary")?.textContent.trim(),
        when: item.querySelector(".calendar-event__when")?.textContent.trim(),
        detail: item.querySelector(".calendar-event__detail")?.textContent.trim(),
      })),
    };`);

const waitForView = (probe, what) => waitForState(viewState, probe, what, { label: "view" });

/** Chooses an account in the view's select as a user does (the select fires "change"), by label prefix or value. */
async function chooseAccount(wanted, by = "label") {
  const state = await viewState();
  const option = state.options.find(([value, label]) => (by === "label" ? label.startsWith(wanted) : value === wanted));
  if (!option) throw new Error(`no account ${wanted}: ${describe(state.options)}`);
  await driver.execute(
    `const select = document.querySelector("section.calendar-view select");
     select.value = arguments[0];
     select.dispatchEvent(new Event("change", { bubbles: true }));`,
    [option[0]],
  );
}

/** Fills the form: the name typed key by key, the times set as a date-time picker sets them. */
async function fillEvent(summary, start, end) {
  const name = await driver.findElement('section.calendar-view [name="予定名"]');
  await driver.execute(`arguments[0].value = ""; arguments[0].dispatchEvent(new Event("input", { bubbles: true }));`, [
    { [WEB_ELEMENT]: name },
  ]);
  await driver.sendKeys(name, summary);
  await driver.execute(
    `for (const [field, value] of [["開始", arguments[0]], ["終了", arguments[1]]]) {
       const input = document.querySelector('section.calendar-view [name="' + field + '"]');
       input.value = value;
       input.dispatchEvent(new Event("input", { bubbles: true }));
     }`,
    [start, end],
  );
}

async function clickButton(text) {
  const button = await driver.execute(
    `return Array.from(document.querySelectorAll("section.calendar-view button")).find((b) => b.textContent.trim() === arguments[0]) ?? null;`,
    [text],
  );
  if (!button) throw new Error(`no ${text} button`);
  await driver.click(button[WEB_ELEMENT]);
}

async function submitEvent() {
  const button = await driver.execute(
    `return Array.from(document.querySelectorAll("section.calendar-view button[type=submit]")).find((b) => b.textContent.trim() === "追加") ?? null;`,
  );
  if (!button) throw new Error("no 追加 button");
  await driver.click(button[WEB_ELEMENT]);
}

/** The list's time text for an event, as the page formats it ("12/14 10:30 - 12/14 11:00"). */
function shownWhen(startMs, endMs) {
  const format = new Intl.DateTimeFormat("ja-JP", {
    timeZone: TIME_ZONE,
    month: "numeric",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
  return `${format.format(startMs)} - ${format.format(endMs)}`;
}

// ---- cases ----

const cases = [];
const test = (name, body) => cases.push({ name, body });
const expectEqual = (actual, expected, what) => {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(`${what}: expected ${describe(expected)}, got ${describe(actual)}`);
  }
};

const user = { email: `calendar-${Date.now()}@example.com`, password: "correct horse battery staple" };

async function storeIntegration(kind, token, account) {
  await backend.call("POST", "/rest/v1/rpc/store_external_integration_token", {
    token: user.token,
    body: {
      provider_name: kind,
      access_token_value: token,
      refresh_token_value: null,
      access_token_expires_at_value: new Date(Date.now() + 55 * 60_000).toISOString(),
      scopes_value: [],
      external_account_id_value: account,
      display_name_value: account,
    },
  });
}

test("a user with a Google and an Outlook calendar account signs in", async () => {
  const session = await backend.signUp(user.email, user.password);
  if (!session?.access_token) throw new Error(`sign-up gave no session: ${describe(session)}`);
  user.token = session.access_token;
  await storeIntegration("google_calendar", GOOGLE_TOKEN, "me@example.com");
  await storeIntegration("microsoft_calendar", OUTLOOK_TOKEN, "taro@contoso.example");
  driver = await launchApp(binary, driverLog, { ready: "#todoInput", what: "the workspace" });
  await signInWithForm(driver, user.email, user.password);
  await waitForElement(driver, "#todoInput", "the workspace");
});

for (const { clock, start, end } of [
  { clock: [10, 29], start: "10:30", end: "11:00" },
  { clock: [10, 30], start: "11:00", end: "11:30" },
]) {
  test(`opened at ${clock.join(":")} the form proposes ${start} to ${end}`, async () => {
    // A fresh page: the view is made once, when its tab first opens.
    await driver.navigate("velmora://app/");
    await waitFor(
      () => driver.execute(`return document.querySelector("#todoInput") !== null;`),
      30_000,
      "the workspace",
    );
    const now = await setPageClock(...clock);
    await openCalendar();
    const day = now.slice(0, 10);
    const state = await viewState();
    await restorePageClock();
    expectEqual([state.start, state.end], [`${day}T${start}`, `${day}T${end}`], "the proposed slot");
  });
}

test("the Google account lists its events and a new event appears first, sent with the account's token", async () => {
  await waitForView(
    (state) => state.options.some(([, label]) => label === "Google Calendar - me@example.com"),
    "the Google account",
  );
  await chooseAccount("Google Calendar - ");
  const listed = await waitForView((state) => state.status === "2件", "the two Google events");
  expectEqual(
    listed.events.map((event) => [event.summary, event.when, event.detail]),
    googleEvents.map((event) => [
      event.summary,
      shownWhen(event.at, event.at + event.minutes * 60_000),
      event.location || event.id,
    ]),
    "the listed Google events",
  );
  const list = googleRequests.filter((request) => request.method === "GET").at(-1);
  expectEqual(
    [list.token, list.query.get("singleEvents"), list.query.get("orderBy"), list.query.get("maxResults")],
    [GOOGLE_TOKEN, "true", "startTime", "20"],
    "the list request",
  );

  // Later tomorrow than both listed events: the list puts it first anyway.
  const start = tomorrowAt(18, 0);
  const end = tomorrowAt(18, 45);
  await fillEvent("カレンダーE2E Google", start, end);
  await submitEvent();
  const added = await waitForView((state) => state.status === "追加しました", "the added Google event");
  expectEqual(
    added.events.map((event) => event.summary),
    ["カレンダーE2E Google", "週次定例", "1on1"],
    "the list after adding",
  );
  expectEqual(added.events[0].when, shownWhen(instantOf(start), instantOf(end)), "the new event's time");

  const create = googleRequests.filter((request) => request.method === "POST").at(-1);
  const body = JSON.parse(create.body.toString("utf8"));
  expectEqual(
    [create.token, body.summary, Date.parse(body.start.dateTime), Date.parse(body.end.dateTime), body.start.timeZone],
    [GOOGLE_TOKEN, "カレンダーE2E Google", instantOf(start), instantOf(end), TIME_ZONE],
    "the create request",
  );
  await saveScreenshot("calendar-google.png");
});

test("the Outlook account lists its events and a new event appears first at the time entered", async () => {
  await chooseAccount("Outlook Calendar - ");
  const listed = await waitForView((state) => state.status === "1件", "the Outlook event");
  const existing = outlookEvents[0];
  expectEqual(
    listed.events.map((event) => [event.summary, event.when, event.detail]),
    [[existing.subject, shownWhen(existing.at, existing.at + existing.minutes * 60_000), existing.place]],
    "the listed Outlook events (Graph's UTC times shown in the local zone)",
  );

  const start = tomorrowAt(19, 30);
  const end = tomorrowAt(20, 0);
  await fillEvent("カレンダーE2E Outlook", start, end);
  await submitEvent();
  const added = await waitForView((state) => state.status === "追加しました", "the added Outlook event");
  expectEqual(
    added.events.map((event) => [event.summary, event.when]),
    [
      ["カレンダーE2E Outlook", shownWhen(instantOf(start), instantOf(end))],
      [existing.subject, shownWhen(existing.at, existing.at + existing.minutes * 60_000)],
    ],
    "the list after adding",
  );
  const create = outlookRequests.filter((request) => request.method === "POST").at(-1);
  expectEqual([create.token, outlookEvents.at(-1).at], [OUTLOOK_TOKEN, instantOf(start)], "the stored Outlook event");

  // Listed again, the new event sits at its time among the others.
  await clickButton("予定を更新");
  const reloaded = await waitForView((state) => state.status === "2件", "the reloaded Outlook events");
  expectEqual(
    reloaded.events.map((event) => [event.summary, event.when]),
    [
      [existing.subject, shownWhen(existing.at, existing.at + existing.minutes * 60_000)],
      ["カレンダーE2E Outlook", shownWhen(instantOf(start), instantOf(end))],
    ],
    "the Outlook events listed again",
  );
  await saveScreenshot("calendar-outlook.png");
});

test("the desktop's calendar store takes a new event, which appears first and comes back from the store", async () => {
  await chooseAccount("apple_calendar", "value");
  const listed = await waitForView((state) => /^\d+件$/.test(state.status ?? ""), "the desktop calendar's events");
  const start = tomorrowAt(8, 0);
  const end = tomorrowAt(8, 30);
  await fillEvent("カレンダーE2E デスクトップ", start, end);
  await submitEvent();
  const added = await waitForView((state) => state.status === "追加しました", "the event added to the desktop store");
  const expected = ["カレンダーE2E デスクトップ", shownWhen(instantOf(start), instantOf(end))];
  expectEqual([added.events[0].summary, added.events[0].when], expected, "the new event, first");
  expectEqual(added.events.length, listed.events.length + 1, "events after adding");

  await clickButton("予定を更新");
  const reloaded = await waitForView(
    (state) => state.status === `${listed.events.length + 1}件`,
    "the desktop calendar listed again",
  );
  const found = reloaded.events.find((event) => event.summary === expected[0]);
  expectEqual(found && [found.summary, found.when], expected, "the stored event");
  await saveScreenshot("calendar-desktop.png");
});

// ---- run ----

const { passed, failed } = await runCases(cases, async (number) => {
  if (!driver) return;
  console.log(`# view: ${describe(await viewState())}`);
  await saveScreenshot(`failure-${number}.png`);
});
await endAppAtLast(driver, binary);
await Promise.all([google.close(), outlook.close(), backend.stop()]);
driverLog.end();
backendLog.end();
voiceLog.save(artifacts);
console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
