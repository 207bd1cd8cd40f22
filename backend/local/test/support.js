// Shared set-up for the local backend tests: a backend on a free port and
// clients of the real client library talking to it over HTTP.
import { createClient } from '@supabase/supabase-js';
import { startLocalBackend } from '../src/backend.js';

export const TEST_JWT_SECRET = 'local-backend-test-secret-0123456789abcdef';

/** The exact column list the app's todo repository selects. */
export const TODO_COLUMNS =
  'id,title,source_text,due_hint,agent_assist_score,artifact_kind,execution_steps,completed,assignee,current_step_id,step_states,source,external_id,created_at,updated_at';

export function startBackend(options = {}) {
  return startLocalBackend({ port: 0, jwtSecret: TEST_JWT_SECRET, ...options });
}

// Realtime is never used; the library only needs a constructor to hold.
class NoRealtime {
  constructor() {
    throw new Error('realtime is not used by these tests');
  }
}

function memoryStorage() {
  const items = new Map();
  return {
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
  };
}

/** A client configured like the app's (PKCE, its storage key), minus timers. */
export function makeClient(url, key) {
  return createClient(url, key, {
    auth: {
      storage: memoryStorage(),
      storageKey: 'velmora.supabase.auth',
      persistSession: true,
      autoRefreshToken: false,
      detectSessionInUrl: false,
      flowType: 'pkce',
    },
    realtime: { transport: NoRealtime },
  });
}

let serial = 0;

/** Signs up a new user; returns { client, email, password, user, session }. */
export async function signUpUser(backend, label) {
  const client = makeClient(backend.url, backend.publishableKey);
  serial += 1;
  const email = `${label}-${process.pid}-${serial}@example.test`;
  const password = 'correct horse battery';
  const { data, error } = await client.auth.signUp({ email, password });
  if (error) throw error;
  return { client, email, password, user: data.user, session: data.session };
}

/** Throws the library's error so a test fails with the backend's message. */
export function unwrap({ data, error }) {
  if (error) throw Object.assign(new Error(`${error.code ?? ''} ${error.message}`), { cause: error });
  return data;
}
