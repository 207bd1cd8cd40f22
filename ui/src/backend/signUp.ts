import { isAuthError, type User } from "@supabase/supabase-js";
import { authErrorText } from "./auth";
import { requireBackendClient } from "./client";

// Creating an account with e-mail and password on the sign-in page. A project
// may confirm e-mail first (no session until the link is opened) or not allow
// sign-up at all; each outcome has its own plain Japanese text.

export const SIGN_UP_DISABLED = "このプロジェクトではアカウントを作成できません。管理者にお問い合わせください。";
export const SIGN_UP_CONFIRM_EMAIL = "確認メールを送信しました。メールのリンクを開いてからログインしてください。";
export const SIGN_UP_EXISTS = "このメールアドレスは登録済みです。ログインしてください。";
export const SIGN_UP_WEAK_PASSWORD = "パスワードが短すぎます。もっと長いパスワードにしてください。";
export const SIGN_UP_INVALID_EMAIL = "メールアドレスの形式が正しくありません。";
export const SIGN_IN_EMAIL_NOT_CONFIRMED = "メールアドレスが確認されていません。確認メールのリンクを開いてください。";

export type SignUpResult = { kind: "signed-in"; user: User } | { kind: "confirmation-required" };

/**
 * Creates the account. Signed in at once when the project needs no e-mail
 * confirmation; otherwise the project has mailed a link, which leads back to
 * `confirmedUrl`.
 */
export async function signUpWithPassword(email: string, password: string, confirmedUrl: string): Promise<SignUpResult> {
  const { data, error } = await requireBackendClient().auth.signUp({
    email,
    password,
    options: { emailRedirectTo: confirmedUrl },
  });
  if (error) throw error;
  if (data.session && data.user) return { kind: "signed-in", user: data.user };
  return { kind: "confirmation-required" };
}

/** The text for a failed sign-up or sign-in: the known refusals in Japanese, anything else as the backend said it. */
export function accountErrorText(error: unknown): string {
  if (isAuthError(error)) {
    const code = error.code ?? "";
    const message = error.message ?? "";
    if (code === "signup_disabled" || /signups? not allowed/i.test(message)) return SIGN_UP_DISABLED;
    if (code === "email_provider_disabled" || /email signups are disabled/i.test(message)) return SIGN_UP_DISABLED;
    if (code === "user_already_exists" || code === "email_exists" || /already registered/i.test(message)) {
      return SIGN_UP_EXISTS;
    }
    if (code === "weak_password") return SIGN_UP_WEAK_PASSWORD;
    if (code === "email_address_invalid" || /unable to validate email/i.test(message)) return SIGN_UP_INVALID_EMAIL;
    if (code === "email_not_confirmed" || /email not confirmed/i.test(message)) return SIGN_IN_EMAIL_NOT_CONFIRMED;
  }
  return authErrorText(error);
}
