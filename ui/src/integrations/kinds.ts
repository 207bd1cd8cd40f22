// The kinds of external integration the page knows, and how each one is
// connected: which backend sign-in provider, which provider scopes and which
// extra query parameters its consent asks for.

export const INTEGRATION_KINDS = [
  "google_calendar",
  "google_mail",
  "microsoft_mail",
  "microsoft_calendar",
  "apple_calendar",
  "slack",
] as const;

export type IntegrationKind = (typeof INTEGRATION_KINDS)[number];

/** The kinds connected through a provider consent in the browser. */
export const CLOUD_KINDS = ["google_calendar", "google_mail", "microsoft_mail", "microsoft_calendar"] as const;
export type CloudKind = (typeof CLOUD_KINDS)[number];

export type AuthFamily = "google" | "microsoft" | "apple" | "slack";
export const AUTH_FAMILIES: readonly AuthFamily[] = ["google", "microsoft", "apple", "slack"];

export type IntegrationStatus = "connected" | "needs_reauth" | "not_connected";

const GOOGLE_SCOPE = (path: string) => `https://www.googleapis.com/${path}`;
const GRAPH_SCOPE = (name: string) => `https://graph.microsoft.com/${name}`;

/** The Graph permissions a Microsoft access token lists by short name, and their full scope URLs. */
export const GRAPH_SHORT_SCOPES: Readonly<Record<string, string>> = {
  "Mail.Read": GRAPH_SCOPE("Mail.Read"),
  "Mail.Send": GRAPH_SCOPE("Mail.Send"),
  "Calendars.ReadWrite": GRAPH_SCOPE("Calendars.ReadWrite"),
  "User.Read": GRAPH_SCOPE("User.Read"),
};

const GOOGLE_QUERY = { access_type: "offline", prompt: "select_account consent" };
const MICROSOFT_QUERY = { prompt: "select_account" };
const MICROSOFT_BASE_SCOPES = ["openid", "email", "profile", "offline_access"];

export interface KindInfo {
  label: string;
  /** The backend's sign-in provider; null for a local permission. */
  signInProvider: "google" | "azure" | "slack" | null;
  family: AuthFamily;
  scopes: readonly string[];
  queryParams: Readonly<Record<string, string>>;
}

export const KINDS: Readonly<Record<IntegrationKind, KindInfo>> = {
  google_calendar: {
    label: "Google Calendar",
    signInProvider: "google",
    family: "google",
    scopes: [GOOGLE_SCOPE("auth/calendar.events")],
    queryParams: GOOGLE_QUERY,
  },
  google_mail: {
    label: "Gmail",
    signInProvider: "google",
    family: "google",
    scopes: [
      GOOGLE_SCOPE("auth/gmail.readonly"),
      GOOGLE_SCOPE("auth/gmail.send"),
      GOOGLE_SCOPE("auth/gmail.settings.basic"),
    ],
    queryParams: GOOGLE_QUERY,
  },
  microsoft_mail: {
    label: "Outlook",
    signInProvider: "azure",
    family: "microsoft",
    scopes: [...MICROSOFT_BASE_SCOPES, GRAPH_SCOPE("User.Read"), GRAPH_SCOPE("Mail.Read"), GRAPH_SCOPE("Mail.Send")],
    queryParams: MICROSOFT_QUERY,
  },
  microsoft_calendar: {
    label: "Outlook Calendar",
    signInProvider: "azure",
    family: "microsoft",
    scopes: [...MICROSOFT_BASE_SCOPES, GRAPH_SCOPE("User.Read"), GRAPH_SCOPE("Calendars.ReadWrite")],
    queryParams: MICROSOFT_QUERY,
  },
  apple_calendar: {
    label: "Apple Calendar",
    signInProvider: null,
    family: "apple",
    scopes: [],
    queryParams: {},
  },
  slack: {
    label: "Slack",
    signInProvider: "slack",
    family: "slack",
    scopes: ["identity.basic", "identity.email", "identity.team"],
    queryParams: {},
  },
};

export function isIntegrationKind(value: unknown): value is IntegrationKind {
  return typeof value === "string" && (INTEGRATION_KINDS as readonly string[]).includes(value);
}

export function isCloudKind(value: unknown): value is CloudKind {
  return typeof value === "string" && (CLOUD_KINDS as readonly string[]).includes(value);
}

export function isAuthFamily(value: unknown): value is AuthFamily {
  return typeof value === "string" && (AUTH_FAMILIES as readonly string[]).includes(value);
}

export function isCalendarKind(kind: IntegrationKind): boolean {
  return kind === "google_calendar" || kind === "microsoft_calendar" || kind === "apple_calendar";
}

export function isMailKind(kind: IntegrationKind): boolean {
  return kind === "google_mail" || kind === "microsoft_mail";
}

/** The integration kind a backend sign-in provider stands for when a callback names none. */
export function kindOfSignInProvider(provider: string | undefined | null): IntegrationKind | null {
  switch (provider) {
    case "google":
      return "google_mail";
    case "azure":
      return "microsoft_mail";
    case "slack":
    case "slack_oidc":
      return "slack";
    default:
      return null;
  }
}
