import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BACKEND_NOT_CONFIGURED, SIGN_IN_REQUIRED, resetBackendClient } from "../backend/client";
import { PAGE_EVENTS } from "../events";
import { accountGroups } from "./accounts";
import {
  APPLE_CALENDAR_NO_TOKEN,
  ACCESS_TOKEN_FUNCTION,
  disconnectIntegration,
  integrationAccessToken,
  listIntegrations,
  notifyIntegrationsChanged,
} from "./integrations";
import { oauthLogEntries } from "./oauthLog";
import { recordFromRow, recordFromStoredToken, shownName, type IntegrationRecord } from "./records";
import { fakeBackend, signIn, type FakeBackend } from "./testBackend";

const FUNCTION_PATH = `/functions/v1/${ACCESS_TOKEN_FUNCTION}`;

const row = (fields: Record<string, unknown> = {}) => ({
  id: "i1",
  user_id: "user-1",
  account_id: "me@gmail.com",
  auth_provider: "google",
  provider: "google_mail",
  status: "connected",
  external_account_id: "me@gmail.com",
  display_name: "Me",
  scopes: ["https://www.googleapis.com/auth/gmail.readonly"],
  metadata: {},
  token_ref: "i1",
  connected_at: "2026-12-12T10:00:00Z",
  created_at: "2026-12-12T09:00:00Z",
  updated_at: "2026-12-12T10:00:00Z",
  ...fields,
});

let backend: FakeBackend;

beforeEach(() => {
  localStorage.clear();
  resetBackendClient();
  backend = fakeBackend();
});

afterEach(() => {
  vi.unstubAllEnvs();
});

afterAll(resetBackendClient);

describe("recordFromRow", () => {
  const base = recordFromRow(row())!;
  const cases: { name: string; fields: Record<string, unknown>; expected: Partial<IntegrationRecord> | null }[] = [
    { name: "every column", fields: {}, expected: {} },
    { name: "unknown kind", fields: { provider: "dropbox" }, expected: null },
    {
      name: "account id from metadata when the column is blank",
      fields: { account_id: " ", metadata: { accountId: "meta-account" } },
      expected: { accountId: "meta-account", metadata: { accountId: "meta-account" } },
    },
    {
      name: "family from metadata, then from the kind",
      fields: { auth_provider: null, metadata: { authProvider: "slack" } },
      expected: { authProvider: "slack", metadata: { authProvider: "slack" } },
    },
    {
      name: "family from the kind",
      fields: { auth_provider: "bogus", provider: "microsoft_calendar" },
      expected: { authProvider: "microsoft", provider: "microsoft_calendar" },
    },
    { name: "unknown status", fields: { status: "weird" }, expected: { status: "not_connected" } },
    {
      name: "missing scopes and metadata",
      fields: { scopes: null, metadata: "x" },
      expected: { scopes: [], metadata: {} },
    },
  ];
  for (const { name, fields, expected } of cases) {
    it(name, () => {
      const record = recordFromRow(row(fields));
      expect(record, name).toEqual(expected === null ? null : { ...base, ...expected });
    });
  }
});

describe("recordFromStoredToken", () => {
  const sent = { kind: "microsoft_mail" as const, accountId: "me@outlook.com", displayName: "", scopes: ["s1"] };
  const now = new Date("2026-12-12T12:00:00Z");

  it("takes the stored row from a one-element list", () => {
    const record = recordFromStoredToken(
      [
        {
          id: "r1",
          user_id: "u",
          external_account_id: "me@outlook.com",
          status: "connected",
          metadata: { a: 1 },
          granted_at: "g",
          created_at: "c",
          updated_at: "u2",
        },
      ],
      sent,
      now,
    );
    expect(record).toEqual({
      id: "r1",
      userId: "u",
      accountId: "me@outlook.com",
      authProvider: "microsoft",
      provider: "microsoft_mail",
      status: "connected",
      externalAccountId: "me@outlook.com",
      displayName: "me@outlook.com",
      scopes: ["s1"],
      metadata: { a: 1 },
      tokenRef: "r1",
      connectedAt: "g",
      createdAt: "c",
      updatedAt: "u2",
    });
  });

  it("fills what an empty answer lacks", () => {
    const record = recordFromStoredToken(null, sent, now);
    expect(record.id).toBe("microsoft_mail:me@outlook.com");
    expect(record.status).toBe("connected");
    expect(record.connectedAt).toBe(now.toISOString());
    expect(record.tokenRef).toBeNull();
  });
});

