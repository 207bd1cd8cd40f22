import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { makeClient, signUpUser, startBackend, unwrap } from './support.js';

const READ_COLUMNS = [
  'id',
  'user_id',
  'account_id',
  'auth_provider',
  'provider',
  'status',
  'external_account_id',
  'display_name',
  'scopes',
  'metadata',
  'token_ref',
  'connected_at',
  'created_at',
  'updated_at',
];
const STORE_RESULT_COLUMNS = [
  'id',
  'user_id',
  'external_account_id',
  'status',
  'metadata',
  'granted_at',
  'created_at',
  'updated_at',
];

let backend;
let alice;
let bob;

before(async () => {
  backend = await startBackend();
  alice = await signUpUser(backend, 'alice');
  bob = await signUpUser(backend, 'bob');
});
after(() => backend?.close());

function inMinutes(minutes) {
  return new Date(Date.now() + minutes * 60_000).toISOString();
}

/** Stores a provider token the way the consent callback does. */
async function storeToken(
  user,
  { provider = 'google_mail', token, refresh = null, expiresAt = inMinutes(55), account, name = null },
) {
  const rows = unwrap(
    await user.client.rpc('store_external_integration_token', {
      provider_name: provider,
      access_token_value: token,
      refresh_token_value: refresh,
      access_token_expires_at_value: expiresAt,
      scopes_value: ['https://www.googleapis.com/auth/gmail.readonly', 'https://www.googleapis.com/auth/gmail.send'],
      external_account_id_value: account,
      display_name_value: name,
    }),
  );
  return Array.isArray(rows) ? rows[0] : rows;
}

function accessToken(user, provider, id) {
  return user.client.rpc('get_external_integration_access_token', {
    provider_name: provider,
    integration_id_value: id,
  });
}

