// The mail inbox end to end, in the real program: a user with a Gmail, an
// Outlook and an IMAP/SMTP account sees three columns, opens messages and
// replies from each account.
//
// Everything runs on this machine: the local backend (in memory) keeps the
// user's two integrations with their provider tokens, local servers stand in
// for the Gmail API and Microsoft Graph (GMAIL_API_BASE_URL,
// MICROSOFT_GRAPH_API_BASE_URL), and a `himalaya` stand-in on PATH answers for
// the IMAP/SMTP account, whose .env.mail lies in the app's working directory.
//
// Usage: node mail.e2e.mjs --binary <program> --project-dir <dir>
//                          --artifacts <dir> --close-window <tool>

import { chmodSync, createWriteStream, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import {
  describe,
  findElementByText,
  signInWithForm,
  startHttpServer,
  startLocalBackend,
  waitFor,
  waitForState,
} from "./webdriver.mjs";
import { endAppAtLast, launchApp, runCases, savePageScreenshot, setUpSuite, openRailTab } from "./suite.mjs";

const { repoRoot, binary, projectDir, artifacts, driverLog } = setUpSuite();

// Key order of objects read from the page is not fixed: compare with sorted keys.
const sortKeys = (value) =>
  Array.isArray(value)
    ? value.map(sortKeys)
    : value && typeof value === "object"
      ? Object.fromEntries(
          Object.keys(value)
            .sort()
            .map((key) => [key, sortKeys(value[key])]),
        )
      : value;
const canonical = (value) => JSON.stringify(sortKeys(value));
const expectEqual = (actual, expected, what) => {
  if (canonical(actual) !== canonical(expected)) {
    throw new Error(
      `${what}: expected ${describe(expected)}, got ${describe(actual)}`,
    );
  }
};

// ---- the provider stand-ins ----

const GMAIL_TOKEN = "ya29.e2e-gmail-token";
const GRAPH_TOKEN = "eyJ.e2e-graph-token";
const base64url = (text) => Buffer.from(text, "utf8").toString("base64url");

const gmailRequests = [];
const gmailSent = [];
const GMAIL_MESSAGES = {
  g1: {
    from: "Ann <ann@example.com>",
    subject: "Lunch",
    date: "Mon, 1 Dec 2025 12:00:00 +0000",
    body: "Shall we meet at noon?\n",
  },
  g2: {
    from: "news@example.com",
    subject: "re: Weekly news",
    date: "Tue, 2 Dec 2025 08:00:00 +0000",
    body: "News.\n",
  },
};
const gmail = await startHttpServer(async (request, body) => {
  const url = new URL(request.url, "http://gmail.local");
  gmailRequests.push({
    method: request.method,
    path: url.pathname,
    authorization: request.headers.authorization,
  });
  if (request.headers.authorization !== `Bearer ${GMAIL_TOKEN}`)
    return { status: 401, json: { error: "bad token" } };
  const messages = "/gmail/v1/users/me/messages";
  if (request.method === "GET" && url.pathname === messages) {
    return {
      json: {
        messages: Object.keys(GMAIL_MESSAGES).map((id) => ({
          id,
          threadId: id,
        })),
      },
    };
  }
  if (request.method === "GET" && url.pathname.startsWith(`${messages}/`)) {
    const id = url.pathname.slice(messages.length + 1);
    const message = GMAIL_MESSAGES[id];
    if (!message) return { status: 404, json: { error: "no such message" } };
    const headers = [
      { name: "From", value: message.from },
      { name: "To", value: "me@gmail.example" },
      { name: "Subject", value: message.subject },
      { name: "Date", value: message.date },
    ];
    if (url.searchParams.get("format") === "metadata")
      return { json: { id, labelIds: ["INBOX"], payload: { headers } } };
    return {
      json: {
        id,
        snippet: "snippet",
        payload: {
          mimeType: "multipart/alternative",
          headers,
          parts: [
            { mimeType: "text/plain", body: { data: base64url(message.body) } },
            {
              mimeType: "text/html",
              body: { data: base64url(`<p>${message.body}</p>`) },
            },
          ],
        },
      },
    };
  }
  if (
    request.method === "GET" &&
    url.pathname === "/gmail/v1/users/me/settings/sendAs"
  ) {
    return {
      json: {
        sendAs: [
          {
            sendAsEmail: "alias@gmail.example",
            displayName: "Team",
            isDefault: false,
            verificationStatus: "accepted",
          },
          {
            sendAsEmail: "me@gmail.example",
            displayName: "Me",
            isPrimary: true,
            isDefault: true,
          },
        ],
      },
    };
  }
  if (request.method === "POST" && url.pathname === `${messages}/send`) {
    gmailSent.push(JSON.parse(body.toString("utf8")));
    return { json: { id: "sent-1" } };
  }
  return { status: 404, text: "not found" };
});

// The Outlook message is HTML with a script and a remote picture: the page
// must show its text without running the one or loading the other.
const graphRequests = [];
const graphSent = [];
const graph = await startHttpServer(async (request, body) => {
  const url = new URL(request.url, "http://graph.local");
  graphRequests.push({
    method: request.method,
    path: url.pathname,
    authorization: request.headers.authorization,
  });
  if (url.pathname === "/tracker.png") return { status: 200, text: "picture" };
  if (request.headers.authorization !== `Bearer ${GRAPH_TOKEN}`)
    return { status: 401, json: { error: "bad token" } };
  if (request.method === "GET" && url.pathname === "/v1.0/me/messages") {
    return {
      json: {
        value: [
          {
            id: "AAMk-1",
            subject: "Quarterly report",
            from: { emailAddress: { name: "Bob", address: "bob@example.com" } },
            toRecipients: [{ emailAddress: { address: "me@outlook.example" } }],
            receivedDateTime: "2025-11-30T09:15:00Z",
            isRead: false,
          },
        ],
      },
    };
  }
  if (request.method === "GET" && url.pathname === "/v1.0/me/messages/AAMk-1") {
    return {
      json: {
        body: {
          contentType: "html",
          content:
            `<html><body><p>Report <b>attached</b>.</p>` +
            `<script>window.__mailScriptRan = true;</script>` +
            `<img src="${graphUrl()}/tracker.png" alt="tracker">` +
            `<p onclick="window.__mailScriptRan = true">Regards, Bob</p></body></html>`,
        },
      },
    };
  }
  if (request.method === "POST" && url.pathname === "/v1.0/me/sendMail") {
    graphSent.push(JSON.parse(body.toString("utf8")));
    return { status: 202, text: "" };
  }
  return { status: 404, text: "not found" };
});
function graphUrl() {
  return graph.url;
}

// ---- the IMAP/SMTP account: .env.mail in the working directory, himalaya on PATH ----

const scratch = mkdtempSync(path.join(tmpdir(), "velmora-mail-e2e-"));
const workDir = path.join(scratch, "work");
const binDir = path.join(scratch, "bin");
const himalayaRecord = path.join(scratch, "himalaya");
const himalayaTemp = path.join(scratch, "tmp");
for (const dir of [workDir, binDir, himalayaRecord, himalayaTemp])
  mkdirSync(dir, { recursive: true });
writeFileSync(
  path.join(workDir, ".env.mail"),
  "EMAIL_HOST=mail.example.test\nSMTP_PORT=465\nSMTP_USER=me@imap.example\nEMAIL_PASSWORD=app-password\nIMAP_PORT=993\n",
  { mode: 0o600 },
);
// Records each run's arguments and input, one numbered file each, and answers
// as himalaya does for the three command lines the core uses.
writeFileSync(
  path.join(binDir, "himalaya"),
  `#!/bin/sh
record="${himalayaRecord}"
n=$(ls "$record" | grep -c '\\.args$')
printf '%s\\n' "$@" > "$record/$n.args"
cat > "$record/$n.input"
case "$*" in
  *"imap envelope list"*)
    printf '%s' '{"items":[{"id":"41","subject":"Invoice 12","from":{"name":"Carol","addr":"carol@example.com"},"date":"2025-10-05 10:00+00:00","flags":["Seen"]}]}' ;;
  *"imap message read 41"*)
    printf '%s' '{"parts":[{"body":{"Text":"Please find the invoice.\\n"}}]}' ;;
  *"smtp messages send"*) ;;
  *) echo "unexpected: $*" >&2; exit 2 ;;
esac
`,
);
chmodSync(path.join(binDir, "himalaya"), 0o755);
const himalayaRuns = () =>
  readdirSync(himalayaRecord)
    .filter((name) => name.endsWith(".args"))
    .sort((a, b) => parseInt(a, 10) - parseInt(b, 10))
    .map((name) => ({
      args: readFileSync(path.join(himalayaRecord, name), "utf8")
        .trim()
        .split("\n"),
      input: readFileSync(
        path.join(himalayaRecord, name.replace(".args", ".input")),
        "utf8",
      ),
    }));

// ---- the backend and the app ----

const backendLog = createWriteStream(path.join(artifacts, "backend.log"));
const backend = await startLocalBackend(repoRoot, { logStream: backendLog });

// The app inherits this environment and working directory through WebKitWebDriver.
Object.assign(process.env, {
  GMAIL_API_BASE_URL: gmail.url,
  MICROSOFT_GRAPH_API_BASE_URL: graph.url,
  PATH: `${binDir}:${process.env.PATH}`,
  TMPDIR: himalayaTemp,
  NO_PROXY: "*",
  no_proxy: "*",
});
process.chdir(workDir);

let driver = null;

const saveScreenshot = (name) => savePageScreenshot(driver, path.join(artifacts, name));

// ---- the page ----

const inboxState = () =>
  driver.execute(`
    const inbox = document.querySelector(".mail-inbox");
    if (!inbox) return null;
    return {
      columns: Array.from(inbox.querySelectorAll("section.mail-column"), (column) => ({
        name: column.getAttribute("aria-label"),
        heading: column.querySelector("header").getAttribute("title"),
        rows: Array.from(column.querySelectorAll(".mail-envelope__row"), (row) =>
          [".mail-envelope__from", ".mail-envelope__kind", ".mail-envelope__subject"].map(
            (part) => row.querySelector(part).textContent.trim())),
        empty: column.querySelector(".mail-column__empty")?.textContent.trim() ?? null,
      })),
      status: inbox.querySelector(".mail-list__status")?.textContent.trim() ?? "",
      replyStatus: inbox.querySelector(".mail-reply__status").textContent.trim(),
      open: inbox.querySelector("[data-open-message]")?.innerText.trim() ?? null,
      openHtml: inbox.querySelector("[data-open-message] .mail-message__html")?.innerHTML ?? null,
      subject: inbox.querySelector('input[name="件名"]').value,
      to: Array.from(inbox.querySelectorAll('[aria-label="To宛先一覧"] .mail-address-list__address'), (c) => c.textContent),
      body: inbox.querySelector('textarea[name="メール本文"]').value,
      senders: Array.from(inbox.querySelectorAll('select[name="送信元アドレス"] option'), (o) => o.value),
      sender: inbox.querySelector('select[name="送信元アドレス"]')?.value ?? null,
      from: inbox.querySelector(".mail-compose__from")?.textContent.trim() ?? null,
      sendLabel: inbox.querySelector("button[type=submit]").textContent.trim(),
      scriptRan: window.__mailScriptRan === true,
    };`);

const waitForInbox = (probe, what) => waitForState(inboxState, probe, what, { label: "inbox" });

/** Shows the inbox tab unless it shows already; the inbox keeps its state while hidden. */
async function showInbox() {
  await openRailTab(driver, "メール一覧", ".mail-inbox", "the inbox to show");
}

async function openEnvelope(id) {
  await showInbox();
  const row = await driver.execute(
    `return document.querySelector('button[data-envelope-id="' + arguments[0] + '"]');`,
    [id],
  );
  await driver.click(Object.values(row)[0]);
}

async function typeInto(selector, text) {
  const field = await driver.findElement(selector);
  await driver.click(field);
  await driver.sendKeys(field, text);
}

async function pressSend() {
  const button = await waitFor(
    () =>
      driver.execute(
        `const b = document.querySelector(".mail-reply__send"); return b && !b.disabled ? b : null;`,
      ),
    15_000,
    "the send button to be enabled",
  );
  await driver.click(Object.values(button)[0]);
}

// ---- cases ----

const user = {
  email: `mail-e2e-${Date.now()}@example.com`,
  password: "correct horse battery staple",
};
const cases = [];
const test = (name, body) => cases.push({ name, body });

test("a user with a Gmail, an Outlook and an IMAP/SMTP account sees three columns", async () => {
  const session = await backend.signUp(user.email, user.password);
  user.token = session.access_token;
  const inAnHour = new Date(Date.now() + 3_600_000).toISOString();
  for (const [provider, token, account, name] of [
    ["google_mail", GMAIL_TOKEN, "me@gmail.example", "Me (Gmail)"],
    ["microsoft_mail", GRAPH_TOKEN, "me@outlook.example", "Me (Outlook)"],
  ]) {
    await backend.call(
      "POST",
      "/rest/v1/rpc/store_external_integration_token",
      {
        token: user.token,
        body: {
          provider_name: provider,
          access_token_value: token,
          refresh_token_value: null,
          access_token_expires_at_value: inAnHour,
          scopes_value: [],
          external_account_id_value: account,
          display_name_value: name,
        },
      },
    );
  }

  driver = await launchApp(binary, driverLog, { ready: 'nav[aria-label="Workspace navigation"]' });
  await signInWithForm(driver, user.email, user.password);
  await showInbox();
  const state = await waitForInbox(
    // The count shows before every column has drawn its rows.
    (s) => s.status.endsWith("件") && s.columns.length === 3 && s.columns.every((column) => column.rows.length > 0),
    "three filled columns",
  );
  expectEqual(
    state.columns,
    [
      {
        name: "Me (Gmail)の受信一覧",
        heading: "Gmail me@gmail.example",
        rows: [
          ["Ann <ann@example.com>", "To", "Lunch"],
          ["news@example.com", "To", "re: Weekly news"],
        ],
        empty: null,
      },
      {
        name: "Me (Outlook)の受信一覧",
        heading: "Outlook me@outlook.example",
        rows: [["Bob <bob@example.com>", "To", "Quarterly report"]],
        empty: null,
      },
      {
        name: "me@imap.exampleの受信一覧",
        heading: "IMAP/SMTP me@imap.example",
        rows: [["carol@example.com", "To", "Invoice 12"]],
        empty: null,
      },
    ],
    "columns",
  );
  expectEqual(state.status, "4件", "status");
  // Each cloud command carried the account's stored token.
  if (gmailRequests.some((r) => r.authorization !== `Bearer ${GMAIL_TOKEN}`))
    throw new Error("a Gmail request lacked the token");
  if (graphRequests.some((r) => r.authorization !== `Bearer ${GRAPH_TOKEN}`))
    throw new Error("a Graph request lacked the token");
  await saveScreenshot("inbox-columns.png");
});

test("an HTML message shows its text without running its script or loading its remote picture", async () => {
  await openEnvelope("AAMk-1");
  const state = await waitForInbox(
    (s) => s.open !== null && s.open.includes("Regards"),
    "the Outlook message",
  );
  if (!state.open.includes("Report attached."))
    throw new Error(`message text: ${describe(state.open)}`);
  if (/script|onclick|tracker\.png/i.test(state.openHtml))
    throw new Error(`unsafe markup shown: ${state.openHtml}`);
  expectEqual(state.scriptRan, false, "script ran");
  expectEqual(
    graphRequests.filter((r) => r.path === "/tracker.png").length,
    0,
    "remote picture requests",
  );
  expectEqual(
    [state.to, state.subject, state.sendLabel],
    [["Bob <bob@example.com>"], "Re: Quarterly report", "返信"],
    "reply",
  );
  await saveScreenshot("inbox-outlook-message.png");
});

test("a Gmail reply goes out from the chosen send-as address, byte for byte", async () => {
  await openEnvelope("g1");
  let state = await waitForInbox(
    (s) =>
      s.replyStatus === "返信を作成中" &&
      s.open === "Shall we meet at noon?" &&
      s.senders.length === 3,
    "the Gmail message with its reply and senders",
  );
  expectEqual(
    [state.to, state.subject],
    [["Ann <ann@example.com>"], "Re: Lunch"],
    "prefilled reply",
  );
  expectEqual(
    state.body,
    "\n\n--- Original Message ---\nShall we meet at noon?",
    "quoted body",
  );
  // The core lists the default address first.
  expectEqual(
    state.senders,
    ["", "me@gmail.example", "alias@gmail.example"],
    "sender options",
  );
  expectEqual(state.sender, "me@gmail.example", "the default sender chosen");
  // The backend stored the send-as list for the integration.
  const stored = await backend.call(
    "GET",
    "/rest/v1/mail_sender_addresses?select=sender_email,is_default&provider=eq.google_mail&order=sender_email",
    {
      token: user.token,
    },
  );
  expectEqual(
    stored,
    [
      { sender_email: "alias@gmail.example", is_default: false },
      { sender_email: "me@gmail.example", is_default: true },
    ],
    "stored sender addresses",
  );

  await driver.execute(`const select = document.querySelector('select[name="送信元アドレス"]');
    select.value = "alias@gmail.example"; select.dispatchEvent(new Event("change"));`);
  // Typed at the start of the body (Control+Home), above the quote.
  await driver.sendKeys(
    await driver.findElement('textarea[name="メール本文"]'),
    "\uE009\uE011\uE009Yes, noon works.",
  );
  await pressSend();
  state = await waitForInbox(
    (s) => s.replyStatus === "返信しました",
    "the reply to be sent",
  );
  expectEqual(gmailSent.length, 1, "Gmail sends");
  expectEqual(
    Buffer.from(gmailSent[0].raw, "base64url").toString("utf8"),
    "From: alias@gmail.example\nTo: Ann <ann@example.com>\nSubject: Re: Lunch\n" +
      "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" +
      "Yes, noon works.\n\n--- Original Message ---\nShall we meet at noon?\n",
    "raw message",
  );
  expectEqual(
    [state.subject, state.body, state.to],
    ["", "", []],
    "draft after sending",
  );
  await saveScreenshot("inbox-gmail-replied.png");
});

test("an IMAP/SMTP reply goes through himalaya from the account's own address", async () => {
  await openEnvelope("41");
  let state = await waitForInbox(
    (s) => s.open === "Please find the invoice.",
    "the IMAP message",
  );
  expectEqual(
    [state.from, state.senders],
    ["me@imap.example", []],
    "From line",
  );
  // The Cc row shows once its button is pressed; Enter adds what was typed.
  await driver.click(
    await findElementByText(driver, ".mail-compose__toggle", "Cc"),
  );
  await typeInto(
    'input[aria-label="Cc宛先を追加"]',
    "x@example.com, y@example.com\uE007",
  );
  await pressSend();
  state = await waitForInbox(
    (s) => s.replyStatus === "返信しました",
    "the IMAP reply to be sent",
  );
  const sends = himalayaRuns().filter((run) => run.args.includes("send"));
  expectEqual(sends.length, 1, "himalaya sends");
  expectEqual(
    sends[0].args.slice(3),
    ["smtp", "messages", "send"],
    "send command line",
  );
  expectEqual(
    sends[0].input,
    "From: me@imap.example\nTo: carol@example.com\nSubject: Re: Invoice 12\nCc: x@example.com, y@example.com\n" +
      "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" +
      "\n\n--- Original Message ---\nPlease find the invoice.\n",
    "message handed to himalaya",
  );
  // Every run's configuration, with the password in it, is gone.
  expectEqual(
    readdirSync(path.join(himalayaTemp, "velmora-himalaya")),
    [],
    "configuration files left",
  );
});

test("an Outlook reply goes to Graph", async () => {
  await openEnvelope("AAMk-1");
  await waitForInbox(
    (s) =>
      s.open !== null &&
      s.open.includes("Regards") &&
      s.sender === "me@outlook.example",
    "the Outlook reply",
  );
  await pressSend();
  await waitForInbox(
    (s) => s.replyStatus === "返信しました",
    "the Outlook reply to be sent",
  );
  expectEqual(graphSent.length, 1, "Graph sends");
  const message = graphSent[0].message;
  expectEqual(
    [message.subject, message.toRecipients, message.body.contentType],
    [
      "Re: Quarterly report",
      [{ emailAddress: { address: "bob@example.com" } }],
      "Text",
    ],
    "Graph message",
  );
  if (
    !message.body.content.startsWith(
      "\n\n--- Original Message ---\nReport attached.",
    )
  ) {
    throw new Error(`Graph body: ${describe(message.body.content)}`);
  }
  await saveScreenshot("inbox-outlook-replied.png");
});

// ---- run ----

const { passed, failed } = await runCases(cases, async (number) => {
  if (driver) await saveScreenshot(`failure-${number}.png`);
});
await endAppAtLast(driver, binary);
await Promise.all([gmail.close(), graph.close(), backend.stop()]);
driverLog.end();
backendLog.end();
rmSync(scratch, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