describe("shownName", () => {
  const base = recordFromRow(row())!;
  const cases = [
    { fields: {}, expected: "Me" },
    { fields: { displayName: " " }, expected: "me@gmail.com" },
    { fields: { displayName: null, externalAccountId: "" }, expected: "連携済み" },
    { fields: { status: "needs_reauth" }, expected: "未連携" },
  ];
  for (const { fields, expected } of cases) {
    it(expected, () => expect(shownName({ ...base, ...fields } as IntegrationRecord)).toBe(expected));
  }
});

describe("listIntegrations", () => {
  it("fails without a backend or a session", async () => {
    vi.stubEnv("VITE_SUPABASE_URL", "");
    resetBackendClient();
    await expect(listIntegrations()).rejects.toThrow(BACKEND_NOT_CONFIGURED);
    vi.stubEnv("VITE_SUPABASE_URL", "http://127.0.0.1:54321");
    resetBackendClient();
    await expect(listIntegrations()).rejects.toThrow(SIGN_IN_REQUIRED);
  });

  it("shows a connected record whose token lookup is empty as needs_reauth, and leaves the others", async () => {
    signIn();
    backend.on("/rest/v1/rpc/list_external_account_permissions", () => [
      row({ id: "gmail" }),
      row({ id: "cal", provider: "google_calendar" }),
      row({ id: "apple", provider: "apple_calendar", auth_provider: "apple", token_ref: null }),
      row({ id: "off", provider: "microsoft_mail", status: "not_connected" }),
    ]);
    backend.on(FUNCTION_PATH, (body) =>
      (body as { integration_id_value: string }).integration_id_value === "cal" ? "tok" : "",
    );
    const records = await listIntegrations();
    expect(records.map((r) => [r.id, r.status, r.tokenRef, r.connectedAt])).toEqual([
      ["gmail", "needs_reauth", null, null],
      ["cal", "connected", "i1", "2026-12-12T10:00:00Z"],
      ["apple", "connected", null, "2026-12-12T10:00:00Z"],
      ["off", "not_connected", "i1", "2026-12-12T10:00:00Z"],
    ]);
    // Only connected cloud records are checked.
    expect(backend.calls.filter((c) => c.path === FUNCTION_PATH).map((c) => c.body)).toEqual([
      { provider_name: "google_mail", integration_id_value: "gmail" },
      { provider_name: "google_calendar", integration_id_value: "cal" },
    ]);
    const missing = oauthLogEntries().filter((e) => e.event === "integration:missing-token");
    expect(missing.map((e) => e.details)).toEqual([
      { provider: "google_mail", integrationId: "gmail", status: "connected", hasTokenRef: true },
    ]);
  });

  it("logs a failed token check and shows the record as needs_reauth", async () => {
    signIn();
    backend.on("/rest/v1/rpc/list_external_account_permissions", () => [row()]);
    backend.on(FUNCTION_PATH, () => ({ status: 500, body: { message: "provider down", code: "upstream" } }));
    const [record] = await listIntegrations();
    expect(record!.status).toBe("needs_reauth");
    const failed = oauthLogEntries().find((e) => e.event === "integration:token-check-failed");
    expect(failed?.details).toEqual({ provider: "google_mail", message: "provider down", code: "upstream" });
  });

  it("reads the table when the procedure fails, and reports the procedure's error when both fail", async () => {
    signIn();
    backend.on("/rest/v1/rpc/list_external_account_permissions", () => ({
      status: 400,
      body: { message: "rpc broke" },
    }));
    backend.on("/rest/v1/external_integrations", () => [row({ status: "not_connected" })]);
    const records = await listIntegrations();
    expect(records.map((r) => r.id)).toEqual(["i1"]);
    const direct = backend.calls.find((c) => c.path === "/rest/v1/external_integrations")!;
    expect(direct.url.searchParams.get("select")).toBe("*");
    expect(direct.url.searchParams.get("order")).toBe("provider.asc");

    backend.on("/rest/v1/external_integrations", () => ({ status: 400, body: { message: "table broke" } }));
    await expect(listIntegrations()).rejects.toMatchObject({ message: "rpc broke" });
  });
});

