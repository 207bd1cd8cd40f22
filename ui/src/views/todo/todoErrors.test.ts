import { describe, expect, it } from "vitest";
import { todoSaveErrorText } from "./todoErrors";

describe("todoSaveErrorText", () => {
  const backend = "Todoを保存するにはSupabase設定が必要です。";
  const signIn = "Todoを保存するにはログインが必要です。";
  const failed = "Todoの保存に失敗しました。";
  const cases: { name: string; error: unknown; text: string }[] = [
    { name: "the missing-backend error", error: new Error("Supabase未設定"), text: backend },
    { name: "a message that contains the missing-backend text", error: "load: Supabase未設定です", text: backend },
    { name: "an expired token", error: { message: "JWT expired", code: "PGRST301" }, text: signIn },
    { name: "'login' in any case", error: new Error("Login required"), text: signIn },
    { name: "'auth' in any case", error: new Error("AuthSessionMissingError: Auth session missing!"), text: signIn },
    { name: "HTTP 401", error: "request failed with status 401", text: signIn },
    { name: "HTTP 403", error: new Error("403 Forbidden"), text: signIn },
    { name: "the signed-out status", error: "未ログイン", text: signIn },
    { name: "the repository's signed-out error", error: new Error("ログインが必要です"), text: signIn },
    { name: "a network failure", error: new TypeError("Failed to fetch"), text: failed },
    {
      name: "a row-level security refusal",
      error: { message: "new row violates row-level security policy" },
      text: failed,
    },
    { name: "a value that is not an error", error: { status: 500 }, text: failed },
  ];
  for (const { name, error, text } of cases) {
    it(`maps ${name} to "${text}"`, () => expect(todoSaveErrorText(error)).toBe(text));
  }

  it("asks to sign in for any backend refusal while nobody is signed in", () => {
    const refusal = { message: "permission denied for table todos", code: "42501" };
    expect(todoSaveErrorText(refusal, false)).toBe(signIn);
    expect(todoSaveErrorText(refusal, true)).toBe(failed);
    expect(todoSaveErrorText(new Error("Supabase未設定"), false)).toBe(backend);
  });
});
