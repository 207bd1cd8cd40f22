import { describe, expect, it } from "vitest";
import type { IntegrationRecord } from "../../integrations/records";
import type { Todo } from "../../state/todo";
import {
  LOCAL_CALENDAR_CHOICE,
  TEXTS,
  calendarAccounts,
  calendarErrorStatus,
  chosenCloudAccount,
  createPayload,
  defaultEventTimes,
  eventFieldsOfTodo,
  eventLines,
  formatEventTime,
  keptChoice,
  localCalendarLabel,
  localInputToIso,
  markUtc,
  toLocalInputValue,
  withCreatedFirst,
  type CalendarEvent,
} from "./calendar";

// Dates are built from local parts, so the cases hold in any time zone.
const local = (year: number, month: number, day: number, hour: number, minute: number, second = 0) =>
  new Date(year, month - 1, day, hour, minute, second);

describe("defaultEventTimes", () => {
  const cases = [
    { now: local(2026, 12, 13, 10, 29), start: "2026-12-13T10:30", end: "2026-12-13T11:00" },
    { now: local(2026, 12, 13, 10, 30), start: "2026-12-13T11:00", end: "2026-12-13T11:30" },
    { now: local(2026, 12, 13, 10, 0), start: "2026-12-13T10:30", end: "2026-12-13T11:00" },
    { now: local(2026, 12, 13, 10, 29, 59), start: "2026-12-13T10:30", end: "2026-12-13T11:00" },
    { now: local(2026, 12, 31, 23, 45), start: "2027-01-01T00:00", end: "2027-01-01T00:30" },
    { now: local(2026, 12, 31, 23, 10), start: "2026-12-31T23:30", end: "2027-01-01T00:00" },
  ];
  for (const { now, start, end } of cases) {
    it(`at ${toLocalInputValue(now)}:${now.getSeconds()} proposes ${start} to ${end}`, () => {
      const slot = defaultEventTimes(now);
      expect([toLocalInputValue(slot.start), toLocalInputValue(slot.end)]).toEqual([start, end]);
      expect(slot.start.getSeconds()).toBe(0);
      expect(slot.start.getMilliseconds()).toBe(0);
    });
  }

  it("writes the year with four digits", () => {
    const early = local(2026, 1, 2, 3, 4);
    early.setFullYear(987);
    expect(toLocalInputValue(early)).toBe("0987-01-02T03:04");
  });
});

describe("createPayload", () => {
  const form = {
    calendarId: " primary ",
    summary: "定例会議",
    description: "",
    location: "会議室A",
    start: "2026-12-13T10:30",
    end: "not a time",
  };

  it("sends local field times as UTC ISO, empty texts as null and unparsable times as typed", () => {
    expect(createPayload(form, "token-1", "utc", "Asia/Tokyo")).toEqual({
      calendarId: "primary",
      accessToken: "token-1",
      summary: "定例会議",
      description: null,
      location: "会議室A",
      start: local(2026, 12, 13, 10, 30).toISOString(),
      end: "not a time",
      timeZone: "Asia/Tokyo",
    });
  });

  it("sends an empty calendar id as null and an empty time as the empty string", () => {
    const payload = createPayload({ ...form, calendarId: "  ", start: "" }, null, "utc", "Europe/Berlin");
    expect(payload.calendarId).toBeNull();
    expect(payload.accessToken).toBeNull();
    expect(payload.start).toBe("");
  });

  it("writes the wall-clock time shown for a provider that reads it in the payload's zone", () => {
    const payload = createPayload({ ...form, end: "" }, "token-2", "wall-clock", "Asia/Tokyo");
    expect([payload.start, payload.end, payload.timeZone]).toEqual(["2026-12-13T10:30:00", "", "Asia/Tokyo"]);
    expect(createPayload(form, "token-2", "wall-clock").end).toBe("not a time");
  });

  it("gives UTC times that end in Z, which the desktop store requires", () => {
    expect(localInputToIso("2026-12-13T10:30")).toMatch(/^2026-12-1[23]T\d{2}:\d{2}:00\.000Z$/);
  });
});

