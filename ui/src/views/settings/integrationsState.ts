import { ref } from "vue";
import { invokeCore } from "../../bridge/desktop";
import { PAGE_EVENTS, dispatchPageEvent } from "../../events";
import { listIntegrations } from "../../integrations/integrations";
import type { IntegrationRecord } from "../../integrations/records";
import type { TextKey } from "./i18n";

// What the settings panel shows of the integrations, shared by the panel and
// its integrations section. Status lines hold a text key (translated when
// shown, so they follow the language) or a text as it came.

export type StatusLine = { key: TextKey; suffix?: string } | { text: string } | null;

export const integrationRecords = ref<IntegrationRecord[]>([]);
export const integrationStatus = ref<StatusLine>(null);
export const appleCalendarStatus = ref<StatusLine>({ key: "common.notChecked" });
export const sectionBusy = ref(false);

function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== "" ? message : String(error);
}

export function errorLine(error: unknown): StatusLine {
  return { text: messageOf(error) };
}

export function hasConnectedAppleCalendar(): boolean {
  return integrationRecords.value.some(
    (record) => record.provider === "apple_calendar" && record.status === "connected",
  );
}

function followAppleCalendar(): void {
  appleCalendarStatus.value = {
    key: hasConnectedAppleCalendar() ? "integrations.appleCalendarReady" : "common.notChecked",
  };
}

// Listings overlap: a consent's callback switches the backend session to the
// provider account and back, and each switch lists again while the callback
// stores the new record. Only the answer of the newest listing started is
// shown, none started before a sign-out, and records put into the list after
// a listing started stay on top of its answer: an older answer would show
// another account's records or drop the record just connected.
let listingsStarted = 0;
let listChanges = 0;
let lastClear = 0;
const PUTS_KEPT = 16;
let recentPuts: { change: number; record: IntegrationRecord }[] = [];

function withFirst(records: readonly IntegrationRecord[], record: IntegrationRecord): IntegrationRecord[] {
  return [record, ...records.filter((item) => item.id !== record.id)];
}

/** Lists the integrations again; a failure shows in the section's status line. */
export async function reloadIntegrations(): Promise<void> {
  const listing = ++listingsStarted;
  const changesAtStart = listChanges;
  const outdated = () => listing !== listingsStarted || lastClear > changesAtStart;
  try {
    const records = await listIntegrations();
    if (outdated()) return;
    integrationRecords.value = recentPuts
      .filter((put) => put.change > changesAtStart)
      .reduce((shown, put) => withFirst(shown, put.record), records);
    integrationStatus.value = null;
  } catch (error) {
    if (outdated()) return;
    integrationStatus.value = errorLine(error);
    console.error("External integrations refresh failed", messageOf(error));
  }
  followAppleCalendar();
}

export function clearIntegrations(): void {
  lastClear = ++listChanges;
  recentPuts = [];
  integrationRecords.value = [];
  followAppleCalendar();
}

/** Shows the record first in the list, replacing one with the same id. */
export function putFirst(record: IntegrationRecord): void {
  recentPuts = [...recentPuts, { change: ++listChanges, record }].slice(-PUTS_KEPT);
  integrationRecords.value = withFirst(integrationRecords.value, record);
  followAppleCalendar();
}

// ---- the IMAP/SMTP account ----

export interface ImapSmtpSettings {
  host: string;
  smtpPort: string;
  smtpUser: string;
  imapPort: string;
  hasPassword: boolean;
  configured: boolean;
}

export const imapSettings = ref<ImapSmtpSettings | null>(null);
export const imapStatus = ref<StatusLine>({ key: "integrations.imapPrompt" });

function text(value: unknown): string {
  return typeof value === "string" ? value : typeof value === "number" ? String(value) : "";
}

export function settingsFrom(value: unknown): ImapSmtpSettings {
  const raw = (value ?? {}) as Record<string, unknown>;
  return {
    host: text(raw.host),
    smtpPort: text(raw.smtpPort),
    smtpUser: text(raw.smtpUser),
    imapPort: text(raw.imapPort),
    hasPassword: raw.hasPassword === true,
    configured: raw.configured === true,
  };
}

/** The core's answer when no settings file exists yet: nothing is set up, which is no failure. */
const NO_SETTINGS_FILE = ".env.mail was not found";

/**
 * Loads the stored IMAP/SMTP settings from the core; without a settings file
 * the form is empty and asks for an account, any other failure shows in the
 * form's status line.
 */
export async function loadImapSettings(): Promise<void> {
  try {
    imapSettings.value = settingsFrom(await invokeCore("mail_get_imap_smtp_settings", undefined, "メール連携"));
    imapStatus.value = { key: imapSettings.value.configured ? "integrations.imapSaved" : "integrations.imapPrompt" };
  } catch (error) {
    if (messageOf(error) === NO_SETTINGS_FILE) {
      imapSettings.value = settingsFrom({});
      imapStatus.value = { key: "integrations.imapPrompt" };
    } else {
      imapStatus.value = errorLine(error);
    }
  }
}

export interface ImapSmtpForm {
  host: string;
  smtpPort: string;
  smtpUser: string;
  imapPort: string;
  password: string;
}

/** Saves the form with the core; resolves true when saved. */
export async function saveImapSettings(form: ImapSmtpForm): Promise<boolean> {
  try {
    imapSettings.value = settingsFrom(
      await invokeCore("mail_save_imap_smtp_settings", { payload: { ...form } }, "メール連携"),
    );
    imapStatus.value = { key: "integrations.imapSavedDone" };
    dispatchPageEvent(PAGE_EVENTS.externalIntegrationsChanged);
    return true;
  } catch (error) {
    imapStatus.value = errorLine(error);
    return false;
  }
}
