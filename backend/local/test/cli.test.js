import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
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