describe('provider tokens', () => {
  test('a stored token comes back through the procedure and never through a table', async () => {
    const token = 'ya29.alice-gmail-token';
    const refresh = '1//alice-refresh-token';
    const stored = await storeToken(alice, { token, refresh, account: ' Alice@Example.COM ', name: 'Alice' });
    assert.deepEqual(Object.keys(stored).sort(), [...STORE_RESULT_COLUMNS].sort());
    assert.equal(stored.status, 'connected');
    assert.equal(stored.external_account_id, 'alice@example.com', 'account ids are trimmed and lower-cased');
    assert.equal(stored.user_id, alice.user.id);
    assert.deepEqual(stored.metadata, {});

    assert.equal(unwrap(await accessToken(alice, 'google_mail', stored.id)), token);
    assert.equal(
      unwrap(await accessToken(alice, 'google_mail', null)),
      token,
      'without an id: the latest of that kind',
    );
    assert.equal(unwrap(await accessToken(alice, 'google_calendar', stored.id)), null, 'kind must match the row');

    const listed = unwrap(await alice.client.rpc('list_external_account_permissions'));
    assert.equal(listed.length, 1);
    for (const column of READ_COLUMNS) assert.ok(column in listed[0], `listing has ${column}`);
    assert.equal(listed[0].auth_provider, 'google');
    assert.equal(listed[0].token_ref, stored.id);
    assert.equal(listed[0].display_name, 'Alice');

    const direct = unwrap(await alice.client.from('external_integrations').select('*').order('provider'));
    const everythingReadable = JSON.stringify([listed, direct, stored]);
    assert.ok(!everythingReadable.includes(token), 'no access token in any readable row');
    assert.ok(!everythingReadable.includes(refresh), 'no refresh token in any readable row');

    const byName = await alice.client.from('external_integration_tokens').select('*');
    assert.equal(byName.error?.code, 'PGRST205', 'the token table is not exposed');
    const bySchema = await alice.client.schema('private').from('external_integration_tokens').select('*');
    assert.equal(bySchema.error?.code, 'PGRST106', 'the private schema is not exposed');
  });

  test("another user reaches none of a user's integrations, tokens or sender addresses", async () => {
    const token = 'ya29.alice-outlook-token';
    const stored = await storeToken(alice, { provider: 'microsoft_mail', token, account: 'alice@outlook.example' });

    assert.equal(unwrap(await accessToken(bob, 'microsoft_mail', stored.id)), null);
    assert.equal(unwrap(await accessToken(bob, 'microsoft_mail', null)), null);
    assert.deepEqual(unwrap(await bob.client.rpc('list_external_account_permissions')), []);
    assert.deepEqual(unwrap(await bob.client.from('external_integrations').select('id')), []);
    assert.deepEqual(unwrap(await bob.client.from('mail_sender_addresses').select('id')), []);

    unwrap(
      await bob.client.rpc('clear_external_integration_token', {
        provider_name: 'microsoft_mail',
        integration_id_value: stored.id,
      }),
    );
    const senders = await bob.client.rpc('upsert_mail_sender_addresses', {
      integration_id_value: stored.id,
      provider_name: 'microsoft_mail',
      sender_addresses: [
        {
          senderEmail: 'bob@evil.example',
          displayName: 'Bob',
          isPrimary: true,
          isDefault: true,
          verificationStatus: 'accepted',
          metadata: {},
        },
      ],
    });
    assert.match(senders.error?.message ?? '', /integration not found/);

    const direct = await bob.client
      .from('external_integrations')
      .update({ status: 'not_connected' })
      .eq('id', stored.id);
    assert.equal(direct.error?.code, '42501', 'integration rows are written only through the procedures');

    assert.equal(unwrap(await accessToken(alice, 'microsoft_mail', stored.id)), token, "alice's token is untouched");
  });

  test('an expired token reads as none; a new consent replaces it and keeps the refresh token', async () => {
    const account = 'calendar@example.com';
    const stored = await storeToken(alice, {
      provider: 'google_calendar',
      token: 'expired-token',
      refresh: 'calendar-refresh',
      account,
      expiresAt: inMinutes(-1),
    });
    assert.equal(unwrap(await accessToken(alice, 'google_calendar', stored.id)), null);

    const renewed = await storeToken(alice, {
      provider: 'google_calendar',
      token: 'fresh-token',
      refresh: null,
      account,
    });
    assert.equal(renewed.id, stored.id, 'same account and kind: same row');
    assert.equal(unwrap(await accessToken(alice, 'google_calendar', stored.id)), 'fresh-token');

    const { rows } = await backend.db.asOwner((tx) =>
      tx.query('select refresh_token from private.external_integration_tokens where integration_id = $1', [stored.id]),
    );
    assert.equal(rows[0].refresh_token, 'calendar-refresh');
  });

  test('clearing a token disconnects the integration but keeps its row', async () => {
    const stored = await storeToken(alice, {
      provider: 'microsoft_calendar',
      token: 'to-be-cleared',
      account: 'cal@outlook.example',
    });
    const cleared = unwrap(
      await alice.client.rpc('clear_external_integration_token', {
        provider_name: 'microsoft_calendar',
        integration_id_value: stored.id,
      }),
    );
    assert.equal(cleared, null);
    assert.equal(unwrap(await accessToken(alice, 'microsoft_calendar', stored.id)), null);
    const row = unwrap(await alice.client.rpc('list_external_account_permissions')).find(
      (item) => item.id === stored.id,
    );
    assert.equal(row.status, 'not_connected');
    assert.equal(row.token_ref, null);
    assert.equal(row.connected_at, null);
  });

  test('bad procedure input is refused with a readable error', async () => {
    const cases = [
      {
        name: 'unknown kind',
        call: [
          'store_external_integration_token',
          {
            provider_name: 'myspace',
            access_token_value: 't',
            refresh_token_value: null,
            access_token_expires_at_value: inMinutes(5),
            scopes_value: [],
            external_account_id_value: 'a@b.c',
            display_name_value: null,
          },
        ],
        code: '22023',
      },
      {
        name: 'blank access token',
        call: [
          'store_external_integration_token',
          {
            provider_name: 'google_mail',
            access_token_value: ' ',
            refresh_token_value: null,
            access_token_expires_at_value: inMinutes(5),
            scopes_value: [],
            external_account_id_value: 'a@b.c',
            display_name_value: null,
          },
        ],
        code: '22023',
      },
      {
        name: 'cloud kind recorded as a local permission',
        call: [
          'store_local_external_integration_permission',
          { provider_name: 'google_mail', external_account_id_value: 'x', display_name_value: 'x', metadata_value: {} },
        ],
        code: '22023',
      },
      {
        name: 'misspelt parameter name',
        call: ['get_external_integration_access_token', { provider: 'google_mail', integration_id_value: null }],
        code: 'PGRST202',
      },
    ];
    for (const c of cases) {
      const { error } = await alice.client.rpc(...c.call);
      assert.equal(error?.code, c.code, c.name);
    }
  });

  test('signed-out callers may execute none of the procedures', async () => {
    const anonymous = makeClient(backend.url, backend.publishableKey);
    const calls = [
      ['list_external_account_permissions', {}],
      ['get_external_integration_access_token', { provider_name: 'google_mail', integration_id_value: null }],
      [
        'store_external_integration_token',
        {
          provider_name: 'google_mail',
          access_token_value: 't',
          refresh_token_value: null,
          access_token_expires_at_value: inMinutes(5),
          scopes_value: [],
          external_account_id_value: 'a@b.c',
          display_name_value: null,
        },
      ],
      ['clear_external_integration_token', { provider_name: 'google_mail', integration_id_value: null }],
      [
        'store_local_external_integration_permission',
        {
          provider_name: 'apple_calendar',
          external_account_id_value: 'macos:x',
          display_name_value: 'Apple Calendar',
          metadata_value: {},
        },
      ],
      [
        'upsert_mail_sender_addresses',
        { integration_id_value: 'x', provider_name: 'google_mail', sender_addresses: [] },
      ],
    ];
    for (const [name, args] of calls) {
      const { error, status } = await anonymous.rpc(name, args);
      assert.equal(error?.code, '42501', name);
      assert.equal(status, 401, name);
    }
  });
});

