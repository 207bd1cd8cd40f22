import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBackendClient } from "../../backend/client";
import { resetDesktopBridge } from "../../bridge/desktop";
import { PAGE_EVENTS, dispatchPageEvent } from "../../events";
import { fakeBackend, signIn, type FakeBackend } from "../../integrations/testBackend";
import type { Todo } from "../../state/todo";
import { TEXTS, type CalendarEvent } from "./calendar";
import CalendarView from "./CalendarView.vue";

// The view over the real integrations module, a fake backend and a fake core:
// each command the view sends is recorded with the provider token the backend
// had handed out last when the command went out.

type Answer = (args: Record<string, unknown> | undefined) => unknown;

let backend: FakeBackend;
let issuedTokens: string[];
let coreAnswers: Record<string, Answer>;
let sent: { command: string; args: Record<string, unknown> | undefined; latestToken: string | undefined }[];
let wrapper: VueWrapper | undefined;

const integrationRows = [
  { id: "int-outlook", provider: "microsoft_calendar", status: "connected", display_name: "taro@contoso.example" },
  { id: "int-google", provider: "google_calendar", status: "connected", display_name: "me@example.com" },
  { id: "int-gmail", provider: "google_mail", status: "connected", display_name: "me@example.com" },
];

const event = (id: string, summary: string, extra: Partial<CalendarEvent> = {}): CalendarEvent => ({
  id,
  summary,
  description: "",
  location: "",
  start: "2026-12-14T01:00:00Z",
  end: "2026-12-14T01:30:00Z",
  htmlLink: "",
  ...extra,
});

function installCore(): void {
  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => {
    sent.push({ command, args, latestToken: issuedTokens.at(-1) });
    const answer = coreAnswers[command];
    if (!answer) throw `unknown command ${command}`;
    return answer(args);
  });
  const openUrl = vi.fn(async (_url: string) => {});
  window.__VELMORA_SHELL__ = { metadata: { currentWindow: { label: "transcript" } }, invoke, openUrl };
}

async function mountView(props: { active?: boolean; selectedTodo?: Todo | null } = {}): Promise<VueWrapper> {
  wrapper = mount(CalendarView, {
    props: { active: props.active ?? true, selectedTodo: props.selectedTodo ?? null },
    attachTo: document.body,
  });
  await flushPromises();
  return wrapper;
}

const statusText = (view: VueWrapper) => view.get('[role="status"]').text();
const listedSummaries = (view: VueWrapper) => view.findAll(".calendar-event__summary").map((entry) => entry.text());
const field = (view: VueWrapper, name: string) => view.get<HTMLInputElement>(`[name="${name}"]`);
const commands = () => sent.map((entry) => entry.command);

async function choose(view: VueWrapper, value: string): Promise<void> {
  await view.get("select").setValue(value);
  await flushPromises();
}

beforeEach(() => {
  localStorage.clear();
  resetBackendClient();
  resetDesktopBridge();
  issuedTokens = [];
  sent = [];
  backend = fakeBackend();
  backend.on("/rest/v1/rpc/list_external_account_permissions", () => integrationRows);
  backend.on("/functions/v1/external-integration-access-token", (body) => {
    const { provider_name: kind } = body as { provider_name: string };
    const token = `${kind}-token-${issuedTokens.length + 1}`;
    issuedTokens.push(token);
    return token;
  });
  signIn();
  coreAnswers = {
    apple_calendar_check_status: () => "Apple Calendar ready",
    apple_calendar_list_events: () => [event("local-1", "ローカルの予定")],
    calendar_check_status: () => "Google Calendar API ready",
    calendar_list_events: () => [event("g-1", "Googleの予定"), event("g-2", "")],
    outlook_calendar_check_status: () => "Outlook Calendar API ready",
    outlook_calendar_list_events: () => [],
    open_apple_calendar_privacy_settings: () => null,
  };
  installCore();
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  document.body.innerHTML = "";
  delete window.__VELMORA_SHELL__;
  resetDesktopBridge();
  vi.unstubAllEnvs();
  vi.useRealTimers();
});

