import type { PasskeyListItem, User } from "@supabase/supabase-js";
import { requireBackendClient } from "./client";

// Passkeys through the client library's own passkey support (switched on when
// the client is created). Every operation fails with the backend's error.

export type Passkey = PasskeyListItem;

/** Runs the browser's passkey ceremony and signs in; resolves with the user. */
export async function signInWithPasskey(): Promise<User | null> {
  const { data, error } = await requireBackendClient().auth.signInWithPasskey();
  if (error) throw error;
  return data.user;
}

/** Registers a passkey on this device for the signed-in user. */
export async function registerPasskey(): Promise<void> {
  const { error } = await requireBackendClient().auth.registerPasskey();
  if (error) throw error;
}

/** Lists the signed-in user's passkeys. */
export async function listPasskeys(): Promise<Passkey[]> {
  const { data, error } = await requireBackendClient().auth.passkey.list();
  if (error) throw error;
  return data ?? [];
}

/** Gives a passkey a new name; resolves with the passkey as stored. */
export async function renamePasskey(passkeyId: string, friendlyName: string): Promise<Passkey> {
  const { data, error } = await requireBackendClient().auth.passkey.update({ passkeyId, friendlyName });
  if (error) throw error;
  return data;
}

/** Deletes one of the signed-in user's passkeys. */
export async function deletePasskey(passkeyId: string): Promise<void> {
  const { error } = await requireBackendClient().auth.passkey.delete({ passkeyId });
  if (error) throw error;
}
