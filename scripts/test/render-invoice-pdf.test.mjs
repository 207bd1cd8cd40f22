// The real invoice renderer: Debian's Chromium through playwright-core, read
// back with poppler (pdftotext, pdftoppm, pdfinfo).

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const SCRIPT = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'render-invoice-pdf.mjs');

// The shape of the editor's print copy: fields turned into spans and divs.
function printCopy({ extra = '' } = {}) {
  const field = (text, tag = 'span', more = '') =>
    `<${tag} class="invoice-field ${more} invoice-print-field">${text}</${tag}>`;
  return `<article id="invoiceDocument" class="invoice-sample invoice-paper-a4 exporting-pdf" aria-label="請求書"
    style="--invoice-paper-width: 210mm; --invoice-paper-height: 297mm;">
  <header class="invoice-header">
    <div><p class="invoice-eyebrow">INVOICE</p><h3 class="invoice-heading">請求書</h3></div>
    <dl class="invoice-meta" aria-label="請求書情報"><dt>請求書番号</dt><dd>${field('INV-2024-001')}</dd>
      <dt>発行日</dt><dd>${field('2024/01/31')}</dd></dl>
  </header>
  <section class="invoice-parties" aria-label="請求先と請求元">
    <div class="invoice-party"><h4 class="invoice-party__title">請求先</h4>${field('株式会社テスト商事')}
      ${field('東京都千代田区丸の内1-1\n丸の内ビル 3F', 'div', 'invoice-field--multiline')}</div>
    <div class="invoice-party"><h4 class="invoice-party__title">請求元</h4>${field('Velmora Design Studio')}</div>
  </section>
  <section class="invoice-amount" aria-label="請求金額"><p>下記の通りご請求申し上げます。</p>
    <div class="invoice-amount__box"><span class="invoice-amount__label">ご請求金額</span>
      <span class="invoice-amount__value">1,098 円</span></div></section>
  <section aria-label="請求明細"><table class="invoice-table"><thead><tr><th>品目</th><th>内容</th><th>数量</th><th>単価</th><th>金額</th></tr></thead>
    <tbody><tr><td>${field('ロゴ制作')}</td><td>${field('初稿と修正2回')}</td><td>${field('3', 'span', 'invoice-field--number')}</td>
      <td>${field('333', 'span', 'invoice-field--number')}</td><td class="invoice-line-amount">999</td></tr></tbody></table></section>
  ${extra}
</article>`;
}

function runRenderer(input, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [SCRIPT], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (data) => (stdout += data));
    child.stderr.on('data', (data) => (stderr += data));
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, stdout, stderr }));
    child.stdin.end(typeof input === 'string' ? input : JSON.stringify(input));
  });
}

// The share of pixels of the first page, rendered in grey at 24 dpi, that are
// not white.
function inkedShare(pdf) {
  const pgm = execFileSync('pdftoppm', ['-f', '1', '-l', '1', '-r', '24', '-gray', pdf]);
  // Binary PGM: "P5\n<width> <height>\n<max>\n" then one byte per pixel.
  const header = pgm.subarray(0, 40).toString('latin1').match(/^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  assert.ok(header, 'pdftoppm wrote a PGM image');
  const [, width, height] = header.map(Number);
  const pixels = pgm.subarray(header[0].length, header[0].length + width * height);
  let inked = 0;
  for (const value of pixels) if (value < 200) inked += 1;
  return inked / pixels.length;
}

describe('render-invoice-pdf.mjs', () => {
  let folder;
  before(() => {
    folder = mkdtempSync(path.join(os.tmpdir(), 'velmora-invoice-pdf-'));
  });
  after(() => rmSync(folder, { recursive: true, force: true }));

  test('prints the invoice on one A4 page whose text and ink read back', async () => {
    const outputPath = path.join(folder, 'INV-2024-001.pdf');
    const run = await runRenderer({ invoiceHtml: printCopy(), outputPath });
    assert.equal(run.status, 0, run.stderr);
    assert.equal(readFileSync(outputPath).subarray(0, 5).toString('latin1'), '%PDF-');

    const info = execFileSync('pdfinfo', [outputPath], { encoding: 'utf8' });
    assert.match(info, /^Pages:\s+1$/m);
    assert.match(info, /^Title:\s+請求書$/m);
    assert.match(info, /^Page size:.*\(A4\)$/m);

    const text = execFileSync('pdftotext', ['-layout', outputPath, '-'], { encoding: 'utf8' });
    for (const expected of [
      'INVOICE',
      '請求書',
      'INV-2024-001',
      '株式会社テスト商事',
      '丸の内ビル 3F',
      'Velmora Design Studio',
      'ロゴ制作',
      '999',
      '1,098 円',
    ]) {
      assert.ok(text.includes(expected), `the PDF text has ${expected}:\n${text}`);
    }
    const share = inkedShare(outputPath);
    assert.ok(share > 0.01 && share < 0.6, `first page has ink but is not solid: ${share}`);
  });

  test('fetches nothing the HTML points to', async () => {
    let requests = 0;
    const server = http.createServer((request, response) => {
      requests += 1;
      response.end('x');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const base = `http://127.0.0.1:${server.address().port}`;
    try {
      const extra = `<img src="${base}/image.png"><link rel="stylesheet" href="${base}/style.css">
        <style>@import url("${base}/import.css");</style><iframe src="${base}/frame"></iframe>`;
      const outputPath = path.join(folder, 'remote.pdf');
      const run = await runRenderer({ invoiceHtml: printCopy({ extra }), outputPath });
      assert.equal(run.status, 0, run.stderr);
      assert.ok(existsSync(outputPath));
      assert.equal(requests, 0);
    } finally {
      server.close();
    }
  });

  test('fails with a reason on standard error', async () => {
    const cases = [
      { name: 'input that is not JSON', input: '{"invoiceHtml":', status: 2, error: /^invalid renderer input: not JSON/ },
      {
        name: 'a relative output path',
        input: { invoiceHtml: printCopy(), outputPath: 'invoice.pdf' },
        status: 2,
        error: /^invalid renderer input: outputPath must be an absolute path\n$/,
      },
      {
        name: 'no HTML',
        input: { invoiceHtml: ' ', outputPath: path.join(folder, 'blank.pdf') },
        status: 2,
        error: /^invalid renderer input: invoiceHtml must be a non-empty string\n$/,
      },
      {
        name: 'a browser that does not start',
        input: { invoiceHtml: printCopy(), outputPath: path.join(folder, 'nobrowser.pdf') },
        env: { VELMORA_CHROMIUM_PATH: path.join(folder, 'no-chromium') },
        status: 1,
        error: /^could not render the invoice PDF: /,
      },
      {
        name: 'an output path that is a folder',
        input: { invoiceHtml: printCopy(), outputPath: folder },
        status: 1,
        error: /^could not render the invoice PDF: .*EISDIR/s,
      },
    ];
    for (const c of cases) {
      const run = await runRenderer(c.input, c.env);
      assert.equal(run.status, c.status, `${c.name}: ${run.stderr}`);
      assert.match(run.stderr, c.error, c.name);
      if (typeof c.input === 'object' && c.input.outputPath !== folder) {
        assert.equal(existsSync(c.input.outputPath), false, c.name);
      }
    }
  });
});