describe("integrationAccessToken", () => {
  it("answers with the backend's fresh token", async () => {
    signIn();
    backend.on(FUNCTION_PATH, () => "fresh-token");
    await expect(integrationAccessToken("google_mail", "i1")).resolves.toBe("fresh-token");
  });

  it("asks the procedure where the backend has no token function", async () => {
    signIn();
    backend.on("/rest/v1/rpc/get_external_integration_access_token", () => "stored-token");
    await expect(integrationAccessToken("microsoft_calendar", null)).resolves.toBe("stored-token");
    expect(backend.calls.at(-1)!.body).toEqual({ provider_name: "microsoft_calendar", integration_id_value: null });
  });

  it("fails for Apple Calendar, and with the kind's label when there is no token", async () => {
    signIn();
    await expect(integrationAccessToken("apple_calendar", "a")).rejects.toThrow(APPLE_CALENDAR_NO_TOKEN);
    backend.on(FUNCTION_PATH, () => null);
    await expect(integrationAccessToken("microsoft_mail", "i1")).rejects.toThrow(
      "Outlook の連携トークンが見つかりません",
    );
    backend.on(FUNCTION_PATH, () => "   ");
    await expect(integrationAccessToken("google_calendar", "i1")).rejects.toThrow(
      "Google Calendar の連携トークンが見つかりません",
    );
  });
});

describe("disconnectIntegration", () => {
  it("clears the token and answers with the listed record, or a not-connected one when it is gone", async () => {
    signIn();
    backend.on("/rest/v1/rpc/clear_external_integration_token", () => ({ status: 204, body: undefined }));
    backend.on("/rest/v1/rpc/list_external_account_permissions", () => [
      row({ status: "not_connected", token_ref: null }),
    ]);
    const record = await disconnectIntegration("google_mail", "i1");
    expect(record).toMatchObject({ id: "i1", status: "not_connected" });
    expect(backend.calls[0]!.body).toEqual({ provider_name: "google_mail", integration_id_value: "i1" });

    const gone = await disconnectIntegration("microsoft_mail", "missing");
    expect(gone).toMatchObject({
      id: "missing",
      provider: "microsoft_mail",
      status: "not_connected",
      displayName: null,
    });
  });
});

describe("notifyIntegrationsChanged", () => {
  it("sends only the fields given", () => {
    const details: unknown[] = [];
    const listener = (event: Event) => details.push((event as CustomEvent).detail);
    window.addEventListener(PAGE_EVENTS.externalIntegrationsChanged, listener);
    notifyIntegrationsChanged("google_mail", "connected", "i1");
    notifyIntegrationsChanged();
    window.removeEventListener(PAGE_EVENTS.externalIntegrationsChanged, listener);
    expect(details).toEqual([{ provider: "google_mail", status: "connected", integrationId: "i1" }, {}]);
  });
});

describe("accountGroups", () => {
  const label = (capability: string) => (capability === "calendar" ? "カレンダー" : "メール");
  it("groups connected Google and Microsoft records by account, sorted by family and e-mail", () => {
    const records = [
      recordFromRow(
        row({
          id: "m",
          provider: "microsoft_mail",
          auth_provider: "microsoft",
          account_id: "b@outlook.com",
          external_account_id: "b@outlook.com",
        }),
      )!,
      recordFromRow(row({ id: "gm" }))!,
      recordFromRow(row({ id: "gc", provider: "google_calendar" }))!,
      recordFromRow(
        row({ id: "z", account_id: "a@gmail.com", external_account_id: "a@gmail.com", display_name: null }),
      )!,
      recordFromRow(
        row({ id: "off", provider: "google_calendar", account_id: "a@gmail.com", status: "needs_reauth" }),
      )!,
      recordFromRow(row({ id: "apple", provider: "apple_calendar", auth_provider: "apple" }))!,
    ];
    const groups = accountGroups(records, label);
    expect(groups.map((g) => [g.key, g.displayName, g.capabilities.map((c) => [c.label, c.record.id])])).toEqual([
      ["google:a@gmail.com", "a@gmail.com", [["メール", "z"]]],
      [
        "google:me@gmail.com",
        "Me",
        [
          ["カレンダー", "gc"],
          ["メール", "gm"],
        ],
      ],
      ["microsoft:b@outlook.com", "Me", [["メール", "m"]]],
    ]);
  });
});
