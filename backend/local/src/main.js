#!/usr/bin/env node
// Command line entry: `node src/main.js [--port N] [--data-dir DIR] [--jwt-secret S] [--static-dir DIR]`.
// Flags win over the environment variables VELMORA_BACKEND_PORT,
// VELMORA_BACKEND_DATA_DIR, VELMORA_BACKEND_JWT_SECRET and VELMORA_BACKEND_STATIC_DIR.
import { randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import { chmod, mkdir, open, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import v8 from 'node:v8';
import { DEFAULT_PORT, DEFAULT_SITE_URL, startLocalBackend } from './backend.js';
import { LOCAL_ACCOUNT_FILE_NAME } from './localAccount.js';

// The engine is a large WebAssembly module. V8's optimising tier would compile
// it a second time and keep both: over 100 MB for a few percent of speed a
// development backend does not need. Set before the engine is compiled.
v8.setFlagsFromString('--liftoff-only');

// The UI build of this checkout (ui/ writes it to the repository's dist/).
const DEFAULT_STATIC_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../dist');

const USAGE = `Usage: node src/main.js [options]

  --port N          port on 127.0.0.1 (default ${DEFAULT_PORT}; 0 picks a free one)   env VELMORA_BACKEND_PORT
  --data-dir DIR    keep the database in DIR (default: in memory, lost on exit)        env VELMORA_BACKEND_DATA_DIR
  --jwt-secret S    HS256 secret for sessions, at least 32 characters                  env VELMORA_BACKEND_JWT_SECRET
  --site-url URL    where sign-in links go without an allowed redirect (default ${DEFAULT_SITE_URL})  env VELMORA_BACKEND_SITE_URL
  --static-dir DIR  serve the built UI from DIR at every other path ('' serves none)  env VELMORA_BACKEND_STATIC_DIR
                    (default: the repository's dist/ when it holds an index.html)
  --log-requests    print one line per request                                        env VELMORA_BACKEND_LOG_REQUESTS=1
  --test-providers  serve local Google and Microsoft test providers at /test-providers and
                    sign in with them (unless VELMORA_GOOGLE_/MICROSOFT_ settings name others)
                                                                                    env VELMORA_BACKEND_TEST_PROVIDERS=1
  --local-account   keep an account of this machine's user and write its sign-in to
                    DIR/${LOCAL_ACCOUNT_FILE_NAME}, readable by the owner only (needs --data-dir)
                                                                                    env VELMORA_BACKEND_LOCAL_ACCOUNT=1

Extra allowed browser origins and redirect URLs (comma-separated):
  VELMORA_BACKEND_CORS_ORIGINS, VELMORA_BACKEND_REDIRECT_URLS`;

function fail(message) {
  console.error(message);
  process.exit(2);
}

function list(value) {
  return (value ?? '')
    .split(',')
    .map((item) => item.trim())
    .filter(Boolean);
}

function isRunning(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

/**
 * Claims the data folder for this process: two engines writing one folder
 * would corrupt it. A lock left by a process that is gone is taken over.
 */
async function lockDataDir(dir) {
  const lockFile = path.join(dir, 'backend.lock');
  for (let attempt = 0; attempt < 2; attempt += 1) {
    try {
      const handle = await open(lockFile, 'wx');
      await handle.writeFile(String(process.pid));
      await handle.close();
      return async () => rm(lockFile, { force: true });
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
      const pid = Number((await readFile(lockFile, 'utf8').catch(() => '')).trim());
      if (Number.isInteger(pid) && pid > 0 && pid !== process.pid && isRunning(pid)) {
        throw new Error(`data folder ${dir} is in use by process ${pid}`);
      }
      await rm(lockFile, { force: true });
    }
  }
  throw new Error(`could not lock data folder ${dir}`);
}

/** A secret kept beside the data, so sessions survive restarts. */
async function persistentSecret(dir) {
  const file = path.join(dir, 'jwt-secret');
  const existing = (await readFile(file, 'utf8').catch(() => '')).trim();
  if (existing.length >= 32) return existing;
  const secret = randomBytes(32).toString('base64url');
  await writeFile(file, `${secret}\n`, { mode: 0o600 });
  return secret;
}

async function main() {
  let values;
  try {
    ({ values } = parseArgs({
      options: {
        port: { type: 'string' },
        'data-dir': { type: 'string' },
        'jwt-secret': { type: 'string' },
        'site-url': { type: 'string' },
        'static-dir': { type: 'string' },
        'log-requests': { type: 'boolean' },
        'test-providers': { type: 'boolean' },
        'local-account': { type: 'boolean' },
        help: { type: 'boolean', short: 'h' },
      },
    }));
  } catch (error) {
    fail(`${error.message}\n\n${USAGE}`);
  }
  if (values.help) {
    console.log(USAGE);
    return;
  }
  const portText = values.port ?? process.env.VELMORA_BACKEND_PORT ?? String(DEFAULT_PORT);
  const port = Number(portText);
  if (!/^\d+$/.test(portText) || port > 65535) fail(`invalid port: ${portText}`);

  const dataDirText = values['data-dir'] ?? process.env.VELMORA_BACKEND_DATA_DIR ?? '';
  const dataDir = dataDirText ? path.resolve(dataDirText) : '';
  const localAccount = values['local-account'] || process.env.VELMORA_BACKEND_LOCAL_ACCOUNT === '1';
  if (localAccount && !dataDir) fail('--local-account needs --data-dir: the account and its sign-in file live there');
  let unlock = async () => {};
  if (dataDir) {
    // The folder holds every user's data, the session secret and the local
    // account's sign-in: its owner's alone, also when it was made earlier.
    await mkdir(dataDir, { recursive: true, mode: 0o700 });
    await chmod(dataDir, 0o700);
    unlock = await lockDataDir(dataDir);
  }

  let jwtSecret = values['jwt-secret'] ?? process.env.VELMORA_BACKEND_JWT_SECRET ?? '';
  if (jwtSecret && jwtSecret.length < 32) fail('the JWT secret must be at least 32 characters');
  if (!jwtSecret) jwtSecret = dataDir ? await persistentSecret(dataDir) : randomBytes(32).toString('base64url');

  const staticDirText = values['static-dir'] ?? process.env.VELMORA_BACKEND_STATIC_DIR;
  let staticDir = '';
  if (staticDirText === undefined) {
    if (existsSync(path.join(DEFAULT_STATIC_DIR, 'index.html'))) staticDir = DEFAULT_STATIC_DIR;
  } else if (staticDirText !== '') {
    staticDir = path.resolve(staticDirText);
    if (!existsSync(path.join(staticDir, 'index.html'))) fail(`no index.html in the UI folder ${staticDir}`);
  }

  const logRequests = values['log-requests'] || process.env.VELMORA_BACKEND_LOG_REQUESTS === '1';
  let backend;
  try {
    backend = await startLocalBackend({
      port,
      dataDir: dataDir ? path.join(dataDir, 'pgdata') : '',
      jwtSecret,
      staticDir,
      testProviders: values['test-providers'] || process.env.VELMORA_BACKEND_TEST_PROVIDERS === '1',
      localAccount: localAccount
        ? { file: path.join(dataDir, LOCAL_ACCOUNT_FILE_NAME), loginName: os.userInfo().username }
        : null,
      siteUrl: values['site-url'] ?? process.env.VELMORA_BACKEND_SITE_URL ?? DEFAULT_SITE_URL,
      corsOrigins: list(process.env.VELMORA_BACKEND_CORS_ORIGINS),
      redirectUrls: list(process.env.VELMORA_BACKEND_REDIRECT_URLS),
      log: (line, kind) => {
        if (kind !== 'request' || logRequests) console.log(line);
      },
    });
  } catch (error) {
    await unlock();
    throw error;
  }

  console.log(`Local backend listening on ${backend.url}`);
  console.log(`Publishable key: ${backend.publishableKey}`);
  console.log(`Data: ${dataDir || 'in memory (lost on exit)'}`);
  if (values['test-providers'] || process.env.VELMORA_BACKEND_TEST_PROVIDERS === '1') {
    console.log(`Test providers: ${backend.url}/test-providers (Google and Microsoft)`);
  }
  console.log(staticDir ? `UI: ${staticDir} (sign-in page ${backend.url}/auth/login)` : 'UI: not served');

  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    await backend.close();
    await unlock();
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

main().catch((error) => {
  console.error(`local backend failed to start: ${error?.message ?? error}`);
  process.exit(1);
});
