// Test signals: 16 kHz mono 16-bit little-endian PCM.

const RATE = 16000;

function fill(ms, sample) {
  const count = Math.round((RATE * ms) / 1000);
  const pcm = Buffer.alloc(count * 2);
  for (let i = 0; i < count; i += 1) pcm.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(sample(i)))), i * 2);
  return pcm;
}

export function silence(ms) {
  return Buffer.alloc(Math.round((RATE * ms) / 1000) * 2);
}

/** Low hiss of about -65 dBFS, as a quiet room gives through a microphone. */
export function nearSilence(ms, seed = 1) {
  let state = seed;
  const random = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
  return fill(ms, () => (random() - 0.5) * 30);
}

/** A voice-like sound: a 180 Hz tone with harmonics, its loudness moving at syllable pace. */
export function speechLike(ms) {
  return fill(ms, (i) => {
    const t = i / RATE;
    const envelope = 0.55 + 0.45 * Math.sin(2 * Math.PI * 4 * t);
    const tone =
      Math.sin(2 * Math.PI * 180 * t) + 0.5 * Math.sin(2 * Math.PI * 360 * t) + 0.25 * Math.sin(2 * Math.PI * 720 * t);
    return 7000 * envelope * tone;
  });
}

/** A single loud click of a few milliseconds. */
export function click() {
  return fill(5, () => 20000);
}

/** Cuts PCM into chunks as the page sends them (1,364 bytes, as at 48 kHz). */
export function chunksOf(pcm, size = 1364) {
  const chunks = [];
  for (let at = 0; at < pcm.length; at += size) chunks.push(pcm.subarray(at, at + size));
  return chunks;
}