const record = (
  id: string,
  provider: IntegrationRecord["provider"],
  displayName: string | null,
  status: IntegrationRecord["status"] = "connected",
): IntegrationRecord => ({
  id,
  userId: "user-1",
  accountId: null,
  authProvider: provider.startsWith("google") ? "google" : provider.startsWith("microsoft") ? "microsoft" : "apple",
  provider,
  status,
  externalAccountId: displayName ?? "",
  displayName,
  scopes: [],
  metadata: {},
  tokenRef: null,
  connectedAt: null,
  createdAt: "",
  updatedAt: "",
});

describe("calendarAccounts", () => {
  const records = [
    record("o1", "microsoft_calendar", "taro@contoso.example"),
    record("g2", "google_calendar", "zeta@example.com"),
    record("m1", "google_mail", "mail@example.com"),
    record("a1", "apple_calendar", "Apple Calendar"),
    record("g3", "google_calendar", "lost@example.com", "needs_reauth"),
    record("g1", "google_calendar", "alpha@example.com"),
  ];

  it("offers the connected Google and Outlook calendars sorted by kind label and name", () => {
    expect(calendarAccounts(records).map((account) => [account.value, account.label, account.kind])).toEqual([
      ["g1", "Google Calendar - alpha@example.com", "google_calendar"],
      ["g2", "Google Calendar - zeta@example.com", "google_calendar"],
      ["o1", "Outlook Calendar - taro@contoso.example", "microsoft_calendar"],
    ]);
  });

  it("keeps the local calendar or a listed account as the choice, and falls back to the local calendar", () => {
    const accounts = calendarAccounts(records);
    const cases = [
      { current: LOCAL_CALENDAR_CHOICE, expected: LOCAL_CALENDAR_CHOICE },
      { current: "g2", expected: "g2" },
      { current: "g3", expected: LOCAL_CALENDAR_CHOICE },
      { current: "", expected: LOCAL_CALENDAR_CHOICE },
    ];
    for (const { current, expected } of cases) expect(keptChoice(current, accounts), current).toBe(expected);
    expect(keptChoice("g2", []), "after a failed listing").toBe(LOCAL_CALENDAR_CHOICE);
  });

  it("refuses a cloud operation for the local calendar or an account that is not listed", () => {
    const accounts = calendarAccounts(records);
    expect(chosenCloudAccount("o1", accounts).kind).toBe("microsoft_calendar");
    expect(() => chosenCloudAccount(LOCAL_CALENDAR_CHOICE, accounts)).toThrow(TEXTS.localChosen);
    expect(() => chosenCloudAccount("", accounts)).toThrow(TEXTS.accountMissing);
    expect(() => chosenCloudAccount("m1", accounts)).toThrow(TEXTS.accountMissing);
  });
});

describe("calendarErrorStatus", () => {
  const cases: { name: string; error: unknown; text: string; localDenied?: boolean }[] = [
    {
      name: "Google's scope error",
      error:
        'Google Calendar list failed: 403 Forbidden {"status":"PERMISSION_DENIED","reason":"ACCESS_TOKEN_SCOPE_INSUFFICIENT"}',
      text: TEXTS.scopeInsufficient,
    },
    {
      name: "insufficient scopes",
      error: new Error("Request had insufficient authentication scopes."),
      text: TEXTS.scopeInsufficient,
    },
    {
      name: "Insufficient Permission",
      error: "Outlook Calendar create failed: 403 Insufficient Permission",
      text: TEXTS.scopeInsufficient,
    },
    {
      name: "a denied local calendar",
      error:
        "Apple Calendarへのアクセスが許可されていません。macOSのシステム設定 > プライバシーとセキュリティ > カレンダーでVelmora Voiceを許可してください。",
      text: TEXTS.localDenied,
      localDenied: true,
    },
    {
      name: "any other error",
      error: "Google Calendar request failed: connection refused",
      text: "Google Calendar request failed: connection refused",
    },
    { name: "an object with a message", error: { message: "backend down" }, text: "backend down" },
    { name: "an empty error", error: "", text: TEXTS.fallbackError },
    { name: "nothing", error: undefined, text: TEXTS.fallbackError },
  ];
  for (const { name, error, text, localDenied = false } of cases) {
    it(name, () => expect(calendarErrorStatus(error)).toEqual({ text, localDenied }));
  }
});

