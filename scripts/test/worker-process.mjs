// Runs the real worker script as the core does and speaks its line protocol.

import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { chunksOf } from './audio.mjs';

const SCRIPT = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'speech-streaming-worker.mjs');

// Backend variables that the machine's own environment must not bring in.
const BACKEND_VARIABLES = [
  'GOOGLE_APPLICATION_CREDENTIALS',
  'VELMORA_GOOGLE_SPEECH_ENDPOINT',
  'VELMORA_SPEECH_BACKEND',
  'VELMORA_TRANSCRIBE_BASE_URL',
  'VELMORA_TRANSCRIBE_API_KEY',
  'VELMORA_TRANSCRIBE_MODEL',
  'VELMORA_TRANSCRIBE_TIMEOUT_MS',
];

export class WorkerProcess {
  /** @param {Record<string, string>} env backend variables for this run */
  constructor(env) {
    const base = { ...process.env };
    for (const name of BACKEND_VARIABLES) delete base[name];
    this.child = spawn(process.execPath, [SCRIPT], { env: { ...base, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
    this.events = [];
    this.stderr = '';
    this.waiters = [];
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      this.events.push(JSON.parse(line));
      this.#wake();
    });
    this.child.stderr.on('data', (data) => {
      this.stderr += data;
    });
    this.exited = new Promise((resolve) => this.child.on('exit', (code) => resolve(code)));
  }

  /** Sends PCM as audio lines of page-sized chunks. */
  sendAudio(pcm) {
    for (const chunk of chunksOf(pcm)) this.sendLine({ data: chunk.toString('base64'), type: 'audio' });
  }

  sendLine(object) {
    this.child.stdin.write(`${JSON.stringify(object)}\n`);
  }

  /** Sends the stop line and resolves with the exit code once the worker has ended by itself. */
  async stop() {
    this.sendLine({ type: 'stop' });
    return this.exited;
  }

  /** Resolves with the first event that matches, waiting for it if needed. */
  waitFor(predicate, what = 'event') {
    const found = this.events.find(predicate);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${what}; got ${JSON.stringify(this.events)}`)), 30000);
      this.waiters.push({
        predicate,
        resolve: (event) => {
          clearTimeout(timer);
          resolve(event);
        },
      });
    });
  }

  kill() {
    this.child.kill('SIGKILL');
  }

  #wake() {
    this.waiters = this.waiters.filter((w) => {
      const found = this.events.find(w.predicate);
      if (found) w.resolve(found);
      return !found;
    });
  }
}
