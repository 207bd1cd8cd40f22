// The audio wire form the core's speech stream takes: mono, 16 kHz, signed
// 16-bit little-endian PCM, in Base64 chunks small enough to forward at once.

/** Samples per second of the audio sent to the core. */
export const TARGET_SAMPLE_RATE = 16_000;

/** Frames per processing buffer of the capture graph. */
export const CAPTURE_BUFFER_FRAMES = 2_048;

/** Largest chunk sent in one `send_speech_audio_chunk` call: 7,168 samples, 448 ms. */
export const MAX_CHUNK_BYTES = 14_336;

// String.fromCharCode takes its bytes as call arguments; slices keep the
// argument count well under every engine's limit.
const BASE64_SLICE_BYTES = 32_768;

/**
 * Resamples one buffer to 16 kHz by averaging the input samples that fall into
 * each output sample's window. The output has floor(length / ratio) samples;
 * any fraction of a sample left at the end of a buffer is dropped.
 */
export function resampleTo16k(input: Float32Array, inputRate: number): Float32Array {
  if (!(inputRate > 0) || !Number.isFinite(inputRate)) throw new RangeError(`invalid sample rate: ${inputRate}`);
  if (inputRate === TARGET_SAMPLE_RATE) return input;
  const ratio = inputRate / TARGET_SAMPLE_RATE;
  const outputLength = Math.floor(input.length / ratio);
  const output = new Float32Array(outputLength);
  for (let i = 0; i < outputLength; i++) {
    const start = Math.floor(i * ratio);
    const end = Math.min(Math.floor((i + 1) * ratio), input.length);
    if (end <= start) {
      // Below 16 kHz a window can be empty: repeat the nearest input sample
      // instead of writing silence into every other output sample.
      output[i] = input[Math.min(start, input.length - 1)] ?? 0;
      continue;
    }
    let sum = 0;
    for (let j = start; j < end; j++) sum += input[j] ?? 0;
    output[i] = sum / (end - start);
  }
  return output;
}

/**
 * Converts samples in [-1, 1] to signed 16-bit little-endian PCM: values are
 * clamped, negatives scaled by 32,768 and the rest by 32,767, then truncated
 * toward zero.
 */
export function floatToPcm16(samples: Float32Array): Uint8Array {
  const bytes = new Uint8Array(samples.length * 2);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < samples.length; i++) {
    const clamped = Math.max(-1, Math.min(1, samples[i] ?? 0));
    const scaled = clamped < 0 ? clamped * 32_768 : clamped * 32_767;
    // NaN survives the clamp; write it as silence.
    view.setInt16(i * 2, Number.isNaN(scaled) ? 0 : Math.trunc(scaled), true);
  }
  return bytes;
}

/** Cuts the bytes into consecutive chunks of at most `maxBytes` (views, not copies). */
export function splitIntoChunks(bytes: Uint8Array, maxBytes: number = MAX_CHUNK_BYTES): Uint8Array[] {
  if (!Number.isInteger(maxBytes) || maxBytes <= 0) throw new RangeError(`chunk size must be a positive integer`);
  const chunks: Uint8Array[] = [];
  for (let offset = 0; offset < bytes.length; offset += maxBytes) {
    chunks.push(bytes.subarray(offset, Math.min(offset + maxBytes, bytes.length)));
  }
  return chunks;
}

/** Encodes the bytes as standard Base64 (A-Z a-z 0-9 + /, "=" padding). */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let offset = 0; offset < bytes.length; offset += BASE64_SLICE_BYTES) {
    const slice = bytes.subarray(offset, offset + BASE64_SLICE_BYTES);
    binary += String.fromCharCode.apply(null, slice as unknown as number[]);
  }
  return btoa(binary);
}

/** One capture buffer in its wire form: the Base64 text of each chunk, in order. */
export function encodeCaptureBuffer(samples: Float32Array, sampleRate: number): string[] {
  return splitIntoChunks(floatToPcm16(resampleTo16k(samples, sampleRate))).map(bytesToBase64);
}
