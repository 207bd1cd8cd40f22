import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { TooltipProvider } from "reka-ui";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defineComponent, h } from "vue";
import { resetDesktopBridge } from "../../bridge/desktop";
import { recordFromRow } from "../../integrations/records";
import { STORAGE_KEYS } from "../../storageKeys";
import MailInbox from "./MailInbox.vue";

// The inbox against a fake desktop bridge and a fake backend: the core's
// commands are answered by `core`, the integrations by `backend`.

const backend = vi.hoisted(() => ({
  records: [] as unknown[],
  tokens: [] as string[],
  upserts: [] as unknown[],
  upsertAnswer: null as unknown,
}));

vi.mock("../../integrations/integrations", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../integrations/integrations")>()),
  listIntegrations: async () => backend.records,
  integrationAccessToken: async (kind: string, id: string) => {
    const token = `token-${backend.tokens.length + 1}-${id}`;
    backend.tokens.push(token);
    return token;
  },
}));
vi.mock("../../backend/client", () => ({
  requireBackendClient: () => ({
    rpc: async (name: string, args: unknown) => {
      backend.upserts.push({ name, args });
      return { data: backend.upsertAnswer, error: null };
    },
  }),
}));

interface Call {
  command: string;
  args: Record<string, any>;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

// An answer that the test gives later through the call's resolve or reject.
const PENDING = Symbol("answered by the test");
let calls: Call[] = [];
let answer: (command: string, args: Record<string, any>) => unknown | Promise<unknown>;

function row(id: string, provider: string, email: string, name: string) {
  return recordFromRow({
    id,
    provider,
    status: "connected",
    external_account_id: email,
    display_name: name,
  });
}

const GMAIL = row("int-g", "google_mail", "me@gmail.example", "Me Gmail");
const OUTLOOK = row("int-m", "microsoft_mail", "me@outlook.example", "Me Outlook");

const ENVELOPES: Record<string, unknown[]> = {
  "int-g": [
    { id: "g1", subject: "Lunch", from: "Ann <ann@example.com>", to: "me", date: "", flags: [] },
    { id: "g2", subject: "re: Plans", from: "", to: "me", date: "", flags: [] },
  ],
  "int-m": [{ id: "m1", subject: "", from: "bob@example.com", to: "me", date: "", flags: ["Seen"] }],
  imap: [{ id: "7", subject: "Invoice", from: "carol@example.com", to: "me", date: "", flags: [] }],
};

beforeEach(() => {
  localStorage.clear();
  backend.records = [GMAIL, OUTLOOK];
  backend.tokens = [];
  backend.upserts = [];
  backend.upsertAnswer = null;
  calls = [];
  answer = (command, args) => {
    if (command === "mail_get_imap_smtp_settings") return { configured: true, smtpUser: "me@imap.example", host: "h" };
    if (command === "mail_list_envelopes") return ENVELOPES[args.oauth?.accountId ?? "imap"];
    if (command === "mail_read_message") return `Body of ${args.id}`;
    if (command === "mail_list_sender_addresses") {
      return [
        {
          id: "x",
          integrationId: args.oauth.accountId,
          provider: args.oauth.provider,
          senderEmail: "alias@gmail.example",
          displayName: null,
          isPrimary: false,
          isDefault: false,
          verificationStatus: "accepted",
        },
        {
          id: "y",
          integrationId: args.oauth.accountId,
          provider: args.oauth.provider,
          senderEmail: "me@gmail.example",
          displayName: "Me",
          isPrimary: true,
          isDefault: true,
          verificationStatus: null,
        },
      ];
    }
    if (command === "mail_send_message") return "sent";
    throw new Error(`unexpected ${command}`);
  };
  window.__VELMORA_DESKTOP__ = true;
  window.__VELMORA_SHELL__ = {
    invoke: (command: string, args?: Record<string, unknown>) =>
      new Promise((resolve, reject) => {
        const call: Call = { command, args: structuredClone(args ?? {}), resolve, reject };
        calls.push(call);
        Promise.resolve()
          .then(() => answer(command, call.args))
          .then((value) => value !== PENDING && resolve(value), reject);
      }),
  };
  resetDesktopBridge();
});

afterEach(() => {
  delete window.__VELMORA_DESKTOP__;
  delete window.__VELMORA_SHELL__;
  resetDesktopBridge();
  vi.useRealTimers();
});

let wrapper: VueWrapper;
async function mountInbox(): Promise<VueWrapper> {
  wrapper = mount(defineComponent({ render: () => h(TooltipProvider, null, () => h(MailInbox)) }), {
    attachTo: document.body,
  });
  await flushPromises();
  return wrapper;
}
afterEach(() => wrapper?.unmount());

const columnNames = () => wrapper.findAll("section.mail-column").map((c) => c.attributes("aria-label"));
const column = (name: string) => wrapper.get(`section.mail-column[aria-label="${name}の受信一覧"]`);
const commands = (name: string) => calls.filter((call) => call.command === name);
const rowOf = (id: string) => wrapper.get(`button[data-envelope-id="${id}"]`);
const replyStatus = () => wrapper.get(".mail-reply__status").text();

describe("MailInbox", () => {
  it("lists every account in its own column, each fetched at once with a fresh token, a failure staying in its column", async () => {
    answer = (command, args) => {
      if (command === "mail_get_imap_smtp_settings")
        return { configured: true, smtpUser: "me@imap.example", host: "h" };
      return PENDING; // the lists answer below, once all three were asked for
    };
    await mountInbox();
    // All three asked before any answered; their order is not fixed.
    const lists = commands("mail_list_envelopes");
    const listFor = (id: string | null) => lists.find((call) => (call.args.oauth?.accountId ?? null) === id)!;
    expect(lists.map((call) => call.args.oauth?.accountId ?? null).sort()).toEqual(["int-g", "int-m", null].sort());
    expect(listFor("int-g").args).toEqual({
      account: null,
      folder: "INBOX",
      oauth: {
        provider: "google_mail",
        accountId: "int-g",
        accountEmail: "me@gmail.example",
        displayName: "Me Gmail",
        accessToken: expect.stringMatching(/^token-\d+-int-g$/),
      },
    });
    expect(listFor(null).args).toEqual({ account: null, folder: "INBOX", oauth: null });
    listFor(null).resolve(ENVELOPES.imap);
    listFor("int-m").reject("Graph request failed: 401 Unauthorized");
    listFor("int-g").resolve(ENVELOPES["int-g"]);
    await flushPromises();

    expect(columnNames()).toEqual(["Me Gmailの受信一覧", "Me Outlookの受信一覧", "me@imap.exampleの受信一覧"]);
    expect(column("Me Outlook").text()).toContain("Graph request failed: 401 Unauthorized");
    expect(column("Me Gmail").findAll("li.mail-envelope")).toHaveLength(2);
    expect(column("Me Gmail").get("header").attributes("title")).toBe("Gmail me@gmail.example");
    expect(
      column("Me Gmail")
        .findAll(".mail-envelope__from")
        .map((f) => f.text()),
    ).toEqual(["Ann <ann@example.com>", "(unknown)"]);
    expect(wrapper.get(".mail-list__status").text()).toBe("3件");

    // The refresh button reloads that column only.
    answer = (command, args) => ENVELOPES[args.oauth?.accountId ?? "imap"];
    await column("Me Outlook").get('button[aria-label="Me Outlookを更新"]').trigger("click");
    await flushPromises();
    expect(
      commands("mail_list_envelopes")
        .slice(3)
        .map((c) => c.args.oauth?.accountId),
    ).toEqual(["int-m"]);
    expect(wrapper.get(".mail-list__status").text()).toBe("4件");
  });

  it("asks for accounts when there are none and leaves the IMAP/SMTP account out when its settings fail", async () => {
    backend.records = [];
    answer = () => Promise.reject("settings unreadable");
    await mountInbox();
    expect(columnNames()).toEqual([]);
    expect(wrapper.get(".mail-list__empty").text()).toBe("設定からメールアカウントを追加してください");
  });

  it("opens a message with a reply prefilled, lets the latest click win and closes on a second click", async () => {
    await mountInbox();
    answer = (command, args) => (command === "mail_read_message" ? PENDING : ENVELOPES[args.oauth?.accountId]);
    await rowOf("g1").trigger("click");
    await rowOf("g2").trigger("click");
    const [first, second] = commands("mail_read_message");
    expect(second!.args).toMatchObject({ id: "g2", account: null, folder: "INBOX", oauth: { accountId: "int-g" } });
    second!.resolve("  Second body \n");
    await flushPromises();
    first!.resolve("First body"); // late: dropped
    await flushPromises();

    expect(wrapper.get("[data-open-message]").text()).toBe("Second body");
    expect(wrapper.findAll("[data-open-message]")).toHaveLength(1);
    expect(wrapper.get<HTMLTextAreaElement>('textarea[name="メール本文"]').element.value).toBe(
      "\n\n--- Original Message ---\nSecond body",
    );
    expect(wrapper.get<HTMLInputElement>('input[name="件名"]').element.value).toBe("re: Plans");
    expect(wrapper.get('[aria-label="To宛先一覧"]').text()).toContain("(unknown)");
    expect(replyStatus()).toBe("返信を作成中");
    expect(wrapper.get("form").attributes("aria-label")).toBe("返信作成");
    expect(wrapper.get("button[type=submit]").text()).toBe("返信");

    await rowOf("g2").trigger("click");
    expect(wrapper.findAll("[data-open-message]")).toHaveLength(0);
    expect(wrapper.get<HTMLInputElement>('input[name="件名"]').element.value).toBe("");
    expect(wrapper.get("button[type=submit]").text()).toBe("送信");
  });

  it("shows an HTML message as its sanitised copy and quotes its text", async () => {
    await mountInbox();
    answer = (command) =>
      command === "mail_read_message"
        ? '<p>Report <b>attached</b>.</p><script>window.__ran = true</script><img src="https://t.example/p.png">'
        : [];
    await rowOf("m1").trigger("click");
    await flushPromises();
    expect(wrapper.get("[data-open-message] .mail-message__html").element.innerHTML).toBe(
      "<p>Report <b>attached</b>.</p>",
    );
    expect(wrapper.get("[data-open-message]").text()).toContain("外部画像 1 件は読み込んでいません");
    expect(wrapper.get<HTMLTextAreaElement>('textarea[name="メール本文"]').element.value).toBe(
      "\n\n--- Original Message ---\nReport attached.",
    );
  });

  it("shows a failed read in both status lines", async () => {
    await mountInbox();
    answer = (command) => (command === "mail_read_message" ? Promise.reject("himalaya failed: timeout") : []);
    await rowOf("7").trigger("click");
    await flushPromises();
    expect(replyStatus()).toBe("himalaya failed: timeout");
    expect(wrapper.get(".mail-list__status").text()).toBe("himalaya failed: timeout");
    expect(wrapper.get("[data-open-message]").text()).toBe("");
  });

  it("replies from the chosen sender after refreshing the stored sender list", async () => {
    backend.upsertAnswer = [
      {
        id: "row-1",
        permission_id: "int-g",
        provider: "google_mail",
        sender_email: "alias@gmail.example",
        display_name: null,
        is_primary: false,
        is_default: false,
        verification_status: "accepted",
      },
      {
        id: "row-2",
        permission_id: "int-g",
        provider: "google_mail",
        sender_email: "me@gmail.example",
        display_name: "Me",
        is_primary: true,
        is_default: true,
        verification_status: null,
      },
    ];
    await mountInbox();
    await rowOf("g1").trigger("click");
    await flushPromises();
    const select = wrapper.get('select[name="送信元アドレス"]');
    await select.trigger("focus");
    await flushPromises();
    // The default sender is chosen; the options show the backend's rows.
    expect((select.element as HTMLSelectElement).value).toBe("me@gmail.example");
    expect(select.findAll("option").map((o) => o.text())).toEqual([
      "送信元",
      "alias@gmail.example",
      "Me <me@gmail.example>",
    ]);
    expect(backend.upserts[0]).toMatchObject({
      name: "upsert_mail_sender_addresses",
      args: { integration_id_value: "int-g", provider_name: "google_mail" },
    });
    await select.setValue("alias@gmail.example");

    await wrapper.get("form").trigger("submit");
    await flushPromises();
    const [sent] = commands("mail_send_message");
    expect(sent!.args).toEqual({
      payload: {
        to: ["Ann <ann@example.com>"],
        cc: [],
        bcc: [],
        subject: "Re: Lunch",
        body: "\n\n--- Original Message ---\nBody of g1",
      },
      account: null,
      oauth: {
        provider: "google_mail",
        accountId: "int-g",
        accountEmail: "me@gmail.example",
        displayName: "Me Gmail",
        accessToken: expect.stringMatching(/^token-\d+-int-g$/),
        senderEmail: "alias@gmail.example",
      },
    });
    expect(replyStatus()).toBe("返信しました");
    expect(wrapper.get<HTMLInputElement>('input[name="件名"]').element.value).toBe("");
  });

  it("sends nothing from a cloud account without a sender", async () => {
    await mountInbox();
    await rowOf("m1").trigger("click");
    await flushPromises();
    answer = (command) => (command === "mail_list_sender_addresses" ? [] : "sent");
    await wrapper.get("form").trigger("submit");
    await flushPromises();
    expect(replyStatus()).toBe("送信元アドレスを選択してください");
    expect(commands("mail_send_message")).toHaveLength(0);
  });

  it("sends from the IMAP/SMTP account without OAuth and says 送信しました for a new message", async () => {
    await mountInbox();
    await wrapper.get('select[name="送信アカウント"]').setValue("imap_smtp");
    const to = wrapper.get('input[aria-label="To宛先を追加"]');
    await to.setValue("a@example.com, b@example.com,a@example.com");
    await to.trigger("blur");
    expect(
      wrapper
        .get('[aria-label="To宛先一覧"]')
        .findAll(".mail-address-list__address")
        .map((c) => c.text()),
    ).toEqual(["a@example.com", "b@example.com"]);
    await wrapper.get('input[name="件名"]').setValue("  Hello ");
    expect(wrapper.get(".mail-compose").text()).toContain("me@imap.example");
    await wrapper.get('textarea[name="メール本文"]').trigger("keydown", { key: "s", ctrlKey: true });
    await flushPromises();
    expect(commands("mail_send_message").map((c) => c.args)).toEqual([
      {
        payload: { to: ["a@example.com", "b@example.com"], cc: [], bcc: [], subject: "Hello", body: "" },
        account: null,
        oauth: null,
      },
    ]);
    expect(replyStatus()).toBe("送信しました");
  });

  it("reloads on a mail integration change only, and clears the open message when the accounts changed", async () => {
    await mountInbox();
    await rowOf("g1").trigger("click");
    await flushPromises();
    const lists = () => commands("mail_list_envelopes").length;
    const before = lists();
    window.dispatchEvent(
      new CustomEvent("velmora:external-integrations-changed", { detail: { provider: "google_calendar" } }),
    );
    await flushPromises();
    expect(lists()).toBe(before);
    expect(wrapper.findAll("[data-open-message]")).toHaveLength(1);

    backend.records = [GMAIL];
    window.dispatchEvent(
      new CustomEvent("velmora:external-integrations-changed", { detail: { provider: "microsoft_mail" } }),
    );
    await flushPromises();
    expect(columnNames()).toEqual(["Me Gmailの受信一覧", "me@imap.exampleの受信一覧"]);
    expect(wrapper.findAll("[data-open-message]")).toHaveLength(0);
    // The sending account stays while it is listed.
    expect(wrapper.get<HTMLSelectElement>('select[name="送信アカウント"]').element.value).toBe("int-g");
  });

  it("asks for the senders once, 250 ms after the last change of the sending account", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await mountInbox();
    vi.advanceTimersByTime(250);
    await flushPromises();
    const asked = () => commands("mail_list_sender_addresses").map((call) => call.args.oauth.accountId);
    expect(asked()).toEqual(["int-g"]);
    const select = wrapper.get('select[name="送信アカウント"]');
    await select.setValue("int-m");
    vi.advanceTimersByTime(200);
    await select.setValue("imap_smtp");
    vi.advanceTimersByTime(200);
    await select.setValue("int-m");
    vi.advanceTimersByTime(249);
    await flushPromises();
    expect(asked()).toEqual(["int-g"]);
    vi.advanceTimersByTime(1);
    await flushPromises();
    expect(asked()).toEqual(["int-g", "int-m"]);
  });

  it("keeps a draft version 1.1 s after the last change and restores it", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await mountInbox();
    await wrapper.get('input[name="件名"]').setValue("Draft one");
    vi.advanceTimersByTime(1_000);
    await wrapper.get('textarea[name="メール本文"]').setValue("text");
    vi.advanceTimersByTime(1_099);
    expect(localStorage.getItem(STORAGE_KEYS.mailReplyHistory)).toBeNull();
    vi.advanceTimersByTime(1);
    const stored = JSON.parse(localStorage.getItem(STORAGE_KEYS.mailReplyHistory) ?? "[]");
    expect(stored.map((v: { label: string; snapshot: unknown }) => [v.label, v.snapshot])).toEqual([
      ["Draft one", { to: [], cc: [], bcc: [], subject: "Draft one", body: "text" }],
    ]);
    await flushPromises();
    const rail = wrapper.get('nav[aria-label="メール文面履歴"]');
    expect(rail.get("button").attributes("aria-current")).toBe("true");

    await wrapper.get('input[name="件名"]').setValue("");
    await wrapper.get('textarea[name="メール本文"]').setValue("");
    vi.advanceTimersByTime(2_000);
    await wrapper.get('nav[aria-label="メール文面履歴"] button').trigger("click");
    expect(wrapper.get<HTMLInputElement>('input[name="件名"]').element.value).toBe("Draft one");
    expect(replyStatus()).toBe("履歴を復元しました");
  });
});
