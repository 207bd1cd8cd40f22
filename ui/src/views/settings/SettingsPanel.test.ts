import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBackendClient } from "../../backend/client";
import { resetDesktopBridge } from "../../bridge/desktop";
import { PAGE_EVENTS } from "../../events";
import { fakeBackend, signIn } from "../../integrations/testBackend";
import { STORAGE_KEYS } from "../../storageKeys";
import { openSettingsPanel } from "../../workspace/settingsPanel";
import { resetLocale } from "./i18n";
import SettingsPanel from "./SettingsPanel.vue";

const invoke = vi.fn(async (command: string, _args?: Record<string, unknown>): Promise<unknown> => {
  if (command === "mail_get_imap_smtp_settings") {
    return { host: "", smtpPort: "", smtpUser: "", imapPort: "", hasPassword: false, configured: false };
  }
  return null;
});

let wrapper: VueWrapper | undefined;

async function mountPanel(): Promise<VueWrapper> {
  const host = document.createElement("div");
  host.id = "transcriptPanel";
  document.body.appendChild(host);
  wrapper = mount(SettingsPanel, { attachTo: host });
  await flushPromises();
  await flushPromises();
  return wrapper;
}

const status = (panel: VueWrapper) => panel.get("[data-account-status]").text();

beforeEach(() => {
  localStorage.clear();
  resetLocale();
  resetBackendClient();
  resetDesktopBridge();
  invoke.mockClear();
  window.__VELMORA_SHELL__ = { metadata: { currentWindow: { label: "transcript" } }, invoke };
  window.history.replaceState(null, "", "/");
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  document.body.innerHTML = "";
  delete window.__VELMORA_SHELL__;
  resetDesktopBridge();
  vi.unstubAllEnvs();
});

describe("without a backend", () => {
  it("says the backend is not configured, in the chosen language, with browser sign-in disabled", async () => {
    vi.stubEnv("VITE_SUPABASE_URL", "");
    vi.stubEnv("VITE_SUPABASE_PUBLISHABLE_KEY", "");
    const panel = await mountPanel();
    expect(status(panel)).toMatch(/^Supabase未設定/);
    expect(panel.get("[data-browser-sign-in]").attributes("disabled")).toBeDefined();
    await panel.get("#localeSelect").setValue("en");
    expect(status(panel)).toMatch(/^Supabase is not configured/);
    expect(panel.get("[data-browser-sign-in]").text()).toBe("Sign in with browser");
    expect(panel.get("#settingsCloseButton").attributes("aria-label")).toBe("Back to input");
    expect(localStorage.getItem(STORAGE_KEYS.locale)).toBe("en");
  });
});

describe("with a backend", () => {
  it("shows 確認中 while the account is looked up, then the e-mail", async () => {
    const backend = fakeBackend();
    signIn({ id: "user-1", email: "me@example.com" });
    let answer: (value: unknown) => void = () => {};
    backend.on("/auth/v1/user", () => new Promise((resolve) => (answer = resolve)));
    backend.on("/rest/v1/rpc/list_external_account_permissions", () => []);
    const host = document.createElement("div");
    document.body.appendChild(host);
    wrapper = mount(SettingsPanel, { attachTo: host });
    await flushPromises();
    expect(status(wrapper)).toBe("確認中");
    expect(wrapper.find("[data-browser-sign-in]").exists()).toBe(false);
    answer({ id: "user-1", aud: "authenticated", email: "me@example.com", app_metadata: {}, user_metadata: {} });
    await flushPromises();
    await flushPromises();
    expect(status(wrapper)).toBe("me@example.com");
    expect(wrapper.get("[data-account-badge]").text()).toBe("ログイン中");
  });
});

describe("voice shortcut and Enter key", () => {
  beforeEach(() => {
    vi.stubEnv("VITE_SUPABASE_URL", "");
  });

  it("shows control-space with nothing stored, and a stored unknown value as it is", async () => {
    let panel = await mountPanel();
    expect((panel.get("#voiceShortcutSelect").element as HTMLSelectElement).value).toBe("control-space");
    panel.unmount();
    localStorage.setItem(STORAGE_KEYS.voiceShortcut, "hyper-space");
    panel = await mountPanel();
    expect((panel.get("#voiceShortcutSelect").element as HTMLSelectElement).value).toBe("hyper-space");
  });

  it("stores a new shortcut and registers it with the core, ignoring a refusal", async () => {
    invoke.mockImplementationOnce(async () => ({}));
    const panel = await mountPanel();
    invoke.mockRejectedValueOnce("failed to register shortcut");
    await panel.get("#voiceShortcutSelect").setValue("command-shift-space");
    await flushPromises();
    expect(localStorage.getItem(STORAGE_KEYS.voiceShortcut)).toBe("command-shift-space");
    expect(invoke).toHaveBeenCalledWith("set_voice_shortcut", { shortcut: "command-shift-space" });
  });

  it("stores the Enter-key behaviour and tells the inputs", async () => {
    const changed: unknown[] = [];
    const listener = (event: Event) => changed.push((event as CustomEvent).detail);
    window.addEventListener(PAGE_EVENTS.inputSubmitKeymapChanged, listener);
    const panel = await mountPanel();
    await panel.get("#inputSubmitKeymapSelect").setValue("shift-enter-submit");
    window.removeEventListener(PAGE_EVENTS.inputSubmitKeymapChanged, listener);
    expect(localStorage.getItem(STORAGE_KEYS.inputSubmitKeymap)).toBe("shift-enter-submit");
    expect(changed).toEqual([{ value: "shift-enter-submit" }]);
  });
});

describe("open and close", () => {
  it("closes on Escape and drops a settings query from the address", async () => {
    vi.stubEnv("VITE_SUPABASE_URL", "");
    window.history.replaceState(null, "", "/?settings=integrations");
    const panel = await mountPanel();
    openSettingsPanel();
    const element = panel.get("#settingsPanel").element;
    expect(element.classList.contains("open")).toBe(true);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(element.classList.contains("open")).toBe(false);
    expect(element.getAttribute("aria-hidden")).toBe("true");
    expect(window.location.search).toBe("");
  });
});
