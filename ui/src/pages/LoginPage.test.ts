import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { AuthApiError } from "@supabase/supabase-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createMemoryHistory, createRouter } from "vue-router";
import LoginPage from "./LoginPage.vue";

const auth = vi.hoisted(() => ({
  getAuthStatus: vi.fn(),
  signInWithPassword: vi.fn(),
  signOut: vi.fn(),
  ensureSession: vi.fn(),
}));
const passkeys = vi.hoisted(() => ({
  listPasskeys: vi.fn(),
  renamePasskey: vi.fn(),
  deletePasskey: vi.fn(),
  registerPasskey: vi.fn(),
  signInWithPasskey: vi.fn(),
}));

vi.mock("../backend/auth", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../backend/auth")>()),
  ...auth,
}));
vi.mock("../backend/passkeys", () => passkeys);
const signUp = vi.hoisted(() => ({ signUpWithPassword: vi.fn() }));
vi.mock("../backend/signUp", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../backend/signUp")>()),
  ...signUp,
}));

const user = { id: "u1", email: "a@example.com" };
const laptop = { id: "p1", friendly_name: "MacBook", created_at: "2026-03-04T10:00:00Z" };
const phone = { id: "p2", friendly_name: "iPhone", created_at: "2026-05-06T10:00:00Z" };

let wrapper: VueWrapper | undefined;

async function mountPage(path = "/auth/login"): Promise<VueWrapper> {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: "/auth/login", component: LoginPage },
      { path: "/:rest(.*)*", component: { render: () => null } },
    ],
  });
  await router.push(path);
  wrapper = mount(LoginPage, { global: { plugins: [router] }, attachTo: document.body });
  await flushPromises();
  return wrapper;
}

const status = (page: VueWrapper) => page.get('[role="status"]').text();
const nameFields = (page: VueWrapper) => page.findAll('input[aria-label="パスキー名"]');
const button = (page: VueWrapper, text: string) =>
  page.findAll("button").find((candidate) => candidate.text() === text)!;

beforeEach(() => {
  for (const mock of [...Object.values(auth), ...Object.values(passkeys), ...Object.values(signUp)]) mock.mockReset();
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
});

