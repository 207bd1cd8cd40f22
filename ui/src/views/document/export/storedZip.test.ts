import { describe, expect, it } from "vitest";
import { crc32 as zlibCrc32 } from "node:zlib";
import { buildStoredZip, crc32 } from "./storedZip";
import { hasProgram, readStoredZip, run, withTempFile } from "./exportTestSupport";

const encode = (text: string) => new TextEncoder().encode(text);

describe("crc32", () => {
  const cases: { input: string; expected: number }[] = [
    { input: "", expected: 0 },
    { input: "123456789", expected: 0xcbf43926 },
    { input: "The quick brown fox jumps over the lazy dog", expected: 0x414fa339 },
  ];
  for (const { input, expected } of cases) {
    it(`of ${JSON.stringify(input)} is ${expected.toString(16)}`, () => {
      expect(crc32(encode(input))).toBe(expected);
    });
  }

  it("agrees with zlib on every byte value", () => {
    const bytes = Uint8Array.from({ length: 4096 }, (_, i) => (i * 131 + (i >> 8)) & 0xff);
    expect(crc32(bytes)).toBe(zlibCrc32(bytes));
  });
});

describe("buildStoredZip", () => {
  it("writes the local header, directory record and end record byte for byte", () => {
    const zip = buildStoredZip([{ name: "a", data: encode("hi") }]);
    const value = crc32(encode("hi"));
    const crc = [value & 0xff, (value >>> 8) & 0xff, (value >>> 16) & 0xff, value >>> 24];
    // prettier-ignore
    const local = [
      0x50, 0x4b, 0x03, 0x04, // signature
      20, 0, 0x00, 0x08, 0, 0, // version needed, UTF-8 names flag, stored
      0, 0, 0, 0, // time and date
      ...crc, 2, 0, 0, 0, 2, 0, 0, 0, // CRC, compressed size, size
      1, 0, 0, 0, // name length, no extra field
    ];
    // prettier-ignore
    const central = [
      0x50, 0x4b, 0x01, 0x02, // signature
      20, 0, 20, 0, 0x00, 0x08, 0, 0, // made by, needed, flags, stored
      0, 0, 0, 0, // time and date
      ...crc, 2, 0, 0, 0, 2, 0, 0, 0, // CRC, compressed size, size
      1, 0, 0, 0, 0, 0, // name length, no extra field or comment
      0, 0, 0, 0, 0, 0, 0, 0, // disk, internal and external attributes
      0, 0, 0, 0, // local header offset
    ];
    // prettier-ignore
    const endRecord = [
      0x50, 0x4b, 0x05, 0x06, // signature
      0, 0, 0, 0, 1, 0, 1, 0, // disks, entry counts
      47, 0, 0, 0, 33, 0, 0, 0, // directory size and offset
      0, 0, // no comment
    ];
    expect([...zip]).toEqual([...local, 0x61, 0x68, 0x69, ...central, 0x61, ...endRecord]);
  });

  it("stores every entry in order with UTF-8 names, sizes and CRCs that a reader accepts", () => {
    const entries = [
      { name: "[Content_Types].xml", data: encode("<Types/>") },
      { name: "空/ファイル.txt", data: new Uint8Array() },
      { name: "data.bin", data: Uint8Array.from({ length: 70000 }, (_, i) => (i * 7) & 0xff) },
    ];
    const read = readStoredZip(buildStoredZip(entries));
    expect(read.map((e) => e.name)).toEqual(entries.map((e) => e.name));
    for (const [i, entry] of read.entries()) {
      expect(entry.method, entry.name).toBe(0);
      expect(entry.flags, entry.name).toBe(0x0800);
      expect(entry.crc, entry.name).toBe(entry.actualCrc);
      expect(Buffer.from(entry.data).equals(entries[i]!.data), entry.name).toBe(true);
    }
  });

  // Debian's unzip reads names recorded by an MS-DOS "version made by" as OEM
  // text whatever the UTF-8 flag says, so only ASCII names are compared here.
  it.skipIf(!hasProgram("unzip"))("opens in unzip, names and contents intact (skipped without unzip)", () => {
    const zip = buildStoredZip([
      { name: "readme.txt", data: encode("こんにちは\n") },
      { name: "empty/file.txt", data: new Uint8Array() },
    ]);
    withTempFile("archive.zip", zip, (path) => {
      const test = run("unzip", ["-t", path]);
      expect(test.stdout + test.stderr).toContain("No errors detected");
      expect(test.status).toBe(0);
      expect(run("unzip", ["-Z1", path]).stdout).toBe("readme.txt\nempty/file.txt\n");
      expect(run("unzip", ["-p", path, "readme.txt"]).stdout).toBe("こんにちは\n");
    });
  });
});
