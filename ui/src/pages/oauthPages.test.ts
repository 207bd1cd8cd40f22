import { flushPromises, mount } from "@vue/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createMemoryHistory, createRouter } from "vue-router";
import { resetBackendClient } from "../backend/client";
import { fakeBackend, signIn } from "../integrations/testBackend";
import OAuthBotCompletePage from "./OAuthBotCompletePage.vue";
import OAuthConsentPage from "./OAuthConsentPage.vue";
import { botCompleteContent, consentLoginPath, scopeLines } from "./oauthPages";

describe("scopeLines", () => {
  it("words the known scopes and keeps the others", () => {
    expect(scopeLines("todo:create todos:create openid email profile calendar:read")).toEqual([
      "あなたの Todo に項目を登録する",
      "あなたの Todo に項目を登録する",
      "あなたのアカウント識別子を確認する",
      "メールアドレスを確認する",
      "プロフィール情報を確認する",
      "calendar:read",
    ]);
    expect(scopeLines(undefined)).toEqual(["あなたの Todo に項目を登録する"]);
  });
});

it("consentLoginPath encodes the whole next value again", () => {
  expect(consentLoginPath("a b&c")).toBe("/auth/login?next=%2Foauth%2Fconsent%3Fauthorization_id%3Da%2520b%2526c");
});

describe("botCompleteContent", () => {
  const cases = [
    {
      status: "success",
      message: undefined,
      expected: { title: "連携しました", message: "Discordに戻って /todo を実行してください。" },
    },
    {
      status: "error",
      message: "",
      expected: { title: "認可エラー", message: "もう一度 Discord から連携を開始してください。" },
    },
    { status: undefined, message: "期限切れです", expected: { title: "認可エラー", message: "期限切れです" } },
  ];
  for (const { status, message, expected } of cases) {
    it(`${String(status)} / ${String(message)}`, () => expect(botCompleteContent(status, message)).toEqual(expected));
  }
});

async function mountAt(component: object, url: string) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: "/oauth/consent", component },
      { path: "/oauth/bot-complete", component },
      { path: "/auth/login", component: { render: () => null } },
    ],
  });
  await router.push(url);
  const wrapper = mount(component, { global: { plugins: [router] } });
  await flushPromises();
  await flushPromises();
  return { wrapper, router };
}

describe("the consent page", () => {
  beforeEach(() => {
    localStorage.clear();
    resetBackendClient();
  });
  afterEach(() => vi.unstubAllEnvs());

  it("without an id says so", async () => {
    fakeBackend();
    const { wrapper } = await mountAt(OAuthConsentPage, "/oauth/consent");
    expect(wrapper.get("[data-consent-status]").text()).toBe("authorization_id がありません");
  });

  it("sends a signed-out user to sign in first", async () => {
    fakeBackend();
    const { router } = await mountAt(OAuthConsentPage, "/oauth/consent?authorization_id=abc");
    expect(router.currentRoute.value.path).toBe("/auth/login");
    expect(router.currentRoute.value.query.next).toBe("/oauth/consent?authorization_id=abc");
  });

  it("goes straight on when the request was already decided, without buttons", async () => {
    const backend = fakeBackend();
    signIn();
    backend.on("/auth/v1/oauth/authorizations/abc", () => ({ redirect_url: "https://bot.example/done?code=1" }));
    const assign = vi.fn();
    vi.stubGlobal("location", { ...window.location, assign });
    const { wrapper } = await mountAt(OAuthConsentPage, "/oauth/consent?authorization_id=abc");
    expect(assign).toHaveBeenCalledWith("https://bot.example/done?code=1");
    expect(wrapper.findAll("button")).toHaveLength(0);
  });

  it("shows the request and approves it", async () => {
    const backend = fakeBackend();
    signIn({ id: "user-1", email: "me@example.com" });
    backend.on("/auth/v1/oauth/authorizations/abc", () => ({
      authorization_id: "abc",
      redirect_uri: "https://bot.example/callback",
      client: { id: "c", name: "Todo Bot", uri: "", logo_uri: "" },
      user: { id: "user-1", email: "me@example.com" },
      scope: "openid todo:create",
    }));
    backend.on("/auth/v1/oauth/authorizations/abc/consent", () => ({
      redirect_url: "https://bot.example/callback?code=x",
    }));
    const assign = vi.fn();
    vi.stubGlobal("location", { ...window.location, assign });
    const { wrapper } = await mountAt(OAuthConsentPage, "/oauth/consent?authorization_id=abc");
    expect(wrapper.get("h1").text()).toBe("Todo Bot を認可");
    expect(wrapper.get("[data-consent-status]").text()).toBe("me@example.com へのアクセスを確認してください");
    expect(wrapper.get("[data-consent-redirect]").text()).toBe("https://bot.example/callback");
    expect(wrapper.findAll("[data-consent-scopes] li").map((li) => li.text())).toEqual([
      "あなたのアカウント識別子を確認する",
      "あなたの Todo に項目を登録する",
    ]);
    const approve = wrapper.findAll("button").find((button) => button.text() === "許可")!;
    await approve.trigger("click");
    await flushPromises();
    expect(assign).toHaveBeenCalledWith("https://bot.example/callback?code=x");
  });
});

it("the bot-complete page shows the query's result", async () => {
  const { wrapper } = await mountAt(OAuthBotCompletePage, "/oauth/bot-complete?status=success");
  expect(wrapper.get("h1").text()).toBe("連携しました");
  expect(wrapper.get("p").text()).toBe("Discordに戻って /todo を実行してください。");
});