describe("default times", () => {
  const cases = [
    { now: new Date(2026, 11, 13, 10, 29, 30), start: "2026-12-13T10:30", end: "2026-12-13T11:00" },
    { now: new Date(2026, 11, 13, 10, 30, 0), start: "2026-12-13T11:00", end: "2026-12-13T11:30" },
  ];
  for (const { now, start, end } of cases) {
    it(`opened at ${now.getHours()}:${now.getMinutes()} the form proposes ${start} to ${end}`, async () => {
      vi.useFakeTimers({ toFake: ["Date"] });
      vi.setSystemTime(now);
      const view = await mountView({ active: false });
      expect([field(view, "開始").element.value, field(view, "終了").element.value]).toEqual([start, end]);
      expect(field(view, "Calendar ID").element.value).toBe("primary");
    });
  }
});

describe("the desktop's calendar", () => {
  it("is chosen when no account was picked, and lists from now on after the check", async () => {
    const view = await mountView();
    expect(view.get<HTMLSelectElement>("select").element.value).toBe("apple_calendar");
    expect(commands()).toEqual(["apple_calendar_check_status", "apple_calendar_list_events"]);
    const list = sent[1]!.args!;
    expect(list).toMatchObject({ calendarId: "primary", timeMax: null, maxResults: 20 });
    expect(Number.isNaN(Date.parse(String(list.timeMin)))).toBe(false);
    expect(list).not.toHaveProperty("accessToken");
    expect(statusText(view)).toBe("1件");
    expect(listedSummaries(view)).toEqual(["ローカルの予定"]);
  });

  it("creates with a null token and UTC times, and puts the new event first", async () => {
    coreAnswers.apple_calendar_create_event = (args) =>
      event("local-2", String((args!.payload as { summary: string }).summary));
    const view = await mountView();
    await field(view, "予定名").setValue("歯医者");
    await field(view, "開始").setValue("2026-12-20T09:00");
    await field(view, "終了").setValue("2026-12-20T09:30");
    await view.get("form").trigger("submit");
    await flushPromises();
    const payload = sent.at(-1)!.args!.payload as Record<string, unknown>;
    expect(sent.at(-1)!.command).toBe("apple_calendar_create_event");
    expect(payload).toMatchObject({
      calendarId: "primary",
      accessToken: null,
      summary: "歯医者",
      description: null,
      location: null,
      start: new Date(2026, 11, 20, 9, 0).toISOString(),
      end: new Date(2026, 11, 20, 9, 30).toISOString(),
    });
    expect(typeof payload.timeZone).toBe("string");
    expect(statusText(view)).toBe(TEXTS.added);
    expect(listedSummaries(view)).toEqual(["歯医者", "ローカルの予定"]);
  });

  it("on a denied permission says where to allow it and opens the privacy settings", async () => {
    coreAnswers.apple_calendar_check_status = () => {
      throw "Apple Calendarへのアクセスが許可されていません。macOSのシステム設定 > プライバシーとセキュリティ > カレンダーでVelmora Voiceを許可してください。";
    };
    const view = await mountView();
    expect(statusText(view)).toBe(TEXTS.localDenied);
    expect(commands()).toEqual(["apple_calendar_check_status", "open_apple_calendar_privacy_settings"]);
  });
});

