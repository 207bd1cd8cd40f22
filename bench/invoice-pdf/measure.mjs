// Measures one invoice PDF save end to end (it measures; it is not a test):
// from the command reaching the core to the PDF on disk.
//
// Each run saves bench/invoice-pdf/invoice.html (the editor's print copy of a
// filled two-item invoice) and invoice.json (that invoice's record) with
// save_invoice_pdf_html:
//   command  through one running `<program> --stdio`, request line written to
//            answer line read, as the app's page waits for it; the PDF is
//            checked on disk after each answer;
//   renderer `node scripts/render-invoice-pdf.mjs` alone, input to exit: the
//            part of the command that is Chromium starting, laying out and
//            printing;
//   call     `<program> call save_invoice_pdf_html …`, process start included.
// Printed: each run and the median of each.
//
// Usage: node measure.mjs --binary <program> --project-dir <dir> [--runs 5]

import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

import { linkProjectFolders } from "../../test/e2e/webdriver.mjs";

const { values: options } = parseArgs({
  options: {
    binary: { type: "string" },
    "project-dir": { type: "string" },
    runs: { type: "string", default: "5" },
  },
});
if (!options.binary || !options["project-dir"]) throw new Error("--binary and --project-dir are required");
const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, "../..");
const binary = path.resolve(options.binary);
const projectDir = path.resolve(options["project-dir"]);
const runs = Number(options.runs);
if (projectDir !== repoRoot) linkProjectFolders(projectDir, repoRoot);

const invoiceHtml = readFileSync(path.join(here, "invoice.html"), "utf8");
// The invoice record the page sends beside its print copy; each run saves it
// under its own number.
const savePayload = JSON.parse(readFileSync(path.join(here, "invoice.json"), "utf8"));
const payload = (number) => ({
  savePayload: { ...savePayload, invoice: { ...savePayload.invoice, invoiceNumber: number } },
  invoiceHtml,
});

// The saved PDFs go to a scratch home's Downloads/velmora.
const home = mkdtempSync(path.join(os.tmpdir(), "velmora-invoice-bench-"));
const env = { ...process.env, HOME: home };

const ms = (value) => `${value.toFixed(0)} ms`;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

function checkPdf(file) {
  const head = readFileSync(file).subarray(0, 5).toString("latin1");
  if (head !== "%PDF-") throw new Error(`${file} is not a PDF`);
  return statSync(file).size;
}

function runToExit(program, args, input) {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const child = spawn(program, args, { cwd: projectDir, env, stdio: ["pipe", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (data) => (stdout += data));
    child.stderr.on("data", (data) => (stderr += data));
    child.on("error", reject);
    child.on("close", (status) => {
      const elapsed = performance.now() - started;
      if (status !== 0) reject(new Error(`${path.basename(program)} exited ${status}: ${stderr.slice(-500)}`));
      else resolve({ elapsed, stdout });
    });
    child.stdin.end(input ?? "");
  });
}

// One `--stdio` process for every command run.
const core = spawn(binary, ["--stdio"], { cwd: projectDir, env, stdio: ["pipe", "pipe", "inherit"] });
const answers = new Map();
readline.createInterface({ input: core.stdout }).on("line", (line) => {
  const message = JSON.parse(line);
  if (message.id !== undefined) answers.get(message.id)?.(message);
});
function command(id, args) {
  return new Promise((resolve) => {
    const started = performance.now();
    answers.set(id, (message) => resolve({ elapsed: performance.now() - started, message }));
    core.stdin.write(`${JSON.stringify({ id, cmd: "save_invoice_pdf_html", args })}\n`);
  });
}

const figures = { command: [], renderer: [], call: [] };
try {
  console.log(`measuring ${binary}, ${runs} runs (+1 warm-up)`);
  for (let run = 0; run <= runs; run++) {
    const number = `BENCH-${run}`;
    const { elapsed: commandMs, message } = await command(run + 1, { payload: payload(number) });
    if (!message.ok) throw new Error(`save_invoice_pdf_html failed: ${message.error}`);
    const size = checkPdf(message.value);

    const direct = path.join(home, `renderer-${run}.pdf`);
    const { elapsed: rendererMs } = await runToExit(
      process.execPath,
      [path.join(projectDir, "scripts", "render-invoice-pdf.mjs")],
      JSON.stringify({ invoiceHtml, outputPath: direct }),
    );
    checkPdf(direct);

    const { elapsed: callMs, stdout } = await runToExit(binary, [
      "call",
      "save_invoice_pdf_html",
      JSON.stringify({ payload: payload(`${number}-call`) }),
    ]);
    checkPdf(JSON.parse(stdout));

    const label = run === 0 ? "warm-up" : `run ${run}`;
    console.log(
      `${label}: command ${ms(commandMs)}  renderer ${ms(rendererMs)}  call ${ms(callMs)}  (PDF ${size} bytes)`,
    );
    if (run === 0) continue;
    figures.command.push(commandMs);
    figures.renderer.push(rendererMs);
    figures.call.push(callMs);
  }
  console.log(
    `median: command ${ms(median(figures.command))}  renderer ${ms(median(figures.renderer))}  call ${ms(median(figures.call))}`,
  );
  console.log(
    `core's share of the command: ${ms(median(figures.command) - median(figures.renderer))} (median difference)`,
  );
} finally {
  core.stdin.end();
  await new Promise((resolve) => core.on("close", resolve));
  rmSync(home, { recursive: true, force: true });
}
