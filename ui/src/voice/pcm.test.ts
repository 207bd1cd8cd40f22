import { describe, expect, it } from "vitest";
import {
  bytesToBase64,
  encodeCaptureBuffer,
  floatToPcm16,
  MAX_CHUNK_BYTES,
  resampleTo16k,
  splitIntoChunks,
} from "./pcm";

const ramp = (length: number) => Float32Array.from({ length }, (_, i) => i / length);

describe("resampleTo16k", () => {
  const cases: { name: string; input: number[]; rate: number; expected: number[] }[] = [
    { name: "16 kHz passes through", input: [0.1, -0.2, 0.3], rate: 16_000, expected: [0.1, -0.2, 0.3] },
    { name: "48 kHz averages each run of three", input: [0, 0.3, 0.6, 1, 1, 1, 0.5], rate: 48_000, expected: [0.3, 1] },
    // ratio 1.5: windows [0,1), [1,3), [3,4) — the tail sample 4 is dropped
    { name: "24 kHz windows of one and two", input: [0.2, 0.4, 0.8, -1, 0.9], rate: 24_000, expected: [0.2, 0.6, -1] },
    { name: "an empty buffer", input: [], rate: 48_000, expected: [] },
    { name: "fewer samples than one window", input: [0.5, 0.5], rate: 48_000, expected: [] },
    // ratio 0.5: every input sample covers two output samples
    { name: "8 kHz repeats samples", input: [0.25, -0.5], rate: 8_000, expected: [0.25, 0.25, -0.5, -0.5] },
  ];
  for (const { name, input, rate, expected } of cases) {
    it(name, () => {
      const output = Array.from(resampleTo16k(Float32Array.from(input), rate));
      expect(output.length, name).toBe(expected.length);
      output.forEach((value, i) => expect(value, `${name}, sample ${i}`).toBeCloseTo(expected[i]!, 6));
    });
  }

  const lengths: { rate: number; frames: number; samples: number }[] = [
    { rate: 48_000, frames: 2_048, samples: 682 },
    { rate: 44_100, frames: 2_048, samples: 743 },
    { rate: 96_000, frames: 2_048, samples: 341 },
    { rate: 16_000, frames: 2_048, samples: 2_048 },
  ];
  for (const { rate, frames, samples } of lengths) {
    it(`${frames} frames at ${rate} Hz give ${samples} samples`, () => {
      expect(resampleTo16k(ramp(frames), rate).length).toBe(samples);
    });
  }

  it("never reads past the buffer at a rate whose windows do not divide evenly", () => {
    const output = resampleTo16k(new Float32Array(2_048).fill(0.5), 44_100);
    expect(output.every((value) => value === 0.5)).toBe(true);
  });

  for (const rate of [0, -48_000, Number.NaN, Number.POSITIVE_INFINITY]) {
    it(`refuses the sample rate ${rate}`, () => {
      expect(() => resampleTo16k(ramp(8), rate)).toThrow(RangeError);
    });
  }
});

describe("floatToPcm16", () => {
  const cases: { name: string; sample: number; expected: number }[] = [
    { name: "full negative", sample: -1, expected: -32_768 },
    { name: "full positive", sample: 1, expected: 32_767 },
    { name: "zero", sample: 0, expected: 0 },
    { name: "half positive truncates down", sample: 0.5, expected: 16_383 },
    { name: "half negative is exact", sample: -0.5, expected: -16_384 },
    { name: "small negative truncates toward zero", sample: -0.00002, expected: 0 },
    { name: "small positive truncates toward zero", sample: 0.00006, expected: 1 },
    { name: "above 1 clamps", sample: 1.7, expected: 32_767 },
    { name: "below -1 clamps", sample: -3, expected: -32_768 },
    { name: "NaN is silence", sample: Number.NaN, expected: 0 },
  ];
  for (const { name, sample, expected } of cases) {
    it(`${name}: ${sample} -> ${expected}`, () => {
      const bytes = floatToPcm16(Float32Array.of(sample));
      expect(bytes.length).toBe(2);
      expect(new DataView(bytes.buffer).getInt16(0, true), name).toBe(expected);
    });
  }

  it("writes little-endian bytes in sample order", () => {
    // 0.5 -> 16,383 = 0x3fff; -1 -> -32,768 = 0x8000
    expect(Array.from(floatToPcm16(Float32Array.of(0.5, -1)))).toEqual([0xff, 0x3f, 0x00, 0x80]);
  });
});

describe("splitIntoChunks", () => {
  const cases: { name: string; length: number; max?: number; sizes: number[] }[] = [
    { name: "nothing", length: 0, sizes: [] },
    { name: "less than one chunk", length: 1_364, sizes: [1_364] },
    { name: "exactly one chunk", length: MAX_CHUNK_BYTES, sizes: [MAX_CHUNK_BYTES] },
    { name: "one byte over", length: MAX_CHUNK_BYTES + 2, sizes: [MAX_CHUNK_BYTES, 2] },
    { name: "three chunks", length: 2 * MAX_CHUNK_BYTES + 100, sizes: [MAX_CHUNK_BYTES, MAX_CHUNK_BYTES, 100] },
    { name: "a custom size", length: 7, max: 3, sizes: [3, 3, 1] },
  ];
  for (const { name, length, max, sizes } of cases) {
    it(name, () => {
      const bytes = Uint8Array.from({ length }, (_, i) => i % 251);
      const chunks = splitIntoChunks(bytes, max);
      expect(
        chunks.map((chunk) => chunk.length),
        name,
      ).toEqual(sizes);
      // Joined again, the chunks are the input, in order.
      const joined = new Uint8Array(length);
      let offset = 0;
      for (const chunk of chunks) {
        joined.set(chunk, offset);
        offset += chunk.length;
      }
      expect(joined).toEqual(bytes);
    });
  }

  it("refuses a chunk size that would never advance", () => {
    expect(() => splitIntoChunks(new Uint8Array(4), 0)).toThrow(RangeError);
  });
});

describe("bytesToBase64", () => {
  const lengths = [0, 1, 2, 3, 4, 1_364, 32_767, 32_768, 32_769, 100_000];
  for (const length of lengths) {
    it(`matches the standard alphabet for ${length} bytes`, () => {
      // All 256 byte values, so "+", "/" and padding all appear.
      const bytes = Uint8Array.from({ length }, (_, i) => (i * 7 + 3) % 256);
      expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
    });
  }
});

describe("encodeCaptureBuffer", () => {
  it("sends one 2,048-frame buffer at 48 kHz as a single chunk of 1,364 bytes", () => {
    const chunks = encodeCaptureBuffer(ramp(2_048), 48_000);
    expect(chunks).toHaveLength(1);
    const bytes = Buffer.from(chunks[0]!, "base64");
    expect(bytes.length).toBe(1_364);
    // The first output sample is the mean of the first three ramp values.
    const first = (0 + 1 / 2_048 + 2 / 2_048) / 3;
    expect(bytes.readInt16LE(0)).toBe(Math.trunc(Math.fround(first) * 32_767));
  });

  it("cuts a long 16 kHz buffer into chunks of at most 448 ms", () => {
    const chunks = encodeCaptureBuffer(new Float32Array(16_000).fill(-1), 16_000);
    const sizes = chunks.map((chunk) => Buffer.from(chunk, "base64").length);
    expect(sizes).toEqual([14_336, 14_336, 3_328]);
    expect(Buffer.from(chunks[2]!, "base64").readInt16LE(0)).toBe(-32_768);
  });
});
