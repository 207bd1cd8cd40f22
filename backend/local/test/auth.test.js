import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { signJwt } from '../src/jwt.js';
import { TEST_JWT_SECRET, makeClient, signUpUser, startBackend } from './support.js';

let backend;
before(async () => {
  backend = await startBackend();
});
after(() => backend?.close());

describe('sessions', () => {
  test('sign-up, sign-in, refresh, get user and sign-out round trip', async () => {
    const { client, email, password, user, session } = await signUpUser(backend, 'roundtrip');
    assert.equal(user.email, email);
    assert.ok(session.access_token && session.refresh_token, 'sign-up returns a session at once');

    const seen = await client.auth.getUser();
    assert.equal(seen.error, null);
    assert.equal(seen.data.user.id, user.id);

    const other = makeClient(backend.url, backend.publishableKey);
    const signedIn = await other.auth.signInWithPassword({ email, password });
    assert.equal(signedIn.error, null);
    assert.equal(signedIn.data.user.id, user.id);

    const firstRefresh = signedIn.data.session.refresh_token;
    const refreshed = await other.auth.refreshSession();
    assert.equal(refreshed.error, null);
    assert.notEqual(refreshed.data.session.refresh_token, firstRefresh, 'refresh tokens rotate');
    assert.equal((await other.auth.getUser()).data.user.id, user.id);

    const oldAccessToken = refreshed.data.session.access_token;
    const oldRefreshToken = refreshed.data.session.refresh_token;
    assert.equal((await other.auth.signOut()).error, null);
    assert.equal((await other.auth.getSession()).data.session, null);

    // A global sign-out ends every session of the user, this one included.
    const afterSignOut = await other.auth.getUser(oldAccessToken);
    assert.equal(afterSignOut.error?.name, 'AuthSessionMissingError');
    const refreshAfterSignOut = await other.auth.refreshSession({ refresh_token: oldRefreshToken });
    assert.equal(refreshAfterSignOut.error?.message, 'Invalid Refresh Token: Refresh Token Not Found');
    assert.equal((await client.auth.getUser(session.access_token)).error?.name, 'AuthSessionMissingError');
  });

  test('a session handed over as tokens is accepted by another client', async () => {
    const { session, user } = await signUpUser(backend, 'handover');
    const receiver = makeClient(backend.url, backend.publishableKey);
    const { data, error } = await receiver.auth.setSession({
      access_token: session.access_token,
      refresh_token: session.refresh_token,
    });
    assert.equal(error, null);
    assert.equal(data.user.id, user.id);
  });

  test('sign-up and sign-in failures carry the messages the page shows', async () => {
    const { email } = await signUpUser(backend, 'taken');
    const client = makeClient(backend.url, backend.publishableKey);
    const cases = [
      {
        name: 'e-mail already registered',
        run: () => client.auth.signUp({ email, password: 'another password' }),
        status: 422,
        code: 'user_already_exists',
        message: 'User already registered',
      },
      {
        name: 'short password',
        run: () => client.auth.signUp({ email: `short-${email}`, password: '12345' }),
        status: 422,
        code: 'weak_password',
        message: 'Password should be at least 6 characters.',
      },
      {
        name: 'malformed e-mail',
        run: () => client.auth.signUp({ email: 'not-an-email', password: 'long enough' }),
        status: 400,
        code: 'validation_failed',
        message: 'Unable to validate email address: invalid format',
      },
      {
        name: 'wrong password',
        run: () => client.auth.signInWithPassword({ email, password: 'wrong password' }),
        status: 400,
        code: 'invalid_credentials',
        message: 'Invalid login credentials',
      },
      {
        name: 'unknown user',
        run: () => client.auth.signInWithPassword({ email: `nobody-${email}`, password: 'whatever1' }),
        status: 400,
        code: 'invalid_credentials',
        message: 'Invalid login credentials',
      },
    ];
    for (const c of cases) {
      const { error } = await c.run();
      assert.ok(error, `${c.name}: expected an error`);
      assert.equal(error.status, c.status, c.name);
      assert.equal(error.code, c.code, c.name);
      assert.equal(error.message, c.message, c.name);
    }
  });
});

