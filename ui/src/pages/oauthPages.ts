// What the consent and bot-complete pages show, apart from the pages.

const SCOPE_TEXTS: Readonly<Record<string, string>> = {
  "todo:create": "あなたの Todo に項目を登録する",
  "todos:create": "あなたの Todo に項目を登録する",
  openid: "あなたのアカウント識別子を確認する",
  email: "メールアドレスを確認する",
  profile: "プロフィール情報を確認する",
};

/** One line per requested scope (default "todo:create"), in words the user reads. */
export function scopeLines(scope: string | null | undefined): string[] {
  const scopes = (scope ?? "").split(/\s+/).filter(Boolean);
  return (scopes.length ? scopes : ["todo:create"]).map((item) => SCOPE_TEXTS[item] ?? item);
}

/** The sign-in page that comes back to this consent request afterwards. */
export function consentLoginPath(authorizationId: string): string {
  const next = `/oauth/consent?authorization_id=${encodeURIComponent(authorizationId)}`;
  return `/auth/login?next=${encodeURIComponent(next)}`;
}

export interface BotCompleteContent {
  title: string;
  message: string;
}

/** The bot-complete page's heading and text from its query. */
export function botCompleteContent(status: unknown, message: unknown): BotCompleteContent {
  const success = status === "success";
  const given = typeof message === "string" && message.trim() !== "" ? message : null;
  return {
    title: success ? "連携しました" : "認可エラー",
    message:
      given ??
      (success ? "Discordに戻って /todo を実行してください。" : "もう一度 Discord から連携を開始してください。"),
  };
}
