import type * as auth from "../../src/backend/auth";
import type * as todos from "../../src/backend/todoRepository";

export interface TodoRow {
  id: string;
  title: string;
  source: string;
  assignee: string;
  completed: boolean;
  current_step_id: string | null;
}

export type VelmoraHarness = typeof auth &
  typeof todos & {
    /** Creates an account (the local backend confirms it at once and signs it in). */
    signUp(email: string, password: string): Promise<void>;
    sessionTokens(): Promise<{ accessToken: string; refreshToken: string } | null>;
    /** The signed-in user's `todos` rows as stored, oldest first, with the columns the views never read back. */
    todoRows(): Promise<TodoRow[]>;
    /** The e-mails (null when signed out) that onAuthUserChange has reported so far on this page. */
    authUserChanges: (string | null)[];
  };

declare global {
  interface Window {
    velmoraHarness: VelmoraHarness;
  }
}
