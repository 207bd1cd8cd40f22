import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { makeClient, signUpUser, startBackend, unwrap } from './support.js';

// Provider sign-in against the local test providers, and the token function
// that hands out a fresh provider access token, refreshing an expired one.

const GOOGLE_SCOPES = ['https://www.googleapis.com/auth/gmail.readonly', 'https://www.googleapis.com/auth/gmail.send'];
const GRAPH_SCOPES = ['https://graph.microsoft.com/Mail.Read', 'https://graph.microsoft.com/Mail.Send'];
const REDIRECT = 'http://127.0.0.1:9/oauth/callback?integration=google_mail';

let backend;

before(async () => {
  backend = await startBackend({ testProviders: true, env: {} });
});
after(() => backend?.close());

async function get(url, init = {}) {
  return fetch(url, { redirect: 'manual', ...init });
}

/**
 * Runs a provider consent as the browser would: the backend's /authorize, the
 * test provider's consent page and its "Allow", the backend's /callback.
 * Resolves with the URL the browser lands on.
 */
async function consent(client, provider, { scopes, email, decision = 'allow', redirectTo = REDIRECT }) {
  const { data, error } = await client.auth.signInWithOAuth({
    provider,
    options: { redirectTo, scopes: scopes.join(' '), skipBrowserRedirect: true, queryParams: { prompt: 'consent' } },
  });
  assert.equal(error, null);
  const toProvider = await get(data.url);
  assert.equal(toProvider.status, 302);
  const page = new URL(toProvider.headers.get('location'));
  assert.equal(page.searchParams.get('prompt'), 'consent');
  const html = await (await get(page)).text();
  for (const scope of scopes) assert.ok(html.includes(scope), `the consent page lists ${scope}`);

  const form = new URLSearchParams();
  for (const name of ['client_id', 'redirect_uri', 'state', 'scope', 'response_type']) {
    form.set(name, page.searchParams.get(name) ?? '');
  }
  form.set('email', email);
  form.set('decision', decision);
  const back = await get(new URL('consent', page), {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: form.toString(),
  });
  assert.equal(back.status, 303);
  const callback = await get(back.headers.get('location'));
  assert.equal(callback.status, 303);
  return new URL(callback.headers.get('location'));
}

async function connect(user, provider, kind, email, scopes) {
  const signIn = makeClient(backend.url, backend.publishableKey);
  const landed = await consent(signIn, provider, { scopes, email });
  const { session } = unwrap(await signIn.auth.exchangeCodeForSession(landed.searchParams.get('code')));
  const stored = unwrap(
    await user.client.rpc('store_external_integration_token', {
      provider_name: kind,
      access_token_value: session.provider_token,
      refresh_token_value: session.provider_refresh_token,
      access_token_expires_at_value: new Date(Date.now() + 55 * 60_000).toISOString(),
      scopes_value: scopes,
      external_account_id_value: email,
      display_name_value: email,
    }),
  );
  return { session, id: (Array.isArray(stored) ? stored[0] : stored).id };
}

function freshToken(user, kind, id) {
  return user.client.functions.invoke('external-integration-access-token', {
    body: { provider_name: kind, integration_id_value: id },
  });
}

async function statusOf(user, id) {
  const rows = unwrap(await user.client.rpc('list_external_account_permissions'));
  return rows.find((row) => row.id === id)?.status;
}

function advanceClock(seconds) {
  return fetch(`${backend.url}/test-providers/advance-clock`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ seconds }),
  }).then((response) => assert.equal(response.status, 200));
}

describe('provider sign-in', () => {
  test('Google: the session carries the provider tokens and the Google identity', async () => {
    const client = makeClient(backend.url, backend.publishableKey);
    const landed = await consent(client, 'google', { scopes: GOOGLE_SCOPES, email: 'Ann@Gmail.test' });
    assert.equal(landed.origin + landed.pathname, 'http://127.0.0.1:9/oauth/callback');
    assert.equal(landed.searchParams.get('integration'), 'google_mail');
    const { session } = unwrap(await client.auth.exchangeCodeForSession(landed.searchParams.get('code')));
    assert.match(session.provider_token, /^ya29\.test-/);
    assert.ok(session.provider_refresh_token);
    const identity = session.user.identities.find((item) => item.provider === 'google');
    assert.equal(identity.identity_data.email, 'ann@gmail.test');

    const info = await (
      await fetch(`${backend.url}/test-providers/google/tokeninfo?access_token=${session.provider_token}`)
    ).json();
    assert.deepEqual(info.scope.split(' '), ['openid', 'email', 'profile', ...GOOGLE_SCOPES]);
  });

  test('Microsoft: the access token lists Graph permissions by short name in scp', async () => {
    const client = makeClient(backend.url, backend.publishableKey);
    const landed = await consent(client, 'azure', { scopes: GRAPH_SCOPES, email: 'bo@outlook.test' });
    const { session } = unwrap(await client.auth.exchangeCodeForSession(landed.searchParams.get('code')));
    const claims = JSON.parse(Buffer.from(session.provider_token.split('.')[1], 'base64url').toString());
    assert.equal(claims.scp, 'openid email profile offline_access Mail.Read Mail.Send');
    const identity = session.user.identities.find((item) => item.provider === 'azure');
    assert.equal(identity.identity_data.preferred_username, 'bo@outlook.test');
  });

  test('a denied consent comes back as an error', async () => {
    const client = makeClient(backend.url, backend.publishableKey);
    const landed = await consent(client, 'google', { scopes: GOOGLE_SCOPES, email: 'x@gmail.test', decision: 'deny' });
    assert.equal(landed.searchParams.get('error'), 'access_denied');
    assert.equal(landed.searchParams.get('code'), null);
  });

  test('a provider without settings is not enabled', async () => {
    const plain = await startBackend({ env: {} });
    try {
      const client = makeClient(plain.url, plain.publishableKey);
      const { data } = await client.auth.signInWithOAuth({
        provider: 'google',
        options: { skipBrowserRedirect: true },
      });
      const answer = await get(data.url);
      assert.equal(answer.status, 400);
      assert.match(await answer.text(), /provider is not enabled/);
    } finally {
      await plain.close();
    }
  });
});

