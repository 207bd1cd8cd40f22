#!/usr/bin/env node
// The speech worker of Velmora Voice. The core starts it with `node` in the
// project directory and talks to it in JSON lines.
//
// stdin, one object per line:
//   {"data":"<Base64 16 kHz mono 16-bit little-endian PCM>","type":"audio"}
//   {"type":"stop"}
// stdout, one event per line:
//   {"type":"ready"}                                  the backend takes audio
//   {"type":"audioStats","chunks":N,"bytes":N}        about once a second while audio arrives
//   {"type":"transcript","text":"…","isFinal":bool}   interim (false) or final (true) text
//   {"type":"error","message":"…"}
//   {"type":"ended"}                                  after the stop line (or end of input)
//
// The recognition backend is chosen by environment variables; see README.md
// beside this file.

import readline from 'node:readline';

import { chooseBackend } from './speech/config.mjs';

const STATS_INTERVAL_MS = 1000;
// How long the last results may take after the stop line before the worker
// ends anyway: within the five seconds the core waits for it before killing
// it, so that "ended" still goes out.
const END_GRACE_MS = 4000;

// The parsed input line, or undefined for a line that is not a JSON object.
function parseInput(line) {
  try {
    const message = JSON.parse(line);
    return message !== null && typeof message === 'object' ? message : undefined;
  } catch {
    return undefined;
  }
}

function emit(event) {
  process.stdout.write(`${JSON.stringify(event)}\n`);
}

// Resolves once the line is handed to the system, so that exiting next does
// not lose it where stdout is asynchronous.
function emitLast(event) {
  return new Promise((resolve) => process.stdout.write(`${JSON.stringify(event)}\n`, () => resolve()));
}

async function createBackend(choice) {
  if (choice.kind === 'google') {
    const { GoogleBackend } = await import('./speech/google-backend.mjs');
    return new GoogleBackend(choice, emit);
  }
  const { TranscriptionBackend } = await import('./speech/transcription-backend.mjs');
  return new TranscriptionBackend(choice, emit);
}

async function main() {
  const choice = chooseBackend(process.env);
  const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });

  if (choice.kind === 'none' || choice.kind === 'invalid') {
    emit({ type: 'error', message: choice.message });
    await emitLast({ type: 'ended' });
    // Audio is read and dropped until the stream is stopped, so the core's
    // writes do not fail meanwhile.
    for await (const line of lines) {
      if (parseInput(line)?.type === 'stop') break;
    }
    process.exit(0);
  }

  let backend;
  try {
    backend = await createBackend(choice);
    await backend.start();
  } catch (error) {
    emit({ type: 'error', message: `speech backend failed to start: ${error.message}` });
    await emitLast({ type: 'ended' });
    process.exit(0);
  }
  emit({ type: 'ready' });

  let chunks = 0;
  let bytes = 0;
  let reported = 0;
  const stats = setInterval(() => {
    if (chunks === reported) return;
    reported = chunks;
    emit({ type: 'audioStats', chunks, bytes });
  }, STATS_INTERVAL_MS);

  for await (const line of lines) {
    if (line.trim() === '') continue;
    const message = parseInput(line);
    if (message === undefined) {
      emit({ type: 'error', message: `speech worker input is not a JSON object: ${line.slice(0, 200)}` });
      continue;
    }
    if (message.type === 'stop') break;
    if (message.type === 'audio' && typeof message.data === 'string') {
      const pcm = Buffer.from(message.data, 'base64');
      chunks += 1;
      bytes += pcm.length;
      try {
        backend.write(pcm);
      } catch (error) {
        emit({ type: 'error', message: `speech backend failed: ${error.message}` });
      }
    }
  }

  clearInterval(stats);
  lines.close();
  const grace = new Promise((resolve) => setTimeout(resolve, END_GRACE_MS).unref());
  try {
    await Promise.race([backend.end(), grace]);
  } catch (error) {
    emit({ type: 'error', message: `speech backend failed: ${error.message}` });
  }
  await emitLast({ type: 'ended' });
  process.exit(0);
}

main().catch(async (error) => {
  await emitLast({ type: 'error', message: `speech worker failed: ${error?.message ?? error}` });
  process.exit(1);
});
