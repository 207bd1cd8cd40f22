// End-to-end test of the settings panel and the connection of external
// accounts in the real program: a signed-in user changes the language, the
// voice shortcut and the Enter key, connects a Google and a Microsoft account
// through the system browser, finds them still connected an hour later, and
// disconnects one.
//
// Everything runs on this machine: the local backend with its local Google and
// Microsoft test providers (consent page, codes, tokens, refresh, a clock the
// test can move), WebKitWebDriver driving the app, and Debian's Chromium
// playing the user's system browser. GIO's default http(s) handler, in
// run.sh's fresh home, writes each URL the app opens to a file; Chromium then
// opens it, the user allows the consent, and the browser lands on the app's
// one-shot loopback listener, which hands the callback to the page.
//
// Usage: node integrations.e2e.mjs --binary <program> --project-dir <dir>
//                                  --artifacts <dir> --close-window <tool>

import { createWriteStream } from "node:fs";
import path from "node:path";

import {
  KEYS,
  catchOpenedUrls,
  describe,
  launchChromium,
  signInWithForm,
  startLocalBackend,
  waitFor,
} from "./webdriver.mjs";
import { endAppAtLast, launchApp, runCases, savePageScreenshot, setUpSuite, voiceLogFromNow, waitForElement } from "./suite.mjs";

const { repoRoot, binary, projectDir, artifacts, driverLog } = setUpSuite();
const voiceLog = voiceLogFromNow(projectDir);

const USER = {
  email: `integrations-e2e-${process.pid}@example.test`,
  password: "correct horse battery",
};
// The provider accounts the user picks on the test providers' consent pages;
// other addresses than the user's, so each consent signs in a provider user
// of its own whose session the page must not keep.
const GMAIL = "e2e.gmail@gmail.test";
const OUTLOOK = "e2e.outlook@outlook.test";
const GRAPH = "https://graph.microsoft.com/";
const AN_HOUR = 3600;

const openedUrls = catchOpenedUrls(path.join(artifacts, "opened-urls.txt"));
const backendLog = createWriteStream(path.join(artifacts, "backend.log"));
let backend;
let browser;
let driver;
let userToken;

const expectEqual = (actual, expected, what) => {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(`${what}: expected ${describe(expected)}, got ${describe(actual)}`);
  }
};

const cases = [];
const test = (name, body) => cases.push({ name, body });

// ---- the backend as the signed-in user sees it ----

/** The user's integration rows as the list procedure gives them, by kind. */
async function storedIntegrations() {
  const rows = await backend.call("POST", "/rest/v1/rpc/list_external_account_permissions", {
    token: userToken,
    body: {},
  });
  return Object.fromEntries(rows.map((row) => [row.provider, row]));
}

/** The provider access token the backend hands out for one of the user's kinds. */
function providerToken(kind) {
  return backend.call("POST", "/functions/v1/external-integration-access-token", {
    token: userToken,
    body: { provider_name: kind, integration_id_value: null },
  });
}

const advanceClock = (seconds) => backend.call("POST", "/test-providers/advance-clock", { body: { seconds } });

// ---- the settings panel ----

const saveScreenshot = (name) => savePageScreenshot(driver, path.join(artifacts, name));

const panelText = (selector) =>
  driver.execute(`return document.querySelector(arguments[0])?.textContent.trim() ?? null;`, [selector]);

/** Picks an option of a select as a user does: a click on the option. */
async function choose(selectId, value) {
  await driver.click(await driver.findElement(`#${selectId}`));
  await driver.click(await driver.findElement(`#${selectId} option[value="${value}"]`));
  await waitFor(
    async () => (await driver.execute(`return document.getElementById(arguments[0]).value;`, [selectId])) === value,
    5_000,
    `${selectId} to show ${value}`,
  );
}

const stored = (key) => driver.execute(`return localStorage.getItem(arguments[0]);`, [key]);

async function openSettings() {
  await driver.click(await driver.findElement("#settingsButton"));
  await waitFor(
    () => driver.execute(`return document.getElementById("settingsPanel")?.classList.contains("open");`),
    10_000,
    "the settings panel to open",
  );
}

/** The connected accounts as the panel lists them: family, shown name and disconnect buttons. */
const listedAccounts = () =>
  driver.execute(`
    return Array.from(document.querySelectorAll("[data-integration-accounts] [data-account]"), (item) => ({
      family: item.dataset.family,
      name: item.querySelector("[data-account-name]").textContent.trim(),
      buttons: Array.from(item.querySelectorAll("[data-disconnect]"), (button) => button.textContent.trim()),
    }));`);

