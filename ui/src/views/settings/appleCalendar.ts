import { invokeCore, isDesktopRuntime, openExternal } from "../../bridge/desktop";
import { grantAppleCalendar, notifyIntegrationsChanged } from "../../integrations/integrations";
import type { IntegrationRecord } from "../../integrations/records";
import type { TextKey } from "./i18n";

// The local calendar permission (Apple Calendar on a Mac, the desktop's
// calendar store on Linux): checked by the core, recorded in the backend as a
// permission without a token.

const PRIVACY_SETTINGS_URL = "x-apple.systempreferences:com.apple.preference.security?Privacy_Calendars";
const DENIED_TEXTS = [
  "Apple Calendarへのアクセスが許可されていません",
  "Apple Calendarへのアクセスが許可されませんでした",
  "Calendarへのアクセスが許可",
];

export interface AppleCalendarOutcome {
  connected: boolean;
  /** The status line: a text key, or a text as it is. */
  status: { key: TextKey; suffix?: string } | { text: string };
  record: IntegrationRecord | null;
}

function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : String(error);
}

export function isPermissionDenied(message: string): boolean {
  return DENIED_TEXTS.some((text) => message.includes(text));
}

/** The runtime recorded with the permission. */
function runtimeName(): string {
  const platform = typeof navigator === "undefined" ? "" : `${navigator.platform} ${navigator.userAgent}`;
  return /Mac/i.test(platform) ? "macos" : /Linux/i.test(platform) ? "linux" : "macos";
}

/** Opens the system's calendar privacy settings (the core's command in the desktop app). */
export async function openPrivacySettings(): Promise<void> {
  if (isDesktopRuntime()) await invokeCore("open_apple_calendar_privacy_settings", undefined, "Apple Calendar設定");
  else await openExternal(PRIVACY_SETTINGS_URL);
}

function part(value: unknown): string {
  if (value === undefined || value === null || value === "") return "-";
  return String(value);
}

/** " (before -> after, granted=…, bundle[, error])", or " (the diagnosis's error)". */
export async function diagnosticSuffix(): Promise<string> {
  try {
    const status = await invokeCore<Record<string, unknown>>(
      "apple_calendar_debug_status",
      undefined,
      "iOS / Apple Calendar連携診断",
    );
    const error = status?.requestError;
    return ` (${part(status?.statusBefore)} -> ${part(status?.statusAfter)}, granted=${part(status?.requestGranted)}, ${part(
      status?.bundleIdentifier,
    )}${error ? `, ${String(error)}` : ""})`;
  } catch (error) {
    return ` (${messageOf(error)})`;
  }
}

async function settingsRequired(): Promise<AppleCalendarOutcome> {
  try {
    await openPrivacySettings();
  } catch {
    // The text below says what to do either way.
  }
  return {
    connected: false,
    status: { key: "integrations.appleCalendarSettingsRequired", suffix: await diagnosticSuffix() },
    record: null,
  };
}

/**
 * "権限を確認": asks the core for calendar access and records the permission.
 * On a denial the privacy settings open (unless `openSettingsOnDenial` is false).
 */
export async function checkAppleCalendar(
  openSettingsOnDenial = true,
): Promise<AppleCalendarOutcome & { denied: boolean }> {
  try {
    await invokeCore("apple_calendar_check_status", undefined, "iOS / Apple Calendar連携");
  } catch (error) {
    const message = messageOf(error);
    if (!isPermissionDenied(message))
      return { connected: false, status: { text: message }, record: null, denied: false };
    if (!openSettingsOnDenial) return { connected: false, status: { text: message }, record: null, denied: true };
    return { ...(await settingsRequired()), denied: true };
  }
  try {
    const record = await grantAppleCalendar(runtimeName());
    notifyIntegrationsChanged("apple_calendar", "connected", record?.id);
    return { connected: true, status: { key: "integrations.appleCalendarReady" }, record, denied: false };
  } catch (error) {
    return { connected: false, status: { text: messageOf(error) }, record: null, denied: false };
  }
}

/**
 * "権限要求後に設定を開く": the check first; only a denial (while not already
 * connected) goes on to open the privacy settings.
 */
export async function requestThenOpenSettings(
  alreadyConnected: boolean,
  onStatus: (outcome: AppleCalendarOutcome) => void,
): Promise<AppleCalendarOutcome> {
  const checked = await checkAppleCalendar(false);
  if (checked.connected || alreadyConnected || !checked.denied) return checked;
  onStatus({ connected: false, status: { key: "integrations.appleCalendarOpenSettings" }, record: null });
  return settingsRequired();
}
