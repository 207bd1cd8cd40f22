import {
  KINDS,
  isAuthFamily,
  isIntegrationKind,
  type AuthFamily,
  type IntegrationKind,
  type IntegrationStatus,
} from "./kinds";

// The page's view of one external_integrations row, and how rows and the
// answers of the token procedure become one.

export interface IntegrationRecord {
  id: string;
  userId: string;
  accountId: string | null;
  authProvider: AuthFamily;
  provider: IntegrationKind;
  status: IntegrationStatus;
  externalAccountId: string;
  displayName: string | null;
  scopes: string[];
  metadata: Record<string, unknown>;
  tokenRef: string | null;
  connectedAt: string | null;
  createdAt: string;
  updatedAt: string;
}

export const NOT_CONNECTED_NAME = "未連携";
export const CONNECTED_NAME = "連携済み";

type Row = Record<string, unknown>;

function text(value: unknown): string | null {
  if (typeof value === "string") return value;
  if (typeof value === "number") return String(value);
  return null;
}

function nonBlank(value: unknown): string | null {
  const found = text(value);
  return found !== null && found.trim() !== "" ? found : null;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function statusOf(value: unknown): IntegrationStatus {
  return value === "connected" || value === "needs_reauth" ? value : "not_connected";
}

function stringList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
}

/** Maps one row; null when its kind is not one the page knows. */
export function recordFromRow(row: unknown): IntegrationRecord | null {
  if (!isObject(row) || !isIntegrationKind(row.provider)) return null;
  const kind = row.provider;
  const metadata = isObject(row.metadata) ? row.metadata : {};
  const authProvider = isAuthFamily(row.auth_provider)
    ? row.auth_provider
    : isAuthFamily(metadata.authProvider)
      ? metadata.authProvider
      : KINDS[kind].family;
  return {
    id: text(row.id) ?? "",
    userId: text(row.user_id) ?? "",
    accountId: nonBlank(row.account_id) ?? nonBlank(metadata.accountId),
    authProvider,
    provider: kind,
    status: statusOf(row.status),
    externalAccountId: text(row.external_account_id) ?? "",
    displayName: text(row.display_name),
    scopes: stringList(row.scopes),
    metadata,
    tokenRef: text(row.token_ref),
    connectedAt: text(row.connected_at),
    createdAt: text(row.created_at) ?? "",
    updatedAt: text(row.updated_at) ?? "",
  };
}

export interface StoredTokenInput {
  kind: IntegrationKind;
  accountId: string;
  displayName: string;
  scopes: string[];
}

/**
 * Builds the record from the answer of store_external_integration_token (the
 * row, or a one-element list of it) and what was sent with it.
 */
export function recordFromStoredToken(answer: unknown, sent: StoredTokenInput, now = new Date()): IntegrationRecord {
  const row: Row = (Array.isArray(answer) ? answer[0] : answer) as Row;
  const stored = isObject(row) ? row : {};
  const at = now.toISOString();
  const id = nonBlank(stored.id);
  const status = stored.status === "needs_reauth" || stored.status === "not_connected" ? stored.status : "connected";
  return {
    id: id ?? `${sent.kind}:${sent.accountId}`,
    userId: text(stored.user_id) ?? "",
    accountId: nonBlank(stored.external_account_id),
    authProvider: KINDS[sent.kind].family,
    provider: sent.kind,
    status,
    externalAccountId: sent.accountId,
    displayName: sent.displayName || sent.accountId,
    scopes: [...sent.scopes],
    metadata: isObject(stored.metadata) ? stored.metadata : {},
    tokenRef: id,
    connectedAt: text(stored.granted_at) ?? at,
    createdAt: text(stored.created_at) ?? at,
    updatedAt: text(stored.updated_at) ?? at,
  };
}

/** The record a disconnect answers with when the row is gone. */
export function disconnectedRecord(kind: IntegrationKind, id: string | null, now = new Date()): IntegrationRecord {
  const at = now.toISOString();
  return {
    id: id ?? "",
    userId: "",
    accountId: null,
    authProvider: KINDS[kind].family,
    provider: kind,
    status: "not_connected",
    externalAccountId: "",
    displayName: null,
    scopes: [],
    metadata: {},
    tokenRef: null,
    connectedAt: null,
    createdAt: at,
    updatedAt: at,
  };
}

/** The name a record is shown by: "未連携" unless connected, else its display name, account or "連携済み". */
export function shownName(record: IntegrationRecord): string {
  if (record.status !== "connected") return NOT_CONNECTED_NAME;
  return nonBlank(record.displayName) ?? nonBlank(record.externalAccountId) ?? CONNECTED_NAME;
}