describe('PKCE code exchange', () => {
  test('an e-mailed sign-in link yields a code that exchanges for a session once', async () => {
    const client = makeClient(backend.url, backend.publishableKey);
    const email = `link-${process.pid}@example.test`;
    const redirectTo = 'http://127.0.0.1:5173/auth/callback';
    const sent = await client.auth.signInWithOtp({ email, options: { emailRedirectTo: redirectTo } });
    assert.equal(sent.error, null);

    const mail = backend.mailbox.findLast((message) => message.to === email);
    assert.ok(mail, 'the link lands in the mailbox');
    const followed = await fetch(mail.link, { redirect: 'manual' });
    assert.equal(followed.status, 303);
    const location = new URL(followed.headers.get('location'));
    assert.equal(`${location.origin}${location.pathname}`, redirectTo);
    const code = location.searchParams.get('code');
    assert.ok(code, 'the redirect carries a code');

    const exchanged = await client.auth.exchangeCodeForSession(code);
    assert.equal(exchanged.error, null);
    assert.equal(exchanged.data.user.email, email);
    assert.equal((await client.auth.getUser()).data.user.email, email);

    const again = await fetch(`${backend.url}/auth/v1/token?grant_type=pkce`, {
      method: 'POST',
      headers: { apikey: backend.publishableKey, 'Content-Type': 'application/json' },
      body: JSON.stringify({ auth_code: code, code_verifier: 'anything' }),
    });
    assert.equal(again.status, 404, 'a code works once');
  });

  test('a wrong code verifier is refused', async () => {
    const client = makeClient(backend.url, backend.publishableKey);
    const email = `verifier-${process.pid}@example.test`;
    await client.auth.signInWithOtp({ email, options: { emailRedirectTo: 'velmora://app/' } });
    const mail = backend.mailbox.findLast((message) => message.to === email);
    const location = new URL((await fetch(mail.link, { redirect: 'manual' })).headers.get('location'));
    assert.equal(location.protocol, 'velmora:');
    const response = await fetch(`${backend.url}/auth/v1/token?grant_type=pkce`, {
      method: 'POST',
      headers: {
        apikey: backend.publishableKey,
        'Content-Type': 'application/json',
        'X-Supabase-Api-Version': '2024-01-01',
      },
      body: JSON.stringify({ auth_code: location.searchParams.get('code'), code_verifier: 'not-the-verifier' }),
    });
    assert.equal(response.status, 403);
    assert.equal((await response.json()).code, 'bad_code_verifier');
  });
});

describe('gateway', () => {
  test('tokens and keys are checked before any data is touched', async () => {
    const { user, session } = await signUpUser(backend, 'gateway');
    const now = Math.floor(Date.now() / 1000);
    const expired = signJwt({ sub: user.id, role: 'authenticated', exp: now - 60, session_id: null }, TEST_JWT_SECRET);
    const forged = signJwt(
      { sub: user.id, role: 'authenticated', exp: now + 600 },
      'some-other-secret-that-is-long-enough',
    );
    const cases = [
      { name: 'no API key', path: '/rest/v1/todos', headers: {}, status: 401, message: 'No API key found in request' },
      {
        name: 'unknown API key',
        path: '/rest/v1/todos',
        headers: { apikey: 'sb_publishable_wrong' },
        status: 401,
        message: 'Invalid API key',
      },
      {
        name: 'expired session token',
        path: '/rest/v1/todos',
        headers: { Authorization: `Bearer ${expired}` },
        status: 401,
        message: 'JWT expired',
      },
      {
        name: 'token signed with another secret',
        path: '/rest/v1/todos',
        headers: { Authorization: `Bearer ${forged}` },
        status: 401,
        message: 'JWSError JWSInvalidSignature',
      },
      {
        name: 'expired token for the user endpoint',
        path: '/auth/v1/user',
        headers: { Authorization: `Bearer ${expired}` },
        status: 403,
      },
      {
        name: 'valid session',
        path: '/rest/v1/todos?select=id',
        headers: { Authorization: `Bearer ${session.access_token}` },
        status: 200,
      },
    ];
    for (const c of cases) {
      const headers = { apikey: backend.publishableKey, ...c.headers };
      if (c.name === 'no API key') delete headers.apikey;
      const response = await fetch(`${backend.url}${c.path}`, { headers });
      assert.equal(response.status, c.status, c.name);
      if (c.message) assert.equal((await response.json()).message, c.message, c.name);
    }
  });

  test('browsers on the app origins may call; other origins get no CORS grant', async () => {
    const cases = [
      { origin: 'velmora://app', allowed: true },
      { origin: 'http://127.0.0.1:4173', allowed: true },
      { origin: 'http://localhost:5173', allowed: true },
      { origin: 'https://example.com', allowed: false },
      { origin: 'http://127.0.0.1.example.com', allowed: false },
    ];
    for (const c of cases) {
      const preflight = await fetch(`${backend.url}/rest/v1/todos`, {
        method: 'OPTIONS',
        headers: {
          Origin: c.origin,
          'Access-Control-Request-Method': 'PATCH',
          'Access-Control-Request-Headers': 'apikey, authorization, content-type, prefer',
        },
      });
      const granted = preflight.headers.get('access-control-allow-origin');
      assert.equal(granted, c.allowed ? c.origin : null, c.origin);
      if (c.allowed) {
        assert.equal(preflight.status, 204, c.origin);
        assert.match(preflight.headers.get('access-control-allow-methods'), /PATCH/, c.origin);
        assert.match(preflight.headers.get('access-control-allow-headers'), /prefer/, c.origin);
      }
    }
  });
});
