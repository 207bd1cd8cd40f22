import { BACKEND_NOT_CONFIGURED } from "../../backend/client";
import { errorToText } from "../../errors";

// The fixed Japanese texts the todo board shows for failures. Causes are only
// logged; the user sees one of these lines.

export const TODO_EXTRACTION_FAILED = "Todoの整理に失敗しました。";
export const TODO_SAVE_NEEDS_BACKEND = "Todoを保存するにはSupabase設定が必要です。";
export const TODO_SAVE_NEEDS_SIGN_IN = "Todoを保存するにはログインが必要です。";
export const TODO_SAVE_FAILED = "Todoの保存に失敗しました。";

// Errors that mean "sign in first": the backend's token errors and HTTP codes,
// and this page's own signed-out messages ("未ログイン", "ログインが必要です").
const SIGN_IN_PATTERN = /jwt|login|auth|401|403|未ログイン|ログインが必要/i;

/**
 * The text shown when loading or storing todos failed with this error.
 * `signedIn` false says nobody is signed in: whatever the backend answered
 * then (a hosted project refuses its anonymous role with "permission denied
 * for table todos"), signing in is what the user has to do.
 */
export function todoSaveErrorText(error: unknown, signedIn?: boolean): string {
  const text = errorToText(error);
  if (text.includes(BACKEND_NOT_CONFIGURED)) return TODO_SAVE_NEEDS_BACKEND;
  if (signedIn === false || SIGN_IN_PATTERN.test(text)) return TODO_SAVE_NEEDS_SIGN_IN;
  return TODO_SAVE_FAILED;
}