describe("a cloud account", () => {
  it("offers the connected calendar accounts sorted by label", async () => {
    const view = await mountView({ active: false });
    const options = view.findAll("option").map((option) => [option.attributes("value"), option.text()]);
    expect(options.slice(2)).toEqual([
      ["int-google", "Google Calendar - me@example.com"],
      ["int-outlook", "Outlook Calendar - taro@contoso.example"],
    ]);
    expect(options[0]).toEqual(["", "カレンダーアカウント"]);
  });

  it("gets a fresh token right before each Google command", async () => {
    coreAnswers.calendar_create_event = (args) =>
      event("g-1", "更新された予定", { htmlLink: "https://calendar.example/g-1" });
    const view = await mountView();
    sent = [];
    await choose(view, "int-google");
    await field(view, "予定名").setValue("更新された予定");
    await view.get("form").trigger("submit");
    await flushPromises();

    expect(commands()).toEqual(["calendar_check_status", "calendar_list_events", "calendar_create_event"]);
    const tokens = sent.map(
      (entry) => (entry.args!.accessToken ?? (entry.args!.payload as { accessToken: string }).accessToken) as string,
    );
    // Every command carries the token the backend handed out just before it, and no token is used twice.
    expect(tokens).toEqual(sent.map((entry) => entry.latestToken));
    expect(new Set(tokens).size).toBe(3);
    expect(tokens.every((token) => token.startsWith("google_calendar-token-"))).toBe(true);
    const tokenRequest = backend.calls
      .filter((call) => call.path.endsWith("/external-integration-access-token"))
      .at(-1);
    expect(tokenRequest!.body).toEqual({ provider_name: "google_calendar", integration_id_value: "int-google" });
    expect(sent[1]!.args).toMatchObject({ calendarId: "primary", timeMax: null, maxResults: 20 });

    // The created event replaces the listed one with its id, at the top.
    expect(listedSummaries(view)).toEqual(["更新された予定", "(no title)"]);
    expect(statusText(view)).toBe(TEXTS.added);
    await view.get("button.calendar-event__body").trigger("click");
    expect(window.__VELMORA_SHELL__!.openUrl).toHaveBeenCalledWith("https://calendar.example/g-1");
  });

  it("uses the Outlook commands for an Outlook account and an empty calendar id as null", async () => {
    const view = await mountView({ active: false });
    await field(view, "Calendar ID").setValue("");
    await choose(view, "int-outlook");
    expect(commands()).toEqual(["outlook_calendar_check_status", "outlook_calendar_list_events"]);
    expect(sent[1]!.args).toMatchObject({ calendarId: null, accessToken: sent[1]!.latestToken });
    expect(statusText(view)).toBe("0件");
    expect(view.get(".calendar-events__empty").text()).toBe("0件");
  });

  it("sends Outlook the wall-clock time in the system zone and reads its listed times as UTC", async () => {
    const start = new Date(2026, 11, 14, 1, 30);
    const graphTime = (date: Date) => date.toISOString().replace(".000Z", ".0000000");
    coreAnswers.outlook_calendar_list_events = () => [
      event("o-1", "Graphの予定", { start: graphTime(start), end: graphTime(new Date(2026, 11, 14, 2, 0)) }),
    ];
    coreAnswers.outlook_calendar_create_event = () => event("o-2", "新しい予定");
    const view = await mountView({ active: false });
    await choose(view, "int-outlook");
    expect(view.get(".calendar-event__when").text()).toBe("12/14 01:30 - 12/14 02:00");
    await field(view, "開始").setValue("2026-12-20T09:00");
    await view.get("form").trigger("submit");
    await flushPromises();
    const payload = sent.at(-1)!.args!.payload as Record<string, unknown>;
    expect(payload.start).toBe("2026-12-20T09:00:00");
    expect(payload.timeZone).toBe(Intl.DateTimeFormat().resolvedOptions().timeZone);
  });

  it("refuses the empty choice with the not-connected text", async () => {
    const view = await mountView();
    sent = [];
    await choose(view, "");
    expect(sent).toEqual([]);
    expect(statusText(view)).toBe(TEXTS.accountMissing);
  });

  it("maps a scope error to its fixed text and keeps the list and the form as they were", async () => {
    const view = await mountView();
    await choose(view, "int-google");
    await field(view, "予定名").setValue("残る予定名");
    coreAnswers.calendar_list_events = () => {
      throw 'Google Calendar list failed: 403 Forbidden {"error":{"details":[{"reason":"ACCESS_TOKEN_SCOPE_INSUFFICIENT"}]}}';
    };
    await view
      .findAll("button")
      .find((button) => button.text() === "予定を更新")!
      .trigger("click");
    await flushPromises();
    expect(statusText(view)).toBe(TEXTS.scopeInsufficient);
    expect(listedSummaries(view)).toEqual(["Googleの予定", "(no title)"]);
    expect(field(view, "予定名").element.value).toBe("残る予定名");
  });

  it("does not show one account's events under another whose listing failed", async () => {
    const view = await mountView();
    coreAnswers.calendar_check_status = () => {
      throw "Google Calendar request failed: connection refused";
    };
    await choose(view, "int-google");
    expect(statusText(view)).toBe("Google Calendar request failed: connection refused");
    expect(listedSummaries(view)).toEqual([]);
  });

  it("shows a token lost after the listing as the backend's text, before any command", async () => {
    const view = await mountView();
    backend.on("/functions/v1/external-integration-access-token", () => "");
    sent = [];
    await choose(view, "int-google");
    expect(sent).toEqual([]);
    expect(statusText(view)).toBe("Google Calendar の連携トークンが見つかりません");
  });

  it("shows only the latest load when an earlier one answers last", async () => {
    let releaseGoogle!: () => void;
    coreAnswers.calendar_list_events = () =>
      new Promise((resolve) => (releaseGoogle = () => resolve([event("g-late", "遅い答え")])));
    const view = await mountView();
    await choose(view, "int-google");
    await choose(view, "apple_calendar");
    releaseGoogle();
    await flushPromises();
    expect(listedSummaries(view)).toEqual(["ローカルの予定"]);
    expect(statusText(view)).toBe("1件");
  });

  it("does not put an event created in one account into the list of the account chosen meanwhile", async () => {
    let releaseCreate!: () => void;
    coreAnswers.calendar_create_event = () =>
      new Promise((resolve) => (releaseCreate = () => resolve(event("g-new", "Googleに追加"))));
    const view = await mountView();
    await choose(view, "int-google");
    await field(view, "予定名").setValue("Googleに追加");
    await view.get("form").trigger("submit");
    await flushPromises();
    await choose(view, "apple_calendar");
    releaseCreate();
    await flushPromises();
    expect(listedSummaries(view)).toEqual(["ローカルの予定"]);
    expect(statusText(view)).toBe(TEXTS.added);
  });
});

