// An energy voice-activity gate: cuts a 16 kHz mono 16-bit PCM stream into
// utterances at pauses, so that each can be transcribed as a whole.
//
// Audio is judged in 20 ms frames by their RMS level in dBFS. A frame counts
// as voiced when it is louder than both an absolute floor and the running
// noise level plus a margin. An utterance starts after a few voiced frames in
// a row (with some audio from just before, so the first sound is not cut),
// and ends after a pause. Utterances with too little voiced audio are dropped:
// recognisers invent words from silence and noise, and those would become
// fake todos.

import { SAMPLE_RATE } from './wav.mjs';

export const DEFAULT_GATE_OPTIONS = Object.freeze({
  frameMs: 20,
  /** A frame quieter than this is never voiced. */
  minSpeechDbfs: -45,
  /** How far above the running noise level a voiced frame must be. */
  noiseMarginDb: 12,
  /** Voiced frames in a row that start an utterance. */
  startFrames: 3,
  /** Audio kept from before the start. */
  prerollMs: 300,
  /** Pause that ends an utterance. */
  endSilenceMs: 700,
  /** Silence kept after the last voiced frame. */
  trailingMs: 300,
  /** Utterances with less voiced audio than this are dropped. */
  minVoicedMs: 250,
  /** Longer utterances are cut here. */
  maxUtteranceMs: 30000,
});

/**
 * RMS level of little-endian 16-bit PCM in dBFS (-Infinity for digital silence).
 * @param {Buffer} pcm
 */
export function levelDbfs(pcm) {
  const count = Math.floor(pcm.length / 2);
  if (count === 0) return -Infinity;
  let sum = 0;
  for (let i = 0; i < count; i += 1) {
    const s = pcm.readInt16LE(i * 2);
    sum += s * s;
  }
  const rms = Math.sqrt(sum / count);
  return rms === 0 ? -Infinity : 20 * Math.log10(rms / 32768);
}

export class UtteranceGate {
  /**
   * @param {(pcm: Buffer, info: {voicedMs: number, durationMs: number}) => void} onUtterance
   *   receives each accepted utterance as little-endian 16-bit PCM
   * @param {Partial<typeof DEFAULT_GATE_OPTIONS>} [options]
   */
  constructor(onUtterance, options = {}) {
    this.options = { ...DEFAULT_GATE_OPTIONS, ...options };
    this.onUtterance = onUtterance;
    const o = this.options;
    this.frameSamples = Math.round((SAMPLE_RATE * o.frameMs) / 1000);
    this.prerollFrames = Math.round(o.prerollMs / o.frameMs);
    this.endFrames = Math.round(o.endSilenceMs / o.frameMs);
    this.trailingFrames = Math.round(o.trailingMs / o.frameMs);
    this.minVoicedFrames = Math.round(o.minVoicedMs / o.frameMs);
    this.maxFrames = Math.round(o.maxUtteranceMs / o.frameMs);
    this.noiseDb = -70;
    this.carry = Buffer.alloc(0); // bytes of a frame not yet complete
    this.recent = []; // frames before an utterance: {pcm, voiced}
    this.utterance = null; // {frames: Buffer[], voiced: number, silentRun: number}
  }

  /**
   * Takes the next piece of the stream; any length, even odd.
   * @param {Buffer} pcm
   */
  push(pcm) {
    const bytes = this.carry.length ? Buffer.concat([this.carry, pcm]) : pcm;
    const frameBytes = this.frameSamples * 2;
    let offset = 0;
    for (; offset + frameBytes <= bytes.length; offset += frameBytes) {
      this.#frame(Buffer.from(bytes.subarray(offset, offset + frameBytes)));
    }
    this.carry = Buffer.from(bytes.subarray(offset));
  }

  /** Ends the stream: an utterance in progress is finished (and kept if it has enough voice). */
  flush() {
    if (this.utterance) this.#finish();
    this.carry = Buffer.alloc(0);
    this.recent = [];
  }

  #isVoiced(frame) {
    const db = levelDbfs(frame);
    const voiced = db > this.options.minSpeechDbfs && db > this.noiseDb + this.options.noiseMarginDb;
    if (!voiced) {
      // Follow the noise level slowly; digital silence pulls it down to a floor.
      const target = Math.max(db, -90);
      this.noiseDb += (target - this.noiseDb) * 0.05;
    }
    return voiced;
  }

  #frame(frame) {
    const voiced = this.#isVoiced(frame);
    const u = this.utterance;
    if (!u) {
      this.recent.push({ pcm: frame, voiced });
      if (this.recent.length > this.prerollFrames + this.options.startFrames) this.recent.shift();
      const tail = this.recent.slice(-this.options.startFrames);
      if (tail.length === this.options.startFrames && tail.every((f) => f.voiced)) {
        this.utterance = {
          frames: this.recent.map((f) => f.pcm),
          voiced: tail.length,
          silentRun: 0,
        };
        this.recent = [];
      }
      return;
    }
    u.frames.push(frame);
    if (voiced) {
      u.voiced += 1;
      u.silentRun = 0;
    } else {
      u.silentRun += 1;
    }
    if (u.silentRun >= this.endFrames || u.frames.length >= this.maxFrames) this.#finish();
  }

  #finish() {
    const u = this.utterance;
    this.utterance = null;
    const keepSilence = Math.min(u.silentRun, this.trailingFrames);
    const frames = u.frames.slice(0, u.frames.length - u.silentRun + keepSilence);
    if (u.voiced < this.minVoicedFrames) return;
    const o = this.options;
    this.onUtterance(Buffer.concat(frames), {
      voicedMs: u.voiced * o.frameMs,
      durationMs: frames.length * o.frameMs,
    });
  }
}