describe('external-integration-access-token', () => {
  let carol;
  before(async () => {
    carol = await signUpUser(backend, 'carol');
  });

  test('answers with the stored token while it is valid', async () => {
    const { session, id } = await connect(carol, 'google', 'google_mail', 'carol@gmail.test', GOOGLE_SCOPES);
    assert.equal(unwrap(await freshToken(carol, 'google_mail', id)), session.provider_token);
  });

  test('an hour later refreshes with the provider, stores the new token and keeps the refresh token', async () => {
    const google = await connect(carol, 'google', 'google_calendar', 'carol2@gmail.test', GOOGLE_SCOPES);
    const microsoft = await connect(carol, 'azure', 'microsoft_mail', 'carol@outlook.test', GRAPH_SCOPES);
    await advanceClock(3600);
    for (const { session, id, kind } of [
      { ...google, kind: 'google_calendar' },
      { ...microsoft, kind: 'microsoft_mail' },
    ]) {
      // The stored token has expired: the procedure alone has none.
      assert.equal(
        unwrap(
          await carol.client.rpc('get_external_integration_access_token', {
            provider_name: kind,
            integration_id_value: id,
          }),
        ),
        null,
      );
      const fresh = unwrap(await freshToken(carol, kind, id));
      assert.ok(fresh && fresh !== session.provider_token, `${kind}: a new token`);
      assert.equal(
        unwrap(
          await carol.client.rpc('get_external_integration_access_token', {
            provider_name: kind,
            integration_id_value: id,
          }),
        ),
        fresh,
      );
      assert.equal(await statusOf(carol, id), 'connected');
    }
    // Another hour: the kept refresh token (Google) and the rotated one (Microsoft) still work.
    await advanceClock(3600);
    assert.ok(unwrap(await freshToken(carol, 'google_calendar', google.id)));
    assert.ok(unwrap(await freshToken(carol, 'microsoft_mail', microsoft.id)));
  });

  test('turns the integration needs_reauth when the provider refuses the refresh token', async () => {
    const { id } = await connect(carol, 'google', 'google_mail', 'revoked@gmail.test', GOOGLE_SCOPES);
    await fetch(`${backend.url}/test-providers/google/revoke`, {
      method: 'POST',
      body: JSON.stringify({ email: 'revoked@gmail.test' }),
    });
    await advanceClock(3600);
    assert.equal(unwrap(await freshToken(carol, 'google_mail', id)), null);
    assert.equal(await statusOf(carol, id), 'needs_reauth');
  });

  test('turns an expired integration without a refresh token needs_reauth', async () => {
    const stored = unwrap(
      await carol.client.rpc('store_external_integration_token', {
        provider_name: 'microsoft_calendar',
        access_token_value: 'old-token',
        refresh_token_value: null,
        access_token_expires_at_value: new Date(Date.now() - 60_000).toISOString(),
        scopes_value: [],
        external_account_id_value: 'norefresh@outlook.test',
        display_name_value: null,
      }),
    );
    const id = (Array.isArray(stored) ? stored[0] : stored).id;
    assert.equal(unwrap(await freshToken(carol, 'microsoft_calendar', id)), null);
    assert.equal(await statusOf(carol, id), 'needs_reauth');
  });

  test("only for a signed-in user, and only that user's integrations", async () => {
    const anonymous = makeClient(backend.url, backend.publishableKey);
    const { error } = await freshToken({ client: anonymous }, 'google_mail', null);
    assert.equal(error?.context?.status, 401);
    const { id } = await connect(carol, 'google', 'google_mail', 'mine@gmail.test', GOOGLE_SCOPES);
    const dave = await signUpUser(backend, 'dave');
    assert.equal(unwrap(await freshToken(dave, 'google_mail', id)), null);
  });

  test('the refresh procedures are closed to signed-in clients', async () => {
    const { error } = await carol.client.rpc('expired_external_integration_token', {
      user_id_value: carol.user.id,
      provider_name: 'google_mail',
      integration_id_value: null,
    });
    assert.ok(error, 'a client may not read refresh tokens');
  });
});
