// The worker with the OpenAI-compatible transcription backend, against a
// local fake of the endpoint.

import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, beforeEach, test } from 'node:test';

import { nearSilence, silence, speechLike } from './audio.mjs';
import { WorkerProcess } from './worker-process.mjs';

// The fake records each request and answers from a script of replies.
const requests = [];
let replies = [];
let server;
let baseUrl;

before(async () => {
  server = http.createServer(async (req, res) => {
    const body = [];
    for await (const part of req) body.push(part);
    const request = {
      method: req.method,
      url: req.url,
      headers: req.headers,
      form: await new Response(Buffer.concat(body), { headers: { 'content-type': req.headers['content-type'] } })
        .formData()
        .catch(() => null),
    };
    requests.push(request);
    const reply = replies.shift() ?? { status: 200, body: { text: '' } };
    setTimeout(() => {
      res.writeHead(reply.status, { 'content-type': 'application/json' });
      res.end(typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body));
    }, reply.delayMs ?? 0);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  baseUrl = `http://127.0.0.1:${server.address().port}`;
});

after(() => server.close());

beforeEach(() => {
  requests.length = 0;
  replies = [];
});

function worker(extra = {}) {
  return new WorkerProcess({
    VELMORA_TRANSCRIBE_BASE_URL: baseUrl,
    VELMORA_TRANSCRIBE_API_KEY: 'test-key',
    VELMORA_TRANSCRIBE_MODEL: 'test-model',
    ...extra,
  });
}

const types = (w) => w.events.map((e) => e.type).filter((t) => t !== 'audioStats');

test('silence and hiss are never posted; stop gives "ended" and the worker exits', async () => {
  const w = worker();
  await w.waitFor((e) => e.type === 'ready', 'ready');
  w.sendAudio(silence(3000));
  w.sendAudio(nearSilence(3000));
  assert.equal(await w.stop(), 0);
  assert.deepEqual(types(w), ['ready', 'ended']);
  assert.equal(requests.length, 0);
  assert.equal(w.stderr, '');
});

test('one utterance gives one request and one final transcript', async () => {
  replies = [{ status: 200, body: { text: '  明日までに資料を作る。 ' } }];
  const w = worker();
  await w.waitFor((e) => e.type === 'ready', 'ready');
  w.sendAudio(Buffer.concat([nearSilence(600), speechLike(1500), nearSilence(1500)]));
  const transcript = await w.waitFor((e) => e.type === 'transcript', 'transcript');
  assert.deepEqual(transcript, { type: 'transcript', text: '明日までに資料を作る。', isFinal: true });

  assert.equal(requests.length, 1);
  const [request] = requests;
  assert.equal(request.method, 'POST');
  assert.equal(request.url, '/v1/audio/transcriptions');
  assert.equal(request.headers.authorization, 'Bearer test-key');
  assert.equal(request.form.get('model'), 'test-model');
  assert.equal(request.form.get('language'), 'ja');
  const file = request.form.get('file');
  assert.equal(file.name, 'utterance.wav');
  const wav = Buffer.from(await file.arrayBuffer());
  assert.equal(wav.toString('ascii', 0, 4), 'RIFF');
  assert.equal(wav.readUInt32LE(24), 16000);
  assert.equal(wav.readUInt16LE(22), 1);
  const seconds = wav.readUInt32LE(40) / 32000;
  assert.ok(seconds > 1.5 && seconds < 2.3, `utterance of ${seconds} s`);

  assert.equal(await w.stop(), 0);
  assert.deepEqual(types(w), ['ready', 'transcript', 'ended']);
});

test('speech still going at the stop line is transcribed before "ended"', async () => {
  replies = [{ status: 200, body: { text: '田中さんに電話する' }, delayMs: 200 }];
  const w = worker({ VELMORA_TRANSCRIBE_API_KEY: '' });
  await w.waitFor((e) => e.type === 'ready', 'ready');
  w.sendAudio(Buffer.concat([silence(300), speechLike(1200)]));
  assert.equal(await w.stop(), 0);
  assert.deepEqual(types(w), ['ready', 'transcript', 'ended']);
  assert.equal(w.events.at(-2).text, '田中さんに電話する');
  assert.equal(requests[0].headers.authorization, undefined);
});

test('utterances are transcribed in spoken order even when answers come late', async () => {
  replies = [
    { status: 200, body: { text: 'ひとつめ' }, delayMs: 400 },
    { status: 200, body: { text: 'ふたつめ' } },
  ];
  const w = worker();
  await w.waitFor((e) => e.type === 'ready', 'ready');
  w.sendAudio(Buffer.concat([speechLike(800), silence(1500), speechLike(800), silence(1500)]));
  assert.equal(await w.stop(), 0);
  assert.deepEqual(
    w.events.filter((e) => e.type === 'transcript').map((e) => e.text),
    ['ひとつめ', 'ふたつめ'],
  );
  assert.equal(requests.length, 2);
});

test('a failed request is an error event and the stream goes on', async () => {
  replies = [
    { status: 500, body: 'model not loaded' },
    { status: 200, body: { text: '' } },
    { status: 200, body: { text: 'つづき' } },
  ];
  const w = worker();
  await w.waitFor((e) => e.type === 'ready', 'ready');
  w.sendAudio(Buffer.concat([speechLike(700), silence(1200), speechLike(700), silence(1200), speechLike(700)]));
  assert.equal(await w.stop(), 0);
  assert.deepEqual(types(w), ['ready', 'error', 'transcript', 'ended']);
  assert.equal(
    w.events.find((e) => e.type === 'error').message,
    'transcription request failed: HTTP 500: model not loaded',
  );
});

test('audioStats reports the chunks and bytes received', async () => {
  const w = worker();
  await w.waitFor((e) => e.type === 'ready', 'ready');
  w.sendLine({ data: Buffer.alloc(1364).toString('base64'), type: 'audio' });
  w.sendLine({ data: Buffer.alloc(100).toString('base64'), type: 'audio' });
  const stats = await w.waitFor((e) => e.type === 'audioStats', 'audioStats');
  assert.deepEqual(stats, { type: 'audioStats', chunks: 2, bytes: 1464 });
  assert.equal(await w.stop(), 0);
});

test('end of input without a stop line ends the worker too', async () => {
  const w = worker();
  await w.waitFor((e) => e.type === 'ready', 'ready');
  w.child.stdin.end();
  assert.equal(await w.exited, 0);
  assert.deepEqual(types(w), ['ready', 'ended']);
});

test('without any backend configured: one Japanese error naming the variables, then "ended"', async () => {
  const w = new WorkerProcess({});
  await w.waitFor((e) => e.type === 'ended', 'ended');
  w.sendAudio(speechLike(500));
  assert.equal(await w.stop(), 0);
  assert.deepEqual(types(w), ['error', 'ended']);
  const { message } = w.events[0];
  assert.match(message, /音声認識が設定されていません/);
  assert.match(message, /GOOGLE_APPLICATION_CREDENTIALS/);
  assert.match(message, /VELMORA_TRANSCRIBE_BASE_URL/);
  assert.equal(requests.length, 0);
});
