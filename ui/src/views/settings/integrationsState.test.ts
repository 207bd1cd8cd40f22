import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetDesktopBridge } from "../../bridge/desktop";
import type { IntegrationRecord } from "../../integrations/records";

// Listings answer in the order the test chooses.
const pending: ((records: IntegrationRecord[]) => void)[] = [];
const answer = (index: number, records: IntegrationRecord[]) => pending[index]!(records);
vi.mock("../../integrations/integrations", () => ({
  listIntegrations: () => new Promise<IntegrationRecord[]>((resolve) => pending.push(resolve)),
}));

const {
  clearIntegrations,
  imapSettings,
  imapStatus,
  integrationRecords,
  loadImapSettings,
  putFirst,
  reloadIntegrations,
} = await import("./integrationsState");

function record(id: string, status: IntegrationRecord["status"] = "connected"): IntegrationRecord {
  return {
    id,
    userId: "user-1",
    accountId: null,
    authProvider: "google",
    provider: "google_mail",
    status,
    externalAccountId: `${id}@gmail.test`,
    displayName: null,
    scopes: [],
    metadata: {},
    tokenRef: id,
    connectedAt: null,
    createdAt: "",
    updatedAt: "",
  };
}

const shown = () => integrationRecords.value.map((item) => `${item.id}:${item.status}`);

beforeEach(() => {
  pending.length = 0;
  clearIntegrations();
});

describe("overlapping listings", () => {
  it("show only the answer of the newest listing started", async () => {
    const older = reloadIntegrations();
    const newer = reloadIntegrations();
    answer(1, [record("mine")]);
    await newer;
    // The older one was started while another account was signed in.
    answer(0, [record("provider-account")]);
    await older;
    expect(shown()).toEqual(["mine:connected"]);
  });

  it("keep a record connected or disconnected since they started on top of their answer", async () => {
    putFirst(record("old"));
    const listing = reloadIntegrations();
    putFirst(record("new"));
    putFirst(record("old", "not_connected"));
    answer(0, [record("old"), record("other")]);
    await listing;
    expect(shown()).toEqual(["old:not_connected", "new:connected", "other:connected"]);

    // A listing started afterwards answers as it is.
    const later = reloadIntegrations();
    answer(1, [record("other")]);
    await later;
    expect(shown()).toEqual(["other:connected"]);
  });

  it("started before a sign-out are not shown after it", async () => {
    const listing = reloadIntegrations();
    clearIntegrations();
    answer(0, [record("mine")]);
    await listing;
    expect(shown()).toEqual([]);
  });
});

describe("loading the IMAP/SMTP account", () => {
  afterEach(() => {
    delete window.__VELMORA_SHELL__;
    resetDesktopBridge();
  });

  const failWith = (message: string) => {
    resetDesktopBridge();
    window.__VELMORA_SHELL__ = {
      metadata: { currentWindow: { label: "transcript" } },
      invoke: async () => Promise.reject(message),
    };
  };

  it("asks for an account when there is no settings file yet, and shows other failures", async () => {
    failWith(".env.mail was not found");
    await loadImapSettings();
    expect(imapStatus.value).toEqual({ key: "integrations.imapPrompt" });
    expect(imapSettings.value).toMatchObject({ host: "", configured: false, hasPassword: false });

    failWith("failed to read /home/me/.env.mail: Permission denied");
    await loadImapSettings();
    expect(imapStatus.value).toEqual({ text: "failed to read /home/me/.env.mail: Permission denied" });
  });
});