async function waitForAccounts(expected, what) {
  let last;
  try {
    // Compared field by field: objects from WebDriver keep no key order.
    const canonical = (accounts) =>
      JSON.stringify(accounts.map(({ family, name, buttons }) => [family, name, buttons]));
    await waitFor(async () => canonical((last = await listedAccounts())) === canonical(expected), 20_000, what);
  } catch (error) {
    const status = await panelText("[data-integration-status]");
    throw new Error(`${error.message}; listed: ${describe(last)}; status: ${describe(status)}`);
  }
}

/** Waits until the integrations section is idle (its buttons enabled again). */
const sectionIdle = () =>
  waitFor(
    () => driver.execute(`return document.querySelector("[data-integrations-refresh]")?.disabled === false;`),
    20_000,
    "the integrations section to be idle",
  );

const oauthLog = async () => JSON.parse((await stored("velmora:oauth-debug-log")) ?? "[]");

/**
 * Connects one kind as the user does: the panel's button opens the consent in
 * the system browser, where the user picks `account` and allows it; the
 * browser lands on the app's loopback listener. Resolves with the consent URL.
 */
async function connectThroughBrowser(kind, account, { signInProvider, scope }) {
  const openedBefore = openedUrls().length;
  await driver.click(await driver.findElement(`[data-connect="${kind}"]`));
  const opened = await waitFor(
    () => openedUrls().length > openedBefore && openedUrls()[openedBefore],
    15_000,
    `the system browser to be opened for ${kind}`,
  );
  // The backend's provider sign-in, with the scopes of the kind, returning to
  // the loopback listener with the kind and the consent's nonce.
  const consent = new URL(opened);
  expectEqual(
    [consent.origin, consent.pathname, consent.searchParams.get("provider")],
    [backend.url, "/auth/v1/authorize", signInProvider],
    `${kind}: consent URL`,
  );
  if (!(consent.searchParams.get("scopes") ?? "").split(" ").includes(scope)) {
    throw new Error(`${kind}: the consent does not ask for ${scope}: ${consent.searchParams.get("scopes")}`);
  }
  const back = new URL(consent.searchParams.get("redirect_to") ?? "");
  expectEqual(
    [
      back.protocol,
      back.hostname,
      back.pathname,
      back.searchParams.get("settings"),
      back.searchParams.get("integration"),
    ],
    ["http:", "127.0.0.1", "/oauth/callback", "integrations", kind],
    `${kind}: redirect target`,
  );
  if (!/^[0-9a-f]{32}$/.test(back.searchParams.get("integration_nonce") ?? "")) {
    throw new Error(`${kind}: no nonce on the redirect target: ${back}`);
  }

  const context = await browser.newContext({ locale: "ja-JP" });
  try {
    const page = await context.newPage();
    await page.goto(opened);
    // The test provider's consent page: the account and "Allow".
    await page.locator("#email").fill(account);
    await Promise.all([
      page.waitForURL((url) => url.port === back.port, { timeout: 20_000 }),
      page.locator("#allow").click(),
    ]);
    await page.getByRole("heading", { name: "連携を受け取りました" }).waitFor({ timeout: 20_000 });
    await page.screenshot({
      path: path.join(artifacts, `browser-${kind}.png`),
    });
  } finally {
    await context.close();
  }
  return consent;
}

// ---- the cases ----

test("the language, the voice shortcut and the Enter key are set in the panel and kept across a reload", async () => {
  await openSettings();
  expectEqual(await panelText("#settingsPanelTitle"), "設定", "title in Japanese");
  expectEqual(await panelText("[data-account-status]"), USER.email, "account status");

  await choose("localeSelect", "en");
  await waitFor(async () => (await panelText("#settingsPanelTitle")) === "Settings", 5_000, "the English title");
  expectEqual(
    [await panelText("#settingsVoiceTitle"), await panelText("#settingsKeymapTitle")],
    ["Voice Recognition Shortcut", "Enter Key Behavior"],
    "English section titles",
  );
  expectEqual(await driver.execute(`return document.documentElement.lang;`), "en", "document language");

  await choose("voiceShortcutSelect", "option-space");
  await waitFor(
    () => voiceLog.text().includes("Voice shortcut registered: Option + Space"),
    10_000,
    "the core to register Option + Space",
  );
  await choose("inputSubmitKeymapSelect", "shift-enter-submit");
  expectEqual(
    [await stored("velmora.locale"), await stored("velmora.voiceShortcut"), await stored("velmora.inputSubmitKeymap")],
    ["en", "option-space", "shift-enter-submit"],
    "stored settings",
  );
  await saveScreenshot("settings-english.png");

  // Escape closes the panel; Enter in the prompt card now breaks the line.
  await driver.sendKeys(await driver.findElement("#settingsCloseButton"), KEYS.escape);
  await waitFor(
    () => driver.execute(`return !document.getElementById("settingsPanel").classList.contains("open");`),
    5_000,
    "Escape to close the panel",
  );
  // The focus goes back to the settings button on the next frame.
  await waitFor(
    () => driver.execute(`return document.activeElement?.id === "settingsButton";`),
    5_000,
    "the focus on the settings button",
  );
  const input = await driver.findElement("#todoInput");
  await driver.click(input);
  await driver.sendKeys(input, `first${KEYS.enter}second`);
  expectEqual(await driver.execute(`return document.querySelector("#todoInput").value;`), "first\nsecond", "prompt");
  await driver.execute(`
    const input = document.querySelector("#todoInput");
    input.value = "";
    input.dispatchEvent(new Event("input"));`);

  // A new page reads them back.
  await driver.navigate("velmora://app/");
  await waitForElement(driver, "#settingsButton", "the page", 20_000);
  await openSettings();
  expectEqual(
    await driver.execute(`return ["localeSelect", "voiceShortcutSelect", "inputSubmitKeymapSelect"]
      .map((id) => document.getElementById(id).value);`),
    ["en", "option-space", "shift-enter-submit"],
    "selects after a reload",
  );
  expectEqual(await panelText("#settingsPanelTitle"), "Settings", "title after a reload");

  // Back to Japanese for the rest.
  await choose("localeSelect", "ja");
  await waitFor(async () => (await panelText("#settingsPanelTitle")) === "設定", 5_000, "the Japanese title");
});