describe('local permissions and sender addresses', () => {
  test('an Apple Calendar permission is recorded as connected without a token', async () => {
    const args = {
      provider_name: 'apple_calendar',
      external_account_id_value: 'macos:0123456789abcdef0123456789abcdef',
      display_name_value: 'Apple Calendar',
      metadata_value: { deviceId: '0123456789abcdef0123456789abcdef', runtime: 'macos' },
    };
    assert.equal(unwrap(await alice.client.rpc('store_local_external_integration_permission', args)), null);
    assert.equal(
      unwrap(await alice.client.rpc('store_local_external_integration_permission', args)),
      null,
      'repeatable',
    );
    const rows = unwrap(await alice.client.rpc('list_external_account_permissions')).filter(
      (row) => row.provider === 'apple_calendar',
    );
    assert.equal(rows.length, 1);
    assert.equal(rows[0].status, 'connected');
    assert.equal(rows[0].auth_provider, 'apple');
    assert.equal(rows[0].token_ref, null);
    assert.deepEqual(rows[0].metadata, args.metadata_value);
  });

  test('sender addresses are stored once per address and returned in the order given', async () => {
    const integration = await storeToken(bob, { token: 'bob-gmail', account: 'bob@example.com' });
    const call = (addresses) =>
      bob.client.rpc('upsert_mail_sender_addresses', {
        integration_id_value: integration.id,
        provider_name: 'google_mail',
        sender_addresses: addresses,
      });
    const first = unwrap(
      await call([
        {
          senderEmail: 'bob@example.com',
          displayName: 'Bob',
          isPrimary: true,
          isDefault: true,
          verificationStatus: 'accepted',
          metadata: {},
        },
        {
          senderEmail: 'Team@Example.com',
          displayName: '',
          isPrimary: false,
          isDefault: false,
          verificationStatus: 'pending',
          metadata: { alias: true },
        },
        {
          senderEmail: 'BOB@example.com',
          displayName: 'Duplicate',
          isPrimary: false,
          isDefault: false,
          verificationStatus: null,
          metadata: {},
        },
        { displayName: 'no address' },
      ]),
    );
    assert.deepEqual(
      first.map(({ id, ...rest }) => rest),
      [
        {
          permission_id: integration.id,
          provider: 'google_mail',
          sender_email: 'bob@example.com',
          display_name: 'Bob',
          is_primary: true,
          is_default: true,
          verification_status: 'accepted',
        },
        {
          permission_id: integration.id,
          provider: 'google_mail',
          sender_email: 'Team@Example.com',
          display_name: null,
          is_primary: false,
          is_default: false,
          verification_status: 'pending',
        },
      ],
    );

    const second = unwrap(
      await call([
        {
          senderEmail: 'team@example.com',
          displayName: 'Team',
          isPrimary: false,
          isDefault: true,
          verificationStatus: 'accepted',
          metadata: {},
        },
      ]),
    );
    assert.equal(second.length, 1);
    assert.equal(second[0].id, first[1].id, 'an address differing only in case updates the same row');
    assert.equal(second[0].display_name, 'Team');
    assert.equal(unwrap(await bob.client.from('mail_sender_addresses').select('id')).length, 2);

    const wrongKind = await bob.client.rpc('upsert_mail_sender_addresses', {
      integration_id_value: integration.id,
      provider_name: 'microsoft_mail',
      sender_addresses: [],
    });
    assert.equal(wrongKind.error?.code, '22023');
  });
});
