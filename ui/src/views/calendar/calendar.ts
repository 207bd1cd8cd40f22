import { errorToText } from "../../errors";
import { KINDS } from "../../integrations/kinds";
import { shownName, type IntegrationRecord } from "../../integrations/records";
import type { Todo } from "../../state/todo";
import { isPermissionDenied } from "../settings/appleCalendar";

// The calendar view's rules without the page: which accounts it offers, the
// form's default times, the create payload, event lines and status texts.

/** One event as the calendar commands answer it (the fields the view uses). */
export interface CalendarEvent {
  id: string;
  summary: string;
  description: string;
  location: string;
  start: string;
  end: string;
  htmlLink: string;
}

/** The `payload` argument of the create commands. */
export interface CalendarCreatePayload {
  calendarId: string | null;
  accessToken: string | null;
  summary: string;
  description: string | null;
  location: string | null;
  start: string;
  end: string;
  timeZone: string;
}

/** What the user typed into the event form. */
export interface EventForm {
  calendarId: string;
  summary: string;
  description: string;
  location: string;
  /** Local date-time field values ("2026-12-13T10:30"). */
  start: string;
  end: string;
}

export type CloudCalendarKind = "google_calendar" | "microsoft_calendar";

export const CLOUD_CALENDAR_KINDS: readonly CloudCalendarKind[] = ["google_calendar", "microsoft_calendar"];

/** The select value of the desktop's own calendar store. */
export const LOCAL_CALENDAR_CHOICE = "apple_calendar";

export const TEXTS = {
  accountPlaceholder: "カレンダーアカウント",
  initialStatus: "未接続",
  connected: "連携済み",
  checking: "確認中",
  adding: "追加中",
  added: "追加しました",
  eventCountSuffix: "件",
  noEvents: "予定はありません",
  noTitle: "(no title)",
  accountMissing: "カレンダーアカウントが未連携です",
  localChosen: "iOS / Apple Calendarが選択されています",
  scopeInsufficient: "カレンダーの権限が不足しています。設定から対象カレンダーをもう一度連携してください。",
  localDenied: "macOSのカレンダー設定でVelmora Voiceをオンにしてから、もう一度権限を確認してください。",
  fallbackError: "カレンダー連携でエラーが発生しました",
  dueMemoPrefix: "期限メモ: ",
} as const;

/** The feature labels the commands fail with outside the desktop app. */
export const FEATURE_LABELS = {
  google_calendar: "Google Calendar連携",
  microsoft_calendar: "Outlook Calendar連携",
  local: "iOS / Apple Calendar連携",
  view: "カレンダー連携",
} as const;

/** The desktop store's name in the account select: Apple Calendar on a Mac, the desktop's calendar elsewhere. */
export function localCalendarLabel(platform = typeof navigator === "undefined" ? "" : navigator.userAgent): string {
  return /Linux/i.test(platform) && !/Android/i.test(platform)
    ? "デスクトップのカレンダー (Evolution / GNOME)"
    : "iOS / Apple Calendar (iCloud)";
}

export interface CalendarAccount {
  /** The select value: the integration id. */
  value: string;
  label: string;
  kind: CloudCalendarKind;
  record: IntegrationRecord;
}

function isCloudCalendarKind(kind: string): kind is CloudCalendarKind {
  return (CLOUD_CALENDAR_KINDS as readonly string[]).includes(kind);
}

/** The connected Google and Outlook calendar accounts, sorted by "{kind label} - {shown name}". */
export function calendarAccounts(records: readonly IntegrationRecord[]): CalendarAccount[] {
  const accounts: CalendarAccount[] = [];
  for (const record of records) {
    const kind = record.provider;
    if (record.status !== "connected" || !isCloudCalendarKind(kind)) continue;
    accounts.push({
      value: record.id || `${kind}:${record.externalAccountId}`,
      label: `${KINDS[kind].label} - ${shownName(record)}`,
      kind,
      record,
    });
  }
  return accounts.sort((a, b) => a.label.localeCompare(b.label));
}

/** The choice after the accounts were read: kept when local or still listed, else the local calendar. */
export function keptChoice(current: string, accounts: readonly CalendarAccount[]): string {
  if (current === LOCAL_CALENDAR_CHOICE || accounts.some((account) => account.value === current)) return current;
  return LOCAL_CALENDAR_CHOICE;
}

/**
 * The cloud account a command needs: fails when the local calendar is chosen
 * or the choice names no listed account.
 */
export function chosenCloudAccount(choice: string, accounts: readonly CalendarAccount[]): CalendarAccount {
  if (choice === LOCAL_CALENDAR_CHOICE) throw new Error(TEXTS.localChosen);
  const account = accounts.find((entry) => entry.value === choice);
  if (!account) throw new Error(TEXTS.accountMissing);
  return account;
}

const pad = (value: number) => String(value).padStart(2, "0");

