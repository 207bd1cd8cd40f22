// Prints the invoice HTML to an A4 PDF with headless Chromium.

import { accessSync, constants, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));

// The stylesheet of the on-screen invoice (the editor's InvoiceSample), so the
// PDF looks like what the user filled in.
export const INVOICE_STYLESHEET = path.join(here, '..', '..', 'ui', 'src', 'views', 'artifact', 'invoiceSheet.css');

// Debian's Chromium first; the others are where other systems put it.
const CHROMIUM_CANDIDATES = ['/usr/bin/chromium', '/usr/bin/chromium-browser', '/usr/bin/google-chrome'];

// The browser is only a layout engine here: no GPU, no sandbox helper (which
// needs privileges a desktop session may lack), no background traffic.
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-default-apps',
  '--disable-extensions',
  '--disable-sync',
  '--no-first-run',
  '--mute-audio',
];

// Time for the browser to start and for one page to lay out and print; the
// core kills the renderer at 60 s, this reports a clearer reason before that.
const STEP_TIMEOUT_MS = 45_000;

// The page is one A4 sheet without margins: the invoice element brings its
// own padding. The policy keeps the HTML from loading anything at all.
const PAGE_RULES = `
@page { size: A4; margin: 0; }
html, body { margin: 0; padding: 0; background: #fff; }
`;
const CONTENT_POLICY = "default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src data:";

/** The Chromium to drive: $VELMORA_CHROMIUM_PATH, else the first one installed; null when none is. */
export function findChromium(env) {
  const configured = env.VELMORA_CHROMIUM_PATH?.trim();
  if (configured) return configured;
  for (const candidate of CHROMIUM_CANDIDATES) {
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  return null;
}

/** The complete page: the invoice element with the sheet's stylesheet. */
export function printDocument(invoiceHtml, stylesheet = readFileSync(INVOICE_STYLESHEET, 'utf8')) {
  return [
    '<!doctype html>',
    '<html lang="ja"><head><meta charset="utf-8"><title>請求書</title>',
    `<meta http-equiv="Content-Security-Policy" content="${CONTENT_POLICY}">`,
    `<style>${PAGE_RULES}\n${stylesheet}</style>`,
    '</head><body>',
    invoiceHtml,
    '</body></html>',
  ].join('\n');
}

/** Writes the invoice as an A4 PDF with backgrounds to outputPath. */
export async function renderPdf({ invoiceHtml, outputPath, executablePath }) {
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    args: CHROMIUM_ARGS,
    timeout: STEP_TIMEOUT_MS,
  });
  try {
    // The invoice is static markup: no scripts run and nothing is fetched.
    const context = await browser.newContext({ javaScriptEnabled: false, offline: true });
    await context.route('**/*', (route) => route.abort());
    const page = await context.newPage();
    page.setDefaultTimeout(STEP_TIMEOUT_MS);
    await page.setContent(printDocument(invoiceHtml), { waitUntil: 'load' });
    await page.emulateMedia({ media: 'print' });
    await page.pdf({
      path: outputPath,
      format: 'A4',
      printBackground: true,
      preferCSSPageSize: true,
      margin: { top: '0', right: '0', bottom: '0', left: '0' },
    });
  } finally {
    await browser.close();
  }
}
