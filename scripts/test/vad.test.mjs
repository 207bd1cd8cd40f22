import assert from 'node:assert/strict';
import { test } from 'node:test';

import { UtteranceGate, levelDbfs } from '../speech/vad.mjs';
import { pcm16MonoWav } from '../speech/wav.mjs';
import { chunksOf, click, nearSilence, silence, speechLike } from './audio.mjs';

function utterancesOf(pieces, { flush = true, chunkSize = 1364 } = {}) {
  const found = [];
  const gate = new UtteranceGate((pcm, info) => found.push({ pcm, ...info }));
  for (const chunk of chunksOf(Buffer.concat(pieces), chunkSize)) gate.push(chunk);
  if (flush) gate.flush();
  return found;
}

test('levels: digital silence, hiss and a voice-like sound', () => {
  assert.equal(levelDbfs(silence(20)), -Infinity);
  assert.ok(levelDbfs(nearSilence(200)) < -60);
  assert.ok(levelDbfs(speechLike(200)) > -20);
});

test('nothing that is silent or nearly silent becomes an utterance', () => {
  const cases = {
    'digital silence': [silence(5000)],
    hiss: [nearSilence(5000)],
    'a click in silence': [silence(1000), click(), silence(1000)],
    'clicks in hiss': [nearSilence(500), click(), nearSilence(300), click(), nearSilence(1000)],
    'a 100 ms blip': [silence(500), speechLike(100), silence(1000)],
  };
  for (const [name, pieces] of Object.entries(cases)) {
    assert.deepEqual(utterancesOf(pieces), [], name);
  }
});

test('speech between pauses is one utterance with its start kept', () => {
  const [utterance, ...rest] = utterancesOf([nearSilence(1000), speechLike(1500), nearSilence(1500)]);
  assert.deepEqual(rest, []);
  assert.ok(utterance.voicedMs >= 1400 && utterance.voicedMs <= 1500, `voiced ${utterance.voicedMs}`);
  // 300 ms before the start and at most 300 ms of the pause after it.
  assert.ok(utterance.durationMs >= 1700 && utterance.durationMs <= 2160, `duration ${utterance.durationMs}`);
  assert.equal(utterance.pcm.length, (utterance.durationMs / 1000) * 16000 * 2);
});

test('a short pause stays inside the utterance, a long one splits it', () => {
  assert.equal(utterancesOf([speechLike(800), silence(300), speechLike(800), silence(1000)]).length, 1);
  assert.equal(utterancesOf([speechLike(800), silence(1200), speechLike(800), silence(1000)]).length, 2);
});

test('an utterance still running at the end is kept by flush, and only then', () => {
  assert.equal(utterancesOf([silence(500), speechLike(1000)], { flush: false }).length, 0);
  assert.equal(utterancesOf([silence(500), speechLike(1000)]).length, 1);
});

test('odd chunk sizes give the same result as whole frames', () => {
  const pieces = [nearSilence(700), speechLike(1200), nearSilence(1000)];
  const whole = utterancesOf(pieces, { chunkSize: 640 });
  const odd = utterancesOf(pieces, { chunkSize: 333 });
  assert.equal(odd.length, 1);
  assert.ok(odd[0].pcm.equals(whole[0].pcm));
});

test('very long speech is cut at the maximum length', () => {
  const found = utterancesOf([speechLike(65000)]);
  assert.ok(found.length >= 2, `got ${found.length}`);
  for (const u of found) assert.ok(u.durationMs <= 30000);
});

test('the WAV wrapper writes a 16 kHz mono 16-bit header', () => {
  const wav = pcm16MonoWav(Buffer.from([1, 2, 3, 4]));
  assert.equal(wav.length, 48);
  assert.equal(wav.toString('ascii', 0, 4), 'RIFF');
  assert.equal(wav.readUInt32LE(4), 40);
  assert.equal(wav.toString('ascii', 8, 16), 'WAVEfmt ');
  assert.equal(wav.readUInt16LE(20), 1);
  assert.equal(wav.readUInt16LE(22), 1);
  assert.equal(wav.readUInt32LE(24), 16000);
  assert.equal(wav.readUInt32LE(28), 32000);
  assert.equal(wav.readUInt16LE(34), 16);
  assert.equal(wav.toString('ascii', 36, 40), 'data');
  assert.equal(wav.readUInt32LE(40), 4);
  assert.deepEqual([...wav.subarray(44)], [1, 2, 3, 4]);
});
