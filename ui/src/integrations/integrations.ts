import type { SupabaseClient } from "@supabase/supabase-js";
import { requireSession } from "../backend/auth";
import { requireBackendClient } from "../backend/client";
import { PAGE_EVENTS, dispatchPageEvent } from "../events";
import { readStorage, writeStorage } from "../storage";
import { STORAGE_KEYS } from "../storageKeys";
import { KINDS, isCloudKind, type IntegrationKind, type IntegrationStatus } from "./kinds";
import { logOAuth } from "./oauthLog";
import { disconnectedRecord, recordFromRow, type IntegrationRecord } from "./records";

// The integration records of the signed-in user: listing with a token check,
// fresh provider tokens for one command, disconnecting and the local Apple
// Calendar permission. Provider tokens pass through here and are never kept.

/** The backend function that answers like get_external_integration_access_token, refreshing an expired token first. */
export const ACCESS_TOKEN_FUNCTION = "external-integration-access-token";

export const APPLE_CALENDAR_NO_TOKEN = "Apple Calendarはローカル連携のためトークン取得は不要です";

/** "{label} の連携トークンが見つかりません" */
export function tokenMissingText(kind: IntegrationKind): string {
  return `${KINDS[kind].label} の連携トークンが見つかりません`;
}

function errorCode(error: unknown): string | null {
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === "string" ? code : null;
}

function errorMessage(error: unknown): string {
  if (typeof error === "string") return error;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== "" ? message : String(error);
}

function asError(error: unknown): Error {
  return error instanceof Error ? error : new Error(errorMessage(error));
}

function tokenText(value: unknown): string | null {
  return typeof value === "string" && value.trim() !== "" ? value : null;
}

// The function is absent where a project was set up without it; then the
// procedure answers, without refreshing.
function functionMissing(error: unknown): boolean {
  const status = (error as { context?: { status?: unknown } } | null)?.context?.status;
  return status === 404;
}

/**
 * Asks the backend for the provider access token of one integration (or the
 * user's latest of that kind): the stored one while it is valid, else a
 * refreshed one. Resolves with null when there is none.
 */
async function lookUpAccessToken(
  client: SupabaseClient,
  kind: IntegrationKind,
  integrationId: string | null,
): Promise<string | null> {
  const args = { provider_name: kind, integration_id_value: integrationId };
  const answer = await client.functions.invoke<unknown>(ACCESS_TOKEN_FUNCTION, { body: args });
  if (!answer.error) return tokenText(answer.data);
  if (!functionMissing(answer.error)) throw await functionError(answer.error);
  const { data, error } = await client.rpc("get_external_integration_access_token", args);
  if (error) throw error;
  return tokenText(data);
}

// The function answers failures as JSON {message, code}; keep its text.
async function functionError(error: unknown): Promise<Error> {
  const response = (error as { context?: unknown } | null)?.context;
  if (response instanceof Response) {
    try {
      const body = (await response.clone().json()) as { message?: unknown; code?: unknown };
      if (typeof body?.message === "string" && body.message !== "") {
        return Object.assign(new Error(body.message), { code: typeof body.code === "string" ? body.code : undefined });
      }
    } catch {
      // Not JSON: the library's own message is all there is.
    }
  }
  return asError(error);
}

/** A fresh provider access token for one mail or calendar command. */
export async function integrationAccessToken(kind: IntegrationKind, integrationId: string | null): Promise<string> {
  if (kind === "apple_calendar") throw new Error(APPLE_CALENDAR_NO_TOKEN);
  const client = requireBackendClient();
  await requireSession();
  const token = await lookUpAccessToken(client, kind, integrationId);
  if (token === null) throw new Error(tokenMissingText(kind));
  return token;
}

async function listRows(client: SupabaseClient): Promise<unknown[]> {
  const listed = await client.rpc("list_external_account_permissions");
  if (!listed.error) return Array.isArray(listed.data) ? listed.data : [];
  const direct = await client.from("external_integrations").select("*").order("provider");
  if (direct.error) throw listed.error;
  return direct.data ?? [];
}