/** A date as a local date-time field value: "YYYY-MM-DDTHH:mm" in local time. */
export function toLocalInputValue(date: Date): string {
  const year = String(date.getFullYear()).padStart(4, "0");
  return `${year}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

const HALF_HOUR_MS = 30 * 60 * 1000;

/**
 * The form's default slot: the next half hour when the minutes are below 30,
 * else the next full hour; thirty minutes long.
 */
export function defaultEventTimes(now: Date): { start: Date; end: Date } {
  const start = new Date(now.getTime());
  start.setSeconds(0, 0);
  if (start.getMinutes() < 30) start.setMinutes(30);
  else start.setHours(start.getHours() + 1, 0);
  return { start, end: new Date(start.getTime() + HALF_HOUR_MS) };
}

/** A field value as a UTC ISO time; an empty value stays empty and one that is no date is sent as typed. */
export function localInputToIso(value: string): string {
  if (value === "") return "";
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? value : date.toISOString();
}

/**
 * A field value as the wall-clock time it shows ("2026-12-13T10:30:00"), for a
 * provider that reads the time in the payload's time zone; empty and
 * unparsable values as for `localInputToIso`.
 */
export function localInputToWallClock(value: string): string {
  if (value === "") return "";
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return value;
  return `${toLocalInputValue(date)}:${pad(date.getSeconds())}`;
}

/** The system's time-zone name, else "Asia/Tokyo". */
export function systemTimeZone(): string {
  try {
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    if (typeof zone === "string" && zone !== "") return zone;
  } catch {
    // No Intl time zones: the product's home zone.
  }
  return "Asia/Tokyo";
}

const orNull = (value: string) => (value === "" ? null : value);

/**
 * How start and end are written: as UTC ISO times, or (for Microsoft Graph,
 * which reads `dateTime` as a wall-clock time in `timeZone`) as the local
 * wall-clock time shown in the form.
 */
export type PayloadTimes = "utc" | "wall-clock";

/** The create payload for the form, with the token (null for the local calendar). */
export function createPayload(
  form: EventForm,
  accessToken: string | null,
  times: PayloadTimes = "utc",
  timeZone = systemTimeZone(),
): CalendarCreatePayload {
  const written = times === "utc" ? localInputToIso : localInputToWallClock;
  return {
    calendarId: orNull(form.calendarId.trim()),
    accessToken,
    summary: form.summary,
    description: orNull(form.description),
    location: orNull(form.location),
    start: written(form.start),
    end: written(form.end),
    timeZone,
  };
}

/** The event name and description a selected todo suggests. */
export function eventFieldsOfTodo(todo: Todo): { summary: string; description: string } {
  const hint = todo.dueHint?.trim();
  const description = hint ? `${todo.sourceText}\n${TEXTS.dueMemoPrefix}${todo.dueHint}` : todo.sourceText;
  return { summary: todo.title, description };
}

/** The list with the created event first, replacing one with the same id. */
export function withCreatedFirst(events: readonly CalendarEvent[], created: CalendarEvent): CalendarEvent[] {
  return [created, ...events.filter((event) => event.id !== created.id)];
}

const DATE_ONLY = /^\d{4}-\d{2}-\d{2}$/;
// Microsoft Graph writes seven fractional digits, more than a Date reads everywhere.
const LONG_FRACTION = /(T\d{2}:\d{2}:\d{2}\.\d{3})\d+/;
const WITHOUT_OFFSET = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?$/;

/**
 * Graph lists event times in UTC without saying so ("2026-12-14T01:30:00.0000000");
 * marks such a time as UTC so that it shows in the local zone. Other values stay.
 */
export function markUtc(value: string): string {
  return WITHOUT_OFFSET.test(value) ? `${value.replace(LONG_FRACTION, "$1")}Z` : value;
}
const dateTimeFormat = new Intl.DateTimeFormat("ja-JP", {
  month: "numeric",
  day: "numeric",
  hour: "2-digit",
  minute: "2-digit",
});
const dateFormat = new Intl.DateTimeFormat("ja-JP", { month: "numeric", day: "numeric" });

/** An event time for the list: month, day, hour and minute in "ja-JP"; a value that is no date as it is. */
export function formatEventTime(value: string): string {
  if (value === "") return "";
  // An all-day event's date names a calendar day, not midnight UTC.
  if (DATE_ONLY.test(value)) {
    const [year, month, day] = value.split("-").map(Number);
    return dateFormat.format(new Date(year!, month! - 1, day!));
  }
  const date = new Date(value.replace(LONG_FRACTION, "$1"));
  return Number.isNaN(date.getTime()) ? value : dateTimeFormat.format(date);
}

/** The lines one event shows in the list. */
export function eventLines(event: CalendarEvent): { title: string; when: string; detail: string } {
  const when = [event.start, event.end].map(formatEventTime).filter((part) => part !== "");
  return {
    title: event.summary || TEXTS.noTitle,
    when: when.join(" - "),
    detail: event.location || event.description || event.id,
  };
}

const SCOPE_TEXTS = [
  "ACCESS_TOKEN_SCOPE_INSUFFICIENT",
  "insufficient authentication scopes",
  "Insufficient Permission",
];

/** How a failed load or add reads in the status line, and whether the local calendar was refused. */
export function calendarErrorStatus(error: unknown): { text: string; localDenied: boolean } {
  const message = error === undefined || error === null ? "" : errorToText(error);
  if (SCOPE_TEXTS.some((text) => message.includes(text))) return { text: TEXTS.scopeInsufficient, localDenied: false };
  if (isPermissionDenied(message)) return { text: TEXTS.localDenied, localDenied: true };
  return { text: message.trim() !== "" ? message : TEXTS.fallbackError, localDenied: false };
}