let gmailToken;

test("Gmail connects through the browser and is listed under its account", async () => {
  await waitFor(() => driver.execute(`return document.querySelector("[data-connect]") !== null;`), 20_000, "buttons");
  await sectionIdle();
  // Every text the account status shows while the consent finishes.
  await driver.execute(`
    const status = document.querySelector("[data-account-status]");
    window.__e2eAccountTexts = [];
    new MutationObserver(() => window.__e2eAccountTexts.push(status.textContent.trim())).observe(status, {
      childList: true,
      characterData: true,
      subtree: true,
    });`);
  await connectThroughBrowser("google_mail", GMAIL, {
    signInProvider: "google",
    scope: "https://www.googleapis.com/auth/gmail.send",
  });
  await waitForAccounts([{ family: "google", name: GMAIL, buttons: ["メール解除"] }], "Gmail listed");
  // The user who started the consent stayed signed in throughout: the app
  // never showed the provider account's backend session.
  expectEqual(await panelText("[data-account-status]"), USER.email, "account status after the consent");
  const shown = await driver.execute(`return window.__e2eAccountTexts;`);
  if (shown.some((text) => text !== USER.email)) throw new Error(`the account status showed ${describe(shown)}`);

  const row = (await storedIntegrations()).google_mail;
  expectEqual([row?.status, row?.external_account_id], ["connected", GMAIL], "stored Gmail row");
  // Scopes as Google's token information reports them for the granted token.
  for (const scope of ["gmail.readonly", "gmail.send", "gmail.settings.basic"]) {
    if (!row.scopes.includes(`https://www.googleapis.com/auth/${scope}`)) {
      throw new Error(`stored Gmail scopes lack ${scope}: ${describe(row.scopes)}`);
    }
  }
  gmailToken = await providerToken("google_mail");
  if (typeof gmailToken !== "string" || gmailToken === "") throw new Error(`no Gmail token: ${describe(gmailToken)}`);
});

let outlookToken;

test("Outlook Calendar and Outlook mail of one Microsoft account are listed as one account", async () => {
  await sectionIdle();
  await connectThroughBrowser("microsoft_calendar", OUTLOOK, {
    signInProvider: "azure",
    scope: `${GRAPH}Calendars.ReadWrite`,
  });
  await waitForAccounts(
    [
      { family: "google", name: GMAIL, buttons: ["メール解除"] },
      { family: "microsoft", name: OUTLOOK, buttons: ["カレンダー解除"] },
    ],
    "Outlook Calendar listed",
  );
  await sectionIdle();
  await connectThroughBrowser("microsoft_mail", OUTLOOK, {
    signInProvider: "azure",
    scope: `${GRAPH}Mail.Send`,
  });
  await waitForAccounts(
    [
      { family: "google", name: GMAIL, buttons: ["メール解除"] },
      {
        family: "microsoft",
        name: OUTLOOK,
        buttons: ["カレンダー解除", "メール解除"],
      },
    ],
    "Outlook mail listed with the calendar",
  );
  await saveScreenshot("settings-connected.png");

  const rows = await storedIntegrations();
  // Microsoft's tokens name Graph permissions by short name in `scp`; the page stores the full scope URLs.
  if (!rows.microsoft_calendar?.scopes.includes(`${GRAPH}Calendars.ReadWrite`)) {
    throw new Error(`stored Outlook Calendar scopes: ${describe(rows.microsoft_calendar?.scopes)}`);
  }
  if (!rows.microsoft_mail?.scopes.includes(`${GRAPH}Mail.Read`)) {
    throw new Error(`stored Outlook scopes: ${describe(rows.microsoft_mail?.scopes)}`);
  }
  outlookToken = await providerToken("microsoft_calendar");

  // The OAuth log kept every step, and no token: not in the page's log, not in the core's.
  const events = (await oauthLog()).map((entry) => entry.event);
  for (const event of [
    "connect:start",
    "connect:open-system-browser",
    "connect:system-browser-opened",
    "loopback:received",
    "callback:received",
    "callback:saved",
  ]) {
    if (!events.includes(event)) throw new Error(`the OAuth log lacks ${event}: ${describe(events)}`);
  }
  const pageLog = JSON.stringify(await oauthLog());
  const coreLog = voiceLog.text();
  if (!coreLog.includes("OAuth debug callback:saved")) throw new Error("voice.log lacks the OAuth log");
  for (const [name, token] of [
    ["Gmail", gmailToken],
    ["Outlook", outlookToken],
  ]) {
    if (pageLog.includes(token)) throw new Error(`the page's OAuth log contains the ${name} token`);
    if (coreLog.includes(token)) throw new Error(`voice.log contains the ${name} token`);
  }
});