// A connected cloud record whose token cannot be had is one the user must
// connect again.
async function checkToken(client: SupabaseClient, record: IntegrationRecord): Promise<IntegrationRecord> {
  if (record.status !== "connected" || !isCloudKind(record.provider)) return record;
  let token: string | null = null;
  try {
    token = await lookUpAccessToken(client, record.provider, record.id || null);
  } catch (error) {
    logOAuth("integration:token-check-failed", {
      provider: record.provider,
      message: errorMessage(error),
      code: errorCode(error),
    });
  }
  if (token !== null) return record;
  logOAuth("integration:missing-token", {
    provider: record.provider,
    integrationId: record.id,
    status: record.status,
    hasTokenRef: record.tokenRef !== null && record.tokenRef !== "",
  });
  return { ...record, status: "needs_reauth", tokenRef: null, connectedAt: null };
}

/** Every integration record of the signed-in user, each connected cloud record checked for a usable token. */
export async function listIntegrations(): Promise<IntegrationRecord[]> {
  const client = requireBackendClient();
  await requireSession();
  const rows = await listRows(client);
  const records = rows.map(recordFromRow).filter((record): record is IntegrationRecord => record !== null);
  return Promise.all(records.map((record) => checkToken(client, record)));
}

/** The connected records of the given kinds, in listing order. */
export function connectedOf(
  records: readonly IntegrationRecord[],
  kinds: readonly IntegrationKind[],
): IntegrationRecord[] {
  return records.filter((record) => record.status === "connected" && kinds.includes(record.provider));
}

/** Clears the stored token of one integration and resolves with its updated record. */
export async function disconnectIntegration(
  kind: IntegrationKind,
  integrationId: string | null,
): Promise<IntegrationRecord> {
  const client = requireBackendClient();
  await requireSession();
  const { error } = await client.rpc("clear_external_integration_token", {
    provider_name: kind,
    integration_id_value: integrationId,
  });
  if (error) throw error;
  const records = await listIntegrations();
  return records.find((record) => record.id === (integrationId ?? "")) ?? disconnectedRecord(kind, integrationId);
}

function randomHex(bytes: number): string {
  const values = new Uint8Array(bytes);
  crypto.getRandomValues(values);
  return Array.from(values, (value) => value.toString(16).padStart(2, "0")).join("");
}

/** This device's id for Apple Calendar: 32 hexadecimal digits, made on first use and kept. */
export function appleCalendarDeviceId(): string {
  const stored = readStorage(STORAGE_KEYS.appleCalendarDeviceId);
  if (stored !== null && /^[0-9a-f]{32}$/i.test(stored)) return stored;
  const made = randomHex(16);
  writeStorage(STORAGE_KEYS.appleCalendarDeviceId, made);
  return made;
}

/** Records the local Apple Calendar permission and resolves with its record. */
export async function grantAppleCalendar(runtime = "macos"): Promise<IntegrationRecord | null> {
  const client = requireBackendClient();
  await requireSession();
  const deviceId = appleCalendarDeviceId();
  const { error } = await client.rpc("store_local_external_integration_permission", {
    provider_name: "apple_calendar",
    external_account_id_value: `${runtime}:${deviceId}`,
    display_name_value: "Apple Calendar",
    metadata_value: { deviceId, runtime },
  });
  if (error) throw error;
  const records = await listIntegrations();
  return records.find((record) => record.provider === "apple_calendar" && record.status === "connected") ?? null;
}

/** Tells the views that integrations changed; every field may be absent. */
export function notifyIntegrationsChanged(
  kind?: IntegrationKind,
  status?: IntegrationStatus,
  integrationId?: string,
): void {
  const detail: { provider?: string; status?: string; integrationId?: string } = {};
  if (kind !== undefined) detail.provider = kind;
  if (status !== undefined) detail.status = status;
  if (integrationId !== undefined) detail.integrationId = integrationId;
  dispatchPageEvent(PAGE_EVENTS.externalIntegrationsChanged, detail);
}
