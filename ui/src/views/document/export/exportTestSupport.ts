// Test helpers for the export writers: an independent reader of stored ZIP
// archives and access to the outside programs that open the files for real.

import { spawnSync, type SpawnSyncReturns } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { crc32 as zlibCrc32 } from "node:zlib";

export interface ReadZipEntry {
  name: string;
  data: Uint8Array;
  /** The CRC-32 recorded in the central directory. */
  crc: number;
  /** The CRC-32 of the data, computed by zlib. */
  actualCrc: number;
  method: number;
  flags: number;
}

/**
 * Reads an archive through its end record and central directory, checking
 * that every local header agrees with its directory record; throws on any
 * disagreement.
 */
export function readStoredZip(bytes: Uint8Array): ReadZipEntry[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const end = bytes.length - 22;
  const fail = (what: string) => {
    throw new Error(`bad ZIP: ${what}`);
  };
  if (view.getUint32(end, true) !== 0x06054b50) fail("no end record at the end");
  const count = view.getUint16(end + 10, true);
  const directorySize = view.getUint32(end + 12, true);
  const directoryOffset = view.getUint32(end + 16, true);
  if (view.getUint16(end + 8, true) !== count) fail("entry counts differ");
  if (directoryOffset + directorySize !== end) fail("directory does not end at the end record");

  const decoder = new TextDecoder("utf-8", { fatal: true });
  const entries: ReadZipEntry[] = [];
  let at = directoryOffset;
  let expectedLocal = 0;
  for (let i = 0; i < count; i++) {
    if (view.getUint32(at, true) !== 0x02014b50) fail(`directory record ${i} signature`);
    const flags = view.getUint16(at + 8, true);
    const method = view.getUint16(at + 10, true);
    const crc = view.getUint32(at + 16, true);
    const compressed = view.getUint32(at + 20, true);
    const size = view.getUint32(at + 24, true);
    const nameLength = view.getUint16(at + 28, true);
    const extraAndComment = view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
    const localOffset = view.getUint32(at + 42, true);
    const name = decoder.decode(bytes.subarray(at + 46, at + 46 + nameLength));
    at += 46 + nameLength + extraAndComment;

    if (localOffset !== expectedLocal) fail(`${name}: local header not where the previous entry ended`);
    if (view.getUint32(localOffset, true) !== 0x04034b50) fail(`${name}: local header signature`);
    if (view.getUint16(localOffset + 6, true) !== flags) fail(`${name}: flags differ`);
    if (view.getUint16(localOffset + 8, true) !== method) fail(`${name}: method differs`);
    if (view.getUint32(localOffset + 14, true) !== crc) fail(`${name}: CRCs differ`);
    if (view.getUint32(localOffset + 18, true) !== compressed) fail(`${name}: compressed sizes differ`);
    if (view.getUint32(localOffset + 22, true) !== size) fail(`${name}: sizes differ`);
    const localNameLength = view.getUint16(localOffset + 26, true);
    const localExtra = view.getUint16(localOffset + 28, true);
    const dataStart = localOffset + 30 + localNameLength + localExtra;
    if (decoder.decode(bytes.subarray(localOffset + 30, localOffset + 30 + localNameLength)) !== name) {
      fail(`${name}: names differ`);
    }
    const data = bytes.subarray(dataStart, dataStart + compressed);
    expectedLocal = dataStart + compressed;
    entries.push({ name, data, crc, actualCrc: zlibCrc32(data), method, flags });
  }
  if (at !== end) fail("directory size does not match its records");
  if (expectedLocal !== directoryOffset) fail("directory does not follow the last entry");
  return entries;
}

/** True when the program is on PATH. */
export function hasProgram(name: string): boolean {
  return spawnSync("sh", ["-c", `command -v ${name}`]).status === 0;
}

/** Writes the bytes to a file in a fresh temporary folder, runs the callback with its path and removes the folder. */
export function withTempFile<T>(fileName: string, bytes: Uint8Array, use: (path: string, folder: string) => T): T {
  const folder = mkdtempSync(join(tmpdir(), "velmora-export-"));
  try {
    const path = join(folder, fileName);
    writeFileSync(path, bytes);
    return use(path, folder);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

/** Runs the program and returns its exit status and output as text. */
export function run(program: string, args: string[]): SpawnSyncReturns<string> {
  return spawnSync(program, args, { encoding: "utf8" });
}