describe("sign-in page", () => {
  it("signed out: offers the form with its accessible names", async () => {
    auth.getAuthStatus.mockResolvedValue({ configured: true, user: null, message: "未ログイン" });
    const page = await mountPage();
    expect(status(page)).toBe("未ログイン");
    const email = page.get('input[aria-label="メールアドレス"]');
    expect(email.attributes()).toMatchObject({ placeholder: "メールアドレス", autocomplete: "email" });
    const password = page.get('input[aria-label="パスワード"]');
    expect(password.attributes()).toMatchObject({ placeholder: "パスワード", autocomplete: "current-password" });
    expect(page.get('button[type="submit"]').text()).toBe("メールでログイン");
    expect(button(page, "パスキーでログイン").exists()).toBe(true);
    expect(passkeys.listPasskeys).not.toHaveBeenCalled();
  });

  it("without backend settings says so", async () => {
    auth.getAuthStatus.mockResolvedValue({ configured: false, user: null, message: "Supabase未設定" });
    expect(status(await mountPage())).toBe("Supabase未設定");
  });

  it("disables every button and reads ログイン中 while signing in", async () => {
    auth.getAuthStatus.mockResolvedValue({ configured: true, user: null, message: "未ログイン" });
    let finish: (value: unknown) => void = () => {};
    auth.signInWithPassword.mockReturnValue(new Promise((resolve) => (finish = resolve)));
    passkeys.listPasskeys.mockResolvedValue([]);
    const page = await mountPage("/auth/login?next=%2Foauth%2Fbot-complete");
    await page.get('input[aria-label="メールアドレス"]').setValue("a@example.com");
    await page.get('input[aria-label="パスワード"]').setValue("secret");
    await page.get("form").trigger("submit");
    expect(status(page)).toBe("ログイン中");
    expect(page.get('button[type="submit"]').text()).toBe("ログイン中");
    expect(page.findAll("button").every((candidate) => candidate.attributes("disabled") !== undefined)).toBe(true);
    expect(auth.signInWithPassword).toHaveBeenCalledWith("a@example.com", "secret");
    finish(user);
    await flushPromises();
    expect(page.vm.$route.path).toBe("/oauth/bot-complete");
  });

  it("signed in: lists passkeys with their names and ja-JP creation dates", async () => {
    auth.getAuthStatus.mockResolvedValue({ configured: true, user, message: user.email });
    passkeys.listPasskeys.mockResolvedValue([laptop, phone]);
    const page = await mountPage();
    expect(status(page)).toBe("a@example.com");
    expect(page.get(".login-account__email").text()).toBe("a@example.com");
    expect(nameFields(page).map((field) => (field.element as HTMLInputElement).value)).toEqual(["MacBook", "iPhone"]);
    expect(page.findAll(".login-passkey__created").map((cell) => cell.text())).toEqual(["2026/03/04", "2026/05/06"]);
    expect(page.find('input[aria-label="メールアドレス"]').exists()).toBe(false);
  });

  it("renames with the trimmed name", async () => {
    auth.getAuthStatus.mockResolvedValue({ configured: true, user, message: user.email });
    passkeys.listPasskeys.mockResolvedValue([laptop, phone]);
    passkeys.renamePasskey.mockImplementation(async (id: string, name: string) => ({
      ...laptop,
      id,
      friendly_name: name,
    }));
    const page = await mountPage();
    await nameFields(page)[0]!.setValue("  仕事用 Mac　");
    await flushPromises();
    expect(passkeys.renamePasskey).toHaveBeenCalledWith("p1", "仕事用 Mac");
    expect((nameFields(page)[0]!.element as HTMLInputElement).value).toBe("仕事用 Mac");
  });

  it("a failed rename or delete shows the error and leaves the list as it was", async () => {
    auth.getAuthStatus.mockResolvedValue({ configured: true, user, message: user.email });
    passkeys.listPasskeys.mockResolvedValue([laptop, phone]);
    passkeys.renamePasskey.mockRejectedValue(new Error("rename refused"));
    passkeys.deletePasskey.mockRejectedValue(new Error("delete refused"));
    const page = await mountPage();

    await nameFields(page)[1]!.setValue("新しい名前");
    await flushPromises();
    expect(status(page)).toBe("rename refused");
    expect(nameFields(page).map((field) => (field.element as HTMLInputElement).value)).toEqual(["MacBook", "iPhone"]);

    await page.findAll(".login-passkey__delete")[0]!.trigger("click");
    await flushPromises();
    expect(status(page)).toBe("delete refused");
    expect(nameFields(page)).toHaveLength(2);
  });

  it("deletes a passkey from the list", async () => {
    auth.getAuthStatus.mockResolvedValue({ configured: true, user, message: user.email });
    passkeys.listPasskeys.mockResolvedValue([laptop, phone]);
    passkeys.deletePasskey.mockResolvedValue(undefined);
    const page = await mountPage();
    await page.findAll(".login-passkey__delete")[0]!.trigger("click");
    await flushPromises();
    expect(passkeys.deletePasskey).toHaveBeenCalledWith("p1");
    expect(nameFields(page).map((field) => (field.element as HTMLInputElement).value)).toEqual(["iPhone"]);
  });

  it("registers a passkey and reloads the list", async () => {
    auth.getAuthStatus.mockResolvedValue({ configured: true, user, message: user.email });
    passkeys.listPasskeys.mockResolvedValueOnce([]).mockResolvedValueOnce([laptop]);
    passkeys.registerPasskey.mockResolvedValue(undefined);
    const page = await mountPage();
    await button(page, "このブラウザでパスキーを登録").trigger("click");
    await flushPromises();
    expect(status(page)).toBe("パスキーを登録しました");
    expect(nameFields(page)).toHaveLength(1);
  });

  it("signs out and returns to the form", async () => {
    auth.getAuthStatus.mockResolvedValue({ configured: true, user, message: user.email });
    passkeys.listPasskeys.mockResolvedValue([laptop]);
    auth.signOut.mockResolvedValue(undefined);
    const page = await mountPage();
    await button(page, "ログアウト").trigger("click");
    await flushPromises();
    expect(status(page)).toBe("未ログイン");
    expect(page.find(".login-account").exists()).toBe(false);
    expect(page.find('input[aria-label="メールアドレス"]').exists()).toBe(true);
  });

  describe("creating an account", () => {
    async function fillCreateForm(): Promise<VueWrapper> {
      auth.getAuthStatus.mockResolvedValue({ configured: true, user: null, message: "未ログイン" });
      const page = await mountPage("/auth/login?next=/oauth/bot-complete");
      await button(page, "新しいアカウントを作成").trigger("click");
      expect(page.get('input[aria-label="パスワード"]').attributes("autocomplete")).toBe("new-password");
      expect(page.get('button[type="submit"]').text()).toBe("アカウントを作成");
      await page.get('input[aria-label="メールアドレス"]').setValue("new@example.com");
      await page.get('input[aria-label="パスワード"]').setValue("a long password");
      return page;
    }

    it("signed in at once, it continues like a sign-in", async () => {
      signUp.signUpWithPassword.mockResolvedValue({ kind: "signed-in", user: { id: "u2", email: "new@example.com" } });
      passkeys.listPasskeys.mockResolvedValue([]);
      const page = await fillCreateForm();
      await page.get("form").trigger("submit");
      await flushPromises();
      expect(signUp.signUpWithPassword).toHaveBeenCalledWith(
        "new@example.com",
        "a long password",
        `${window.location.origin}/auth/login`,
      );
      expect(page.vm.$router.currentRoute.value.path).toBe("/oauth/bot-complete");
    });

    it("when the project confirms e-mail first, it says so and stays, back on the sign-in form", async () => {
      signUp.signUpWithPassword.mockResolvedValue({ kind: "confirmation-required" });
      const page = await fillCreateForm();
      await page.get("form").trigger("submit");
      await flushPromises();
      expect(status(page)).toBe("確認メールを送信しました。メールのリンクを開いてからログインしてください。");
      expect(page.vm.$router.currentRoute.value.path).toBe("/auth/login");
      expect(page.get('button[type="submit"]').text()).toBe("メールでログイン");
      expect((page.get('input[aria-label="パスワード"]').element as HTMLInputElement).value).toBe("");
    });

    it("when the project has sign-up turned off, it says so in Japanese", async () => {
      signUp.signUpWithPassword.mockRejectedValue(
        new AuthApiError("Signups not allowed for this instance", 422, "signup_disabled"),
      );
      const page = await fillCreateForm();
      await page.get("form").trigger("submit");
      await flushPromises();
      expect(status(page)).toBe("このプロジェクトではアカウントを作成できません。管理者にお問い合わせください。");
      expect(page.get('button[type="submit"]').text()).toBe("アカウントを作成");
    });
  });
});
