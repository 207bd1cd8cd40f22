// A ZIP archive writer that stores its entries uncompressed: all a Word file
// needs, without a compression library.

/** One file of the archive: its name inside the archive and its bytes. */
export interface ZipEntry {
  name: string;
  data: Uint8Array;
}

const LOCAL_HEADER_SIGNATURE = 0x04034b50;
const CENTRAL_HEADER_SIGNATURE = 0x02014b50;
const END_RECORD_SIGNATURE = 0x06054b50;
const LOCAL_HEADER_SIZE = 30;
const CENTRAL_HEADER_SIZE = 46;
const END_RECORD_SIZE = 22;
const VERSION = 20;
const UTF8_NAMES_FLAG = 0x0800;
const METHOD_STORED = 0;
// Without the ZIP64 extension sizes and offsets are 32-bit and counts 16-bit.
const MAX_UINT32 = 0xffffffff;
const MAX_ENTRIES = 0xffff;

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

/** The standard CRC-32 (reflected, polynomial 0xEDB88320) of the bytes. */
export function crc32(data: Uint8Array): number {
  let crc = 0xffffffff;
  for (const byte of data) crc = CRC_TABLE[(crc ^ byte) & 0xff]! ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

/** Returns the archive holding the entries in the given order, each stored as is. Throws when it would exceed ZIP's 32-bit limits. */
export function buildStoredZip(entries: readonly ZipEntry[]): Uint8Array {
  if (entries.length > MAX_ENTRIES) throw new Error("ZIPのエントリが多すぎます");
  const encoder = new TextEncoder();
  const prepared = entries.map((entry) => ({
    name: encoder.encode(entry.name),
    data: entry.data,
    crc: crc32(entry.data),
  }));
  const localSize = prepared.reduce((sum, e) => sum + LOCAL_HEADER_SIZE + e.name.length + e.data.length, 0);
  const directorySize = prepared.reduce((sum, e) => sum + CENTRAL_HEADER_SIZE + e.name.length, 0);
  if (localSize > MAX_UINT32 || directorySize > MAX_UINT32) throw new Error("ZIPの大きさが上限を超えています");

  const out = new Uint8Array(localSize + directorySize + END_RECORD_SIZE);
  const view = new DataView(out.buffer);
  let at = 0;
  const u16 = (value: number) => {
    view.setUint16(at, value, true);
    at += 2;
  };
  const u32 = (value: number) => {
    view.setUint32(at, value, true);
    at += 4;
  };
  const bytes = (value: Uint8Array) => {
    out.set(value, at);
    at += value.length;
  };

  const offsets: number[] = [];
  for (const entry of prepared) {
    offsets.push(at);
    u32(LOCAL_HEADER_SIGNATURE);
    u16(VERSION);
    u16(UTF8_NAMES_FLAG);
    u16(METHOD_STORED);
    u16(0); // time
    u16(0); // date
    u32(entry.crc);
    u32(entry.data.length); // compressed size
    u32(entry.data.length);
    u16(entry.name.length);
    u16(0); // extra field length
    bytes(entry.name);
    bytes(entry.data);
  }

  const directoryOffset = at;
  prepared.forEach((entry, index) => {
    u32(CENTRAL_HEADER_SIGNATURE);
    u16(VERSION); // made by
    u16(VERSION); // needed
    u16(UTF8_NAMES_FLAG);
    u16(METHOD_STORED);
    u16(0); // time
    u16(0); // date
    u32(entry.crc);
    u32(entry.data.length);
    u32(entry.data.length);
    u16(entry.name.length);
    u16(0); // extra field length
    u16(0); // comment length
    u16(0); // disk number
    u16(0); // internal attributes
    u32(0); // external attributes
    u32(offsets[index]!);
    bytes(entry.name);
  });

  u32(END_RECORD_SIGNATURE);
  u16(0); // this disk
  u16(0); // disk with the directory
  u16(prepared.length);
  u16(prepared.length);
  u32(directorySize);
  u32(directoryOffset);
  u16(0); // comment length
  return out;
}
