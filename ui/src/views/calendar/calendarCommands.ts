import { invokeCore } from "../../bridge/desktop";
import { integrationAccessToken } from "../../integrations/integrations";
import {
  FEATURE_LABELS,
  createPayload,
  markUtc,
  type CalendarAccount,
  type CalendarEvent,
  type CloudCalendarKind,
  type EventForm,
  type PayloadTimes,
} from "./calendar";

// The calendar commands of the core, one set per calendar source. A cloud
// account's provider token is fetched from the backend right before each
// command and never kept.

/** The calendar the view works on: the desktop's own store or a cloud account. */
export type CalendarSource = { kind: "local" } | { kind: "cloud"; account: CalendarAccount };

const PAGE_SIZE = 20;

interface CloudCommands {
  check: string;
  list: string;
  create: string;
  /** How the provider reads the payload's start and end. */
  payloadTimes: PayloadTimes;
  /** Brings the provider's listed times into a form the page reads. */
  listedTime: (value: string) => string;
}

const COMMANDS: Record<CloudCalendarKind, CloudCommands> = {
  google_calendar: {
    check: "calendar_check_status",
    list: "calendar_list_events",
    create: "calendar_create_event",
    payloadTimes: "utc",
    listedTime: (value) => value,
  },
  // Graph reads a created event's dateTime in its timeZone and answers in that
  // zone, but lists times in UTC, both without an offset.
  microsoft_calendar: {
    check: "outlook_calendar_check_status",
    list: "outlook_calendar_list_events",
    create: "outlook_calendar_create_event",
    payloadTimes: "wall-clock",
    listedTime: markUtc,
  },
};

function freshToken(account: CalendarAccount): Promise<string> {
  return integrationAccessToken(account.kind, account.record.id || null);
}

function eventList(value: unknown): CalendarEvent[] {
  return Array.isArray(value) ? (value as CalendarEvent[]) : [];
}

/** Checks the source and lists its events from `now` on (at most 20). */
export async function loadEvents(
  source: CalendarSource,
  calendarId: string | null,
  now: Date,
): Promise<CalendarEvent[]> {
  const range = { calendarId, timeMin: now.toISOString(), timeMax: null, maxResults: PAGE_SIZE };
  if (source.kind === "local") {
    await invokeCore("apple_calendar_check_status", undefined, FEATURE_LABELS.local);
    return eventList(await invokeCore("apple_calendar_list_events", range, FEATURE_LABELS.local));
  }
  const { account } = source;
  const label = FEATURE_LABELS[account.kind];
  const commands = COMMANDS[account.kind];
  await invokeCore(commands.check, { accessToken: await freshToken(account) }, label);
  const listed = eventList(
    await invokeCore(commands.list, { ...range, accessToken: await freshToken(account) }, label),
  );
  return listed.map((event) => ({
    ...event,
    start: commands.listedTime(event.start),
    end: commands.listedTime(event.end),
  }));
}

/** Creates the form's event in the source and resolves with the created event. */
export async function createEvent(source: CalendarSource, form: EventForm): Promise<CalendarEvent> {
  if (source.kind === "local") {
    return invokeCore<CalendarEvent>(
      "apple_calendar_create_event",
      { payload: createPayload(form, null) },
      FEATURE_LABELS.local,
    );
  }
  const { account } = source;
  const commands = COMMANDS[account.kind];
  const payload = createPayload(form, await freshToken(account), commands.payloadTimes);
  return invokeCore<CalendarEvent>(commands.create, { payload }, FEATURE_LABELS[account.kind]);
}
