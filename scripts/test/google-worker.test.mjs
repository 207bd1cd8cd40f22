// The worker with the Google Cloud Speech-to-Text backend, against a local
// gRPC server that serves the streaming method from the client package's own
// protocol definitions.

import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, beforeEach, test } from 'node:test';

import grpc from '@grpc/grpc-js';
import protoLoader from '@grpc/proto-loader';

import { speechLike } from './audio.mjs';
import { WorkerProcess } from './worker-process.mjs';

const require = createRequire(import.meta.url);
const speechProtos = path.join(path.dirname(require.resolve('@google-cloud/speech/package.json')), 'build', 'protos');
// google-gax exports no package.json; its entry is build/src/index.js.
const gaxProtos = path.join(path.dirname(require.resolve('google-gax')), '..', 'protos');

// What the fake answers with, per call; each call is recorded.
let behaviour;
const calls = [];
let server;
let endpoint;

before(async () => {
  const definition = protoLoader.loadSync('google/cloud/speech/v1/cloud_speech.proto', {
    includeDirs: [speechProtos, gaxProtos],
    keepCase: false,
    longs: Number,
    enums: String,
    defaults: false,
    oneofs: true,
  });
  const { Speech } = grpc.loadPackageDefinition(definition).google.cloud.speech.v1;
  server = new grpc.Server();
  server.addService(Speech.service, {
    streamingRecognize(call) {
      const record = { config: null, audioBytes: 0, metadata: call.metadata.getMap() };
      calls.push(record);
      let answeredInterim = false;
      call.on('data', (request) => {
        if (request.streamingConfig) record.config = request.streamingConfig;
        if (request.audioContent) {
          record.audioBytes += request.audioContent.length;
          if (behaviour === 'abort') {
            call.emit('error', {
              code: grpc.status.ABORTED,
              details: 'Stream timed out after receiving no more client requests.',
            });
            return;
          }
          if (!answeredInterim) {
            answeredInterim = true;
            call.write({ results: [{ alternatives: [{ transcript: 'あした' }], isFinal: false, stability: 0.5 }] });
          }
        }
      });
      call.on('end', () => {
        if (behaviour === 'abort') return;
        call.write({ results: [{ alternatives: [{ transcript: 'あしたまでに資料を作る' }], isFinal: true }] });
        call.end();
      });
      call.on('error', () => {});
    },
  });
  const port = await new Promise((resolve, reject) =>
    server.bindAsync('127.0.0.1:0', grpc.ServerCredentials.createInsecure(), (error, bound) =>
      error ? reject(error) : resolve(bound),
    ),
  );
  endpoint = `127.0.0.1:${port}`;
});

after(() => server.forceShutdown());

beforeEach(() => {
  calls.length = 0;
  behaviour = 'transcribe';
});

test('streams ja-JP audio with interim results and prints interim then final text', async () => {
  const w = new WorkerProcess({ VELMORA_GOOGLE_SPEECH_ENDPOINT: endpoint });
  await w.waitFor((e) => e.type === 'ready', 'ready');
  const audio = speechLike(1000);
  w.sendAudio(audio);
  await w.waitFor((e) => e.type === 'transcript', 'interim transcript');
  assert.equal(await w.stop(), 0);

  const events = w.events.filter((e) => e.type !== 'audioStats');
  assert.deepEqual(events, [
    { type: 'ready' },
    { type: 'transcript', text: 'あした', isFinal: false, stability: 0.5 },
    { type: 'transcript', text: 'あしたまでに資料を作る', isFinal: true },
    { type: 'ended' },
  ]);
  assert.equal(calls.length, 1);
  const { config } = calls[0];
  assert.equal(config.interimResults, true);
  assert.equal(config.config.languageCode, 'ja-JP');
  assert.equal(config.config.sampleRateHertz, 16000);
  assert.equal(config.config.encoding, 'LINEAR16');
  assert.equal(calls[0].audioBytes, audio.length);
});

test('the service ending the stream reaches the page in its own words', async () => {
  behaviour = 'abort';
  const w = new WorkerProcess({ VELMORA_GOOGLE_SPEECH_ENDPOINT: endpoint });
  await w.waitFor((e) => e.type === 'ready', 'ready');
  w.sendAudio(speechLike(200));
  const error = await w.waitFor((e) => e.type === 'error', 'error');
  assert.equal(error.message, '10 ABORTED: Stream timed out after receiving no more client requests.');
  // Audio after the failure is dropped; stop still ends the worker.
  w.sendAudio(speechLike(200));
  assert.equal(await w.stop(), 0);
  assert.equal(w.events.at(-1).type, 'ended');
});

test('Google credentials are preferred over a transcription endpoint unless chosen otherwise', async () => {
  const { chooseBackend } = await import('../speech/config.mjs');
  const both = { GOOGLE_APPLICATION_CREDENTIALS: '/keys/sa.json', VELMORA_TRANSCRIBE_BASE_URL: 'http://127.0.0.1:1' };
  const cases = [
    [both, 'google'],
    [{ ...both, VELMORA_SPEECH_BACKEND: 'transcription' }, 'transcription'],
    [{ VELMORA_TRANSCRIBE_BASE_URL: 'http://127.0.0.1:1' }, 'transcription'],
    [{ VELMORA_GOOGLE_SPEECH_ENDPOINT: 'localhost:9000' }, 'google'],
    [{ GOOGLE_APPLICATION_CREDENTIALS: '  ' }, 'none'],
    [{ VELMORA_SPEECH_BACKEND: 'google' }, 'none'],
    [{ ...both, VELMORA_SPEECH_BACKEND: 'whisper' }, 'invalid'],
    [{}, 'none'],
  ];
  for (const [env, kind] of cases) assert.equal(chooseBackend(env).kind, kind, JSON.stringify(env));
  assert.deepEqual(chooseBackend({ VELMORA_GOOGLE_SPEECH_ENDPOINT: 'localhost:9000' }).endpoint, {
    host: 'localhost',
    port: 9000,
    loopback: true,
  });
});