describe("around the view", () => {
  it("fills the name and description from the selected todo", async () => {
    const todo: Todo = {
      id: "t1",
      title: "資料を作る",
      sourceText: "明日までに資料を作る",
      dueHint: "明日まで",
      agentAssistScore: 80,
      artifactKind: "none",
      executionSteps: [],
    };
    const view = await mountView({ active: false, selectedTodo: todo });
    expect(field(view, "予定名").element.value).toBe("資料を作る");
    expect(view.get<HTMLTextAreaElement>('[name="説明"]').element.value).toBe(
      "明日までに資料を作る\n期限メモ: 明日まで",
    );
    await view.setProps({
      selectedTodo: { ...todo, id: "t2", title: "電話する", dueHint: null, sourceText: "電話する" },
    });
    expect(field(view, "予定名").element.value).toBe("電話する");
  });

  it("loads when its tab becomes active, not before", async () => {
    const view = await mountView({ active: false });
    expect(sent).toEqual([]);
    expect(statusText(view)).toBe(TEXTS.initialStatus);
    await view.setProps({ active: true });
    await flushPromises();
    expect(commands()).toEqual(["apple_calendar_check_status", "apple_calendar_list_events"]);
  });

  it("follows integration changes of calendar kinds and ignores the others", async () => {
    const view = await mountView({ active: false });
    dispatchPageEvent(PAGE_EVENTS.externalIntegrationsChanged, { provider: "google_calendar", status: "connected" });
    await flushPromises();
    expect(statusText(view)).toBe(TEXTS.connected);
    dispatchPageEvent(PAGE_EVENTS.externalIntegrationsChanged, { provider: "google_mail", status: "not_connected" });
    await flushPromises();
    expect(statusText(view)).toBe(TEXTS.connected);
    dispatchPageEvent(PAGE_EVENTS.externalIntegrationsChanged, {
      provider: "microsoft_calendar",
      status: "not_connected",
    });
    await flushPromises();
    expect(statusText(view)).toBe(TEXTS.initialStatus);
    expect(sent).toEqual([]);

    await view.setProps({ active: true });
    await flushPromises();
    sent = [];
    dispatchPageEvent(PAGE_EVENTS.externalIntegrationsChanged);
    await flushPromises();
    expect(commands()).toEqual(["apple_calendar_check_status", "apple_calendar_list_events"]);
  });

  it("chooses the desktop's calendar when the accounts cannot be listed", async () => {
    backend.on("/rest/v1/rpc/list_external_account_permissions", () => ({ status: 500, body: { message: "down" } }));
    backend.on("/rest/v1/external_integrations", () => ({ status: 500, body: { message: "down" } }));
    const view = await mountView();
    expect(view.get<HTMLSelectElement>("select").element.value).toBe("apple_calendar");
    expect(view.findAll("option")).toHaveLength(2);
    expect(statusText(view)).toBe("1件");
  });

  it("outside the desktop app says so in the status line and sends nothing", async () => {
    delete window.__VELMORA_SHELL__;
    resetDesktopBridge();
    const view = await mountView();
    expect(statusText(view)).toBe("カレンダー連携はデスクトップアプリ内でのみ利用できます。");
    expect(sent).toEqual([]);
  });
});
