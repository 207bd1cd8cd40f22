import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';
import { chmod, mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';
import { TODO_COLUMNS, makeClient, unwrap } from './support.js';

const MAIN = fileURLToPath(new URL('../src/main.js', import.meta.url));
const children = new Set();
const folders = [];

after(async () => {
  for (const child of children) child.kill('SIGKILL');
  for (const folder of folders) await rm(folder, { recursive: true, force: true });
});

/** Runs the command; resolves once it printed its ready line (or ended). */
function startCommand(args) {
  const child = spawn(process.execPath, [MAIN, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  children.add(child);
  let stdout = '';
  let stderr = '';
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      children.delete(child);
      resolve({ code, signal });
    });
  });
  const ready = new Promise((resolve) => {
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const match = /^Local backend listening on (http:\/\/127\.0\.0\.1:(\d+))$/m.exec(stdout);
      const key = /^Publishable key: (\S+)$/m.exec(stdout);
      if (match && key) resolve({ url: match[1], key: key[1] });
    });
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
    });
    exited.then(() => resolve(null));
  });
  return { child, ready, exited, output: () => ({ stdout, stderr }) };
}

async function stop(run) {
  run.child.kill('SIGTERM');
  return run.exited;
}

test('the command keeps data in its folder across restarts and refuses a second server on it', async () => {
  const dataDir = await mkdtemp(path.join(os.tmpdir(), 'velmora-backend-cli-'));
  folders.push(dataDir);
  const args = ['--port', '0', '--data-dir', dataDir];

  const first = startCommand(args);
  const served = await first.ready;
  assert.ok(served, `the server starts: ${first.output().stderr}`);
  assert.equal(served.key, 'sb_publishable_velmora_local_development_key_1');
  assert.equal(served.key.length, 46);

  const client = makeClient(served.url, served.key);
  const email = `cli-${process.pid}@example.test`;
  const signedUp = await client.auth.signUp({ email, password: 'persisted password' });
  assert.equal(signedUp.error, null);
  const [todo] = unwrap(
    await client
      .from('todos')
      .insert([{ owner_id: signedUp.data.user.id, title: 'survives a restart', source_text: 'survives a restart' }])
      .select('id'),
  );

  const second = startCommand(['--port', '0', '--data-dir', dataDir]);
  const secondExit = await second.exited;
  assert.equal(secondExit.code, 1);
  assert.match(second.output().stderr, /in use by process \d+/);

  assert.deepEqual(await stop(first), { code: 0, signal: null });
  assert.equal(existsSync(path.join(dataDir, 'backend.lock')), false, 'the lock is released on exit');

  const third = startCommand(args);
  const restarted = await third.ready;
  assert.ok(restarted, `the server restarts: ${third.output().stderr}`);
  try {
    // The session of the first run is still good: the signing secret is kept with the data.
    const resumed = makeClient(restarted.url, restarted.key);
    const { error } = await resumed.auth.setSession(signedUp.data.session);
    assert.equal(error, null);
    const rows = unwrap(await resumed.from('todos').select(TODO_COLUMNS).order('created_at'));
    assert.deepEqual(
      rows.map((row) => [row.id, row.title]),
      [[todo.id, 'survives a restart']],
    );
  } finally {
    await stop(third);
  }
});

test('--local-account keeps an account of this machine user whose sign-in only the owner can read', async () => {
  const dataDir = await mkdtemp(path.join(os.tmpdir(), 'velmora-backend-account-'));
  folders.push(dataDir);
  // A folder made by hand with the usual umask is closed on start.
  await chmod(dataDir, 0o755);
  const accountFile = path.join(dataDir, 'local-account.json');
  const args = ['--port', '0', '--data-dir', dataDir, '--local-account'];
  const readAccount = async () => JSON.parse(await readFile(accountFile, 'utf8'));
  const modeOf = (file) => statSync(file).mode & 0o777;

  const first = startCommand(args);
  const served = await first.ready;
  assert.ok(served, `the server starts: ${first.output().stderr}`);
  let account;
  let todo;
  try {
    // Written before the server says it is ready.
    assert.equal(modeOf(accountFile), 0o600);
    assert.equal(modeOf(dataDir), 0o700);
    account = await readAccount();
    assert.equal(account.url, served.url);
    assert.match(account.email, /@velmora\.local$/);
    assert.ok(account.password.length >= 32);

    const wrong = makeClient(served.url, served.key);
    const refused = await wrong.auth.signInWithPassword({ email: account.email, password: 'a guessed password' });
    assert.equal(refused.error?.message, 'Invalid login credentials');
    const taken = await wrong.auth.signUp({ email: account.email, password: 'another password' });
    assert.equal(taken.error?.message, 'User already registered');

    const client = makeClient(served.url, served.key);
    const { user } = unwrap(await client.auth.signInWithPassword({ email: account.email, password: account.password }));
    assert.equal(user.app_metadata.local_account, true);
    assert.equal(user.app_metadata.local_account_name, os.userInfo().username);
    [todo] = unwrap(
      await client
        .from('todos')
        .insert([{ owner_id: user.id, title: 'mine', source_text: 'mine' }])
        .select('id'),
    );
  } finally {
    assert.deepEqual(await stop(first), { code: 0, signal: null });
  }

  // A restart keeps the account and its password.
  const second = startCommand(args);
  const again = await second.ready;
  assert.ok(again, `the server restarts: ${second.output().stderr}`);
  try {
    assert.deepEqual(await readAccount(), { ...account, url: again.url });
    const client = makeClient(again.url, again.key);
    unwrap(await client.auth.signInWithPassword({ email: account.email, password: account.password }));
    const rows = unwrap(await client.from('todos').select('id,title'));
    assert.deepEqual(rows, [{ id: todo.id, title: 'mine' }]);
  } finally {
    await stop(second);
  }

  // Without its file the account gets a new password; the old one stops working, the data stays.
  await rm(accountFile);
  const third = startCommand(args);
  const renewed = await third.ready;
  assert.ok(renewed, `the server restarts: ${third.output().stderr}`);
  try {
    const fresh = await readAccount();
    assert.equal(fresh.email, account.email);
    assert.notEqual(fresh.password, account.password);
    assert.equal(modeOf(accountFile), 0o600);
    const old = makeClient(renewed.url, renewed.key);
    const refused = await old.auth.signInWithPassword({ email: account.email, password: account.password });
    assert.equal(refused.error?.message, 'Invalid login credentials');
    const client = makeClient(renewed.url, renewed.key);
    unwrap(await client.auth.signInWithPassword({ email: fresh.email, password: fresh.password }));
    assert.deepEqual(unwrap(await client.from('todos').select('id')), [{ id: todo.id }]);
  } finally {
    await stop(third);
  }
});

test('--local-account without a data folder is refused', async () => {
  const run = startCommand(['--port', '0', '--local-account']);
  assert.equal((await run.exited).code, 2);
  assert.match(run.output().stderr, /--local-account needs --data-dir/);
});