describe("event lines", () => {
  const event = (fields: Partial<CalendarEvent>): CalendarEvent => ({
    id: "ev-1",
    summary: "",
    description: "",
    location: "",
    start: "",
    end: "",
    htmlLink: "",
    ...fields,
  });

  it("shows month, day, two-digit hour and minute in ja-JP, joined by ' - '", () => {
    const start = local(2026, 12, 3, 9, 5).toISOString();
    const end = local(2026, 12, 3, 10, 0).toISOString();
    expect(eventLines(event({ summary: "朝会", start, end })).when).toBe("12/3 09:05 - 12/3 10:00");
  });

  it("reads Graph's seven fractional digits, and marks its listed times without offset as UTC", () => {
    const at = local(2026, 12, 3, 9, 5);
    const graphUtc = at.toISOString().replace(".000Z", ".0000000");
    expect(markUtc(graphUtc)).toBe(at.toISOString());
    expect(formatEventTime(markUtc(graphUtc))).toBe("12/3 09:05");
    expect(formatEventTime("2026-12-03T09:05:00.0000000")).toBe("12/3 09:05");
    for (const kept of ["2026-12-03T09:05:00Z", "2026-12-03T09:05:00+09:00", "2026-12-03", "", "someday"]) {
      expect(markUtc(kept), kept).toBe(kept);
    }
  });

  it("keeps an unreadable time as it is and shows an all-day date as that day", () => {
    expect(formatEventTime("someday")).toBe("someday");
    expect(formatEventTime("2026-12-24")).toBe("12/24");
  });

  it("falls back to (no title) and to location, description, id", () => {
    const cases = [
      { fields: { location: "本社", description: "議題" }, title: TEXTS.noTitle, detail: "本社" },
      { fields: { summary: "面談", description: "議題" }, title: "面談", detail: "議題" },
      { fields: { summary: "面談" }, title: "面談", detail: "ev-1" },
    ];
    for (const { fields, title, detail } of cases) {
      const lines = eventLines(event(fields));
      expect([lines.title, lines.detail]).toEqual([title, detail]);
    }
  });

  it("puts a created event first and replaces the listed one with its id", () => {
    const listed = [event({ id: "a" }), event({ id: "b", summary: "old" }), event({ id: "c" })];
    const created = event({ id: "b", summary: "new" });
    expect(withCreatedFirst(listed, created).map((entry) => [entry.id, entry.summary])).toEqual([
      ["b", "new"],
      ["a", ""],
      ["c", ""],
    ]);
  });
});

describe("eventFieldsOfTodo", () => {
  const todo = (dueHint: string | null): Todo => ({
    id: "t1",
    title: "資料を作る",
    sourceText: "明日までに資料を作る",
    dueHint,
    agentAssistScore: 50,
    artifactKind: "none",
    executionSteps: [],
  });

  it("takes the title and the source text, with the due hint on a second line", () => {
    expect(eventFieldsOfTodo(todo("明日まで"))).toEqual({
      summary: "資料を作る",
      description: "明日までに資料を作る\n期限メモ: 明日まで",
    });
    expect(eventFieldsOfTodo(todo(null)).description).toBe("明日までに資料を作る");
    expect(eventFieldsOfTodo(todo("  ")).description).toBe("明日までに資料を作る");
  });
});

describe("localCalendarLabel", () => {
  it("names the desktop's calendar on Linux and Apple Calendar elsewhere", () => {
    expect(localCalendarLabel("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15")).toMatch(
      /^デスクトップのカレンダー/,
    );
    expect(localCalendarLabel("Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15")).toBe(
      "iOS / Apple Calendar (iCloud)",
    );
  });
});
