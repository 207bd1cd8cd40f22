import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { extractTar } from '../src/database.js';

const folders = [];
after(async () => {
  for (const folder of folders) await rm(folder, { recursive: true, force: true });
});

async function scratch() {
  const folder = await mkdtemp(path.join(os.tmpdir(), 'velmora-template-'));
  folders.push(folder);
  return folder;
}

/** A ustar archive of [name, contents] (contents null: a folder), as the engine writes it. */
function tar(entries) {
  const blocks = [];
  for (const [name, contents] of entries) {
    const header = Buffer.alloc(512);
    header.write(name, 0, 'latin1');
    header.write('0000644\0', 100);
    const size = contents === null ? 0 : Buffer.byteLength(contents);
    header.write(`${size.toString(8).padStart(11, '0')}\0`, 124);
    header.write(contents === null ? '5' : '0', 156);
    header.write('ustar\0', 257);
    blocks.push(header);
    if (contents !== null) {
      const body = Buffer.alloc(Math.ceil(size / 512) * 512);
      body.write(contents);
      blocks.push(body);
    }
  }
  blocks.push(Buffer.alloc(1024));
  return Buffer.concat(blocks);
}

test('a snapshot is written into the data folder, files and folders', async () => {
  const folder = await scratch();
  const archive = path.join(folder, 'template.tar');
  const big = 'x'.repeat(1300);
  await writeFile(
    archive,
    tar([
      ['/PG_VERSION', '17\n'],
      ['/base', null],
      ['/base/1/112', big],
      ['/global/pg_control', 'c'],
    ]),
  );
  const dataDir = path.join(folder, 'data');
  await extractTar(archive, dataDir);
  assert.equal(await readFile(path.join(dataDir, 'PG_VERSION'), 'utf8'), '17\n');
  assert.equal(await readFile(path.join(dataDir, 'base/1/112'), 'utf8'), big);
  assert.equal(await readFile(path.join(dataDir, 'global/pg_control'), 'utf8'), 'c');
});

test('a snapshot that leaves its folder or holds no database is refused', async () => {
  const cases = [
    [
      'an entry above the folder',
      [
        ['/PG_VERSION', '17\n'],
        ['../outside', 'x'],
      ],
      /unexpected entry \.\.\/outside/,
    ],
    ['no PG_VERSION', [['/base/1/112', 'x']], /holds no database/],
  ];
  for (const [name, entries, error] of cases) {
    const folder = await scratch();
    const archive = path.join(folder, 'template.tar');
    await writeFile(archive, tar(entries));
    const dataDir = path.join(folder, 'data');
    await assert.rejects(extractTar(archive, dataDir), error, name);
    assert.equal(existsSync(path.join(folder, 'outside')), false, name);
    // Without PG_VERSION the next start builds the database again.
    assert.equal(existsSync(path.join(dataDir, 'PG_VERSION')), false, name);
  }
  assert.deepEqual(await readdir(path.join(folders.at(-1), 'data')), ['base']);
});
