import type * as auth from "../../src/backend/auth";
import type * as todos from "../../src/backend/todoRepository";

export type VelmoraHarness = typeof auth &
  typeof todos & {
    /** Creates an account (the local backend confirms it at once and signs it in). */
    signUp(email: string, password: string): Promise<void>;
    sessionTokens(): Promise<{ accessToken: string; refreshToken: string } | null>;
    /** The e-mails (null when signed out) that onAuthUserChange has reported so far on this page. */
    authUserChanges: (string | null)[];
  };

declare global {
  interface Window {
    velmoraHarness: VelmoraHarness;
  }
}
