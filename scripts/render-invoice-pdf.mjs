#!/usr/bin/env node
// The invoice PDF renderer of Velmora Voice. The core starts it with `node` in
// the project directory for `save_invoice_pdf_html`.
//
// stdin: one JSON object, then end of input:
//   {"invoiceHtml":"<article id=\"invoiceDocument\" …>…</article>","outputPath":"/abs/path.pdf"}
// The HTML is the invoice element the editor built for printing. It is laid
// out with the invoice sheet's own stylesheet on an A4 page by Debian's
// Chromium, headless, and printed with backgrounds to outputPath.
// Exit status 0 when the PDF is written; otherwise non-zero with the reason on
// stderr (2: unusable input, 1: the browser failed).

import { readFileSync } from 'node:fs';

import { findChromium, renderPdf } from './invoice/render.mjs';
import { readRendererInput } from './invoice/input.mjs';

function fail(status, message) {
  process.stderr.write(`${message}\n`);
  process.exitCode = status;
}

async function main() {
  let input;
  try {
    input = readRendererInput(readFileSync(0, 'utf8'));
  } catch (error) {
    fail(2, `invalid renderer input: ${error.message}`);
    return;
  }
  const chromium = findChromium(process.env);
  if (!chromium) {
    fail(1, 'Chromium was not found: install Debian\'s chromium package (tools/install-deps.sh) or set VELMORA_CHROMIUM_PATH');
    return;
  }
  try {
    await renderPdf({ ...input, executablePath: chromium });
  } catch (error) {
    fail(1, `could not render the invoice PDF: ${error?.message ?? error}`);
  }
}

await main();