test("an hour later the accounts are still connected: the backend refreshed their tokens", async () => {
  await advanceClock(AN_HOUR);
  await sectionIdle();
  await driver.click(await driver.findElement("[data-integrations-refresh]"));
  await sectionIdle();
  await waitForAccounts(
    [
      { family: "google", name: GMAIL, buttons: ["メール解除"] },
      {
        family: "microsoft",
        name: OUTLOOK,
        buttons: ["カレンダー解除", "メール解除"],
      },
    ],
    "the accounts an hour later",
  );
  const rows = await storedIntegrations();
  expectEqual(
    ["google_mail", "microsoft_calendar", "microsoft_mail"].map((kind) => rows[kind]?.status),
    ["connected", "connected", "connected"],
    "stored statuses an hour later",
  );
  const freshGmail = await providerToken("google_mail");
  const freshOutlook = await providerToken("microsoft_calendar");
  if (!freshGmail || freshGmail === gmailToken) throw new Error("the Gmail token was not refreshed");
  if (!freshOutlook || freshOutlook === outlookToken) throw new Error("the Outlook token was not refreshed");
});

test("disconnecting Outlook mail leaves its calendar and Gmail connected", async () => {
  await driver.click(await driver.findElement('[data-disconnect="microsoft_mail"]'));
  await waitForAccounts(
    [
      { family: "google", name: GMAIL, buttons: ["メール解除"] },
      { family: "microsoft", name: OUTLOOK, buttons: ["カレンダー解除"] },
    ],
    "Outlook mail gone from the list",
  );
  const rows = await storedIntegrations();
  expectEqual(
    ["google_mail", "microsoft_calendar", "microsoft_mail"].map((kind) => rows[kind]?.status),
    ["connected", "connected", "not_connected"],
    "stored statuses after the disconnect",
  );
  await saveScreenshot("settings-disconnected.png");
});

test("when Google refuses the refresh, Gmail leaves the list and its row needs the user to connect again", async () => {
  await backend.call("POST", "/test-providers/google/revoke", {
    body: { email: GMAIL },
  });
  await advanceClock(AN_HOUR);
  await sectionIdle();
  await driver.click(await driver.findElement("[data-integrations-refresh]"));
  await sectionIdle();
  await waitForAccounts([{ family: "microsoft", name: OUTLOOK, buttons: ["カレンダー解除"] }], "Gmail gone");
  const rows = await storedIntegrations();
  expectEqual(
    [rows.google_mail?.status, rows.microsoft_calendar?.status],
    ["needs_reauth", "connected"],
    "stored statuses after the refused refresh",
  );
});

// ---- run ----

let passed = 0;
let failed = 0;
try {
  backend = await startLocalBackend(repoRoot, {
    logStream: backendLog,
    args: ["--test-providers"],
  });
  const session = await backend.signUp(USER.email, USER.password);
  userToken = session.access_token;
  browser = await launchChromium(repoRoot);
  driver = await launchApp(binary, driverLog);
  await signInWithForm(driver, USER.email, USER.password);
  await waitForElement(driver, "#settingsButton", "the page", 20_000);
} catch (error) {
  failed++;
  console.log(`not ok - set up the backend, the browser and the app: ${error.message}`);
}
if (failed === 0) ({ passed, failed } = await runCases(cases, (number) => saveScreenshot(`failure-${number}.png`)));
await endAppAtLast(driver, binary);
await browser?.close();
await backend?.stop();
driverLog.end();
backendLog.end();
voiceLog.save(artifacts);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
