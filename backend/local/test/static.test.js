import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, symlink, writeFile } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startBackend } from './support.js';

// A small built UI: the page shell, one copy of it for a route, hashed assets,
// and a secret beside the folder that must never be served.
const SHELL = '<!doctype html><title>shell</title>';
const LOGIN_SHELL = '<!doctype html><title>login shell</title>';
const SCRIPT = 'console.log("app");';
const STYLE = 'body{margin:0}';
const ICON = '<svg xmlns="http://www.w3.org/2000/svg"/>';

let folder;
let backend;
let bare;

before(async () => {
  folder = await mkdtemp(path.join(os.tmpdir(), 'velmora-static-'));
  const dist = path.join(folder, 'dist');
  await mkdir(path.join(dist, 'assets'), { recursive: true });
  await mkdir(path.join(dist, 'auth', 'login'), { recursive: true });
  await writeFile(path.join(dist, 'index.html'), SHELL);
  await writeFile(path.join(dist, 'auth', 'login', 'index.html'), LOGIN_SHELL);
  await writeFile(path.join(dist, 'assets', 'index-AbC123.js'), SCRIPT);
  await writeFile(path.join(dist, 'assets', 'index-AbC123.css'), STYLE);
  await writeFile(path.join(dist, 'assets', 'logo.svg'), ICON);
  await writeFile(path.join(dist, 'assets', 'font.woff2'), Buffer.from([0x77, 0x4f, 0x46, 0x32]));
  await writeFile(path.join(folder, 'secret.txt'), 'jwt secret');
  await symlink(path.join(folder, 'secret.txt'), path.join(dist, 'assets', 'linked.txt'));
  backend = await startBackend({ staticDir: dist });
  bare = await startBackend();
});

after(async () => {
  await backend?.close();
  await bare?.close();
  if (folder) await rm(folder, { recursive: true, force: true });
});

/** Sends the path exactly as written (fetch would normalise "..") and collects the answer. */
function rawRequest(base, method, requestPath, headers = {}) {
  const { port } = new URL(base);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: requestPath, headers }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

describe('serving the built UI', () => {
  test('files get their own type; paths that name no file get the page shell', async () => {
    const cases = [
      { path: '/', type: 'text/html; charset=utf-8', body: SHELL },
      { path: '/index.html', type: 'text/html; charset=utf-8', body: SHELL },
      { path: '/auth/login', type: 'text/html; charset=utf-8', body: LOGIN_SHELL },
      { path: '/auth/login/?next=%2F', type: 'text/html; charset=utf-8', body: LOGIN_SHELL },
      { path: '/oauth/consent?authorization_id=x', type: 'text/html; charset=utf-8', body: SHELL },
      { path: '/no/such/page', type: 'text/html; charset=utf-8', body: SHELL },
      { path: '/assets/index-AbC123.js', type: 'text/javascript; charset=utf-8', body: SCRIPT },
      { path: '/assets/index-AbC123.css', type: 'text/css; charset=utf-8', body: STYLE },
      { path: '/assets/logo.svg', type: 'image/svg+xml', body: ICON },
      { path: '/assets/font.woff2', type: 'font/woff2', body: 'wOF2' },
      { path: '/assets/%69ndex-AbC123.js', type: 'text/javascript; charset=utf-8', body: SCRIPT },
      // Neither ".." nor a link may lead out of the folder.
      { path: '/../secret.txt', type: 'text/html; charset=utf-8', body: SHELL },
      { path: '/assets/..%2f..%2fsecret.txt', type: 'text/html; charset=utf-8', body: SHELL },
      { path: '/assets/linked.txt', type: 'text/html; charset=utf-8', body: SHELL },
      { path: '/bad%zzescape', type: 'text/html; charset=utf-8', body: SHELL },
    ];
    for (const { path: requestPath, type, body } of cases) {
      const answer = await rawRequest(backend.url, 'GET', requestPath);
      assert.equal(answer.status, 200, requestPath);
      assert.equal(answer.headers['content-type'], type, requestPath);
      assert.equal(answer.body.toString('utf8'), body, requestPath);
      assert.equal(Number(answer.headers['content-length']), answer.body.length, `${requestPath} length`);
      assert.equal(answer.headers['x-content-type-options'], 'nosniff', requestPath);
    }
  });

  test('HEAD gives the headers without a body; hashed assets may be cached, page shells not', async () => {
    const head = await rawRequest(backend.url, 'HEAD', '/assets/index-AbC123.js');
    assert.equal(head.status, 200);
    assert.equal(Number(head.headers['content-length']), Buffer.byteLength(SCRIPT));
    assert.equal(head.body.length, 0);
    assert.match(head.headers['cache-control'], /immutable/);
    const shell = await rawRequest(backend.url, 'GET', '/assets/missing.js');
    assert.equal(shell.headers['cache-control'], 'no-cache', 'a fallback page shell');
    assert.equal((await rawRequest(backend.url, 'GET', '/auth/login')).headers['cache-control'], 'no-cache');
  });

  test('the APIs keep their paths; other methods and a backend without a UI folder answer 404', async () => {
    const api = await rawRequest(backend.url, 'GET', '/rest/v1/todos?select=id');
    assert.equal(api.status, 401);
    assert.equal(JSON.parse(api.body).message, 'No API key found in request');
    const health = await rawRequest(backend.url, 'GET', '/auth/v1/health');
    assert.equal(health.status, 200);
    assert.match(health.headers['content-type'], /^application\/json/);

    const post = await rawRequest(backend.url, 'POST', '/auth/login');
    assert.equal(post.status, 404);
    assert.equal(JSON.parse(post.body).message, 'no Route matched with those values');
    const none = await rawRequest(bare.url, 'GET', '/auth/login');
    assert.equal(none.status, 404);
    assert.equal(JSON.parse(none.body).message, 'no Route matched with those values');
  });
});
