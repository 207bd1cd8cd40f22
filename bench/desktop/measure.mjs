// Measures the desktop app against a bare web view (bare_web_view.c), in one
// run with the two started alternately so that the machine's noise falls on
// both (it measures; it is not a test):
//  - start-up: the marks both programs print with VELMORA_STARTUP_TRACE, from
//    the moment the benchmark starts the process to its first command (the
//    page's first bridge message), with the app's phases between;
//  - memory of the whole process tree (the program and its WebKit processes)
//    8 s after start, as RSS and as PSS (shared pages split);
//  - the page -> core -> page round trip of an inline command, median and p99
//    over 2,000 sequential calls timed in the page with performance.now()
//    (through WebKitWebDriver, so in separate runs of the app), beside the
//    bare view's own message-and-reply timed by the same page loop;
//  - the local backend's resident memory once it is idle after start.
//
// Usage (inside an X display and D-Bus session; measure.sh provides them):
//   node measure.mjs --binary <program> --bare <bare_web_view> [--runs 5]
//     [--calls 2000] [--backend <backend/local/src/main.js>] [--compositing on|off]
//     [--painting cpu|gpu]

import { spawn } from "node:child_process";
import { readFileSync, readdirSync, mkdtempSync, rmSync } from "node:fs";
import { Writable } from "node:stream";
import os from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";

import { WebDriver, freePort, processesOf, sleep, waitFor } from "../../test/e2e/webdriver.mjs";

const { values: options } = parseArgs({
  options: {
    binary: { type: "string" },
    bare: { type: "string" },
    backend: { type: "string" },
    runs: { type: "string", default: "5" },
    calls: { type: "string", default: "2000" },
    compositing: { type: "string", default: "default" },
    painting: { type: "string", default: "default" },
  },
});
if (!options.binary || !options.bare) throw new Error("--binary and --bare are required");
const binary = path.resolve(options.binary);
const bare = path.resolve(options.bare);
const runs = Number(options.runs);
const calls = Number(options.calls);
const memoryDelayMs = 8_000;
// WebKitGTK's switches for accelerated compositing, for both programs; "default"
// leaves the app to its own choice (on where there is a GPU) and the bare view
// to WebKit's.
const compositingEnv =
  options.compositing === "off"
    ? { WEBKIT_DISABLE_COMPOSITING_MODE: "1" }
    : options.compositing === "on"
      ? { WEBKIT_FORCE_COMPOSITING_MODE: "1" }
      : {};
// Where WebKit paints the page (Skia on the CPU or through GL), for both
// programs; "default" leaves the app to its own choice and the bare view to WebKit's.
const paintingEnv =
  options.painting === "cpu"
    ? { WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1" }
    : options.painting === "gpu"
      ? { WEBKIT_SKIA_ENABLE_CPU_RENDERING: "0" }
      : {};
const renderingEnv = { ...compositingEnv, ...paintingEnv };

function childrenOf(pid) {
  const children = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (parent === pid) children.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return children;
}

function processTree(pid) {
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) tree.push(...childrenOf(tree[i]));
  return tree;
}

// Resident and proportional set sizes, summed over the tree, and each
// process's name with its PSS.
function treeMemory(pid) {
  let rss = 0;
  let pss = 0;
  const names = [];
  for (const member of processTree(pid)) {
    try {
      const rollup = readFileSync(`/proc/${member}/smaps_rollup`, "utf8");
      const memberPss = Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)[1]);
      pss += memberPss;
      names.push(`${readFileSync(`/proc/${member}/comm`, "utf8").trim()} ${(memberPss / 1024).toFixed(0)} MB`);
    } catch {
      // gone meanwhile
    }
  }
  return { rssMb: rss / 1024, pssMb: pss / 1024, processes: names };
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const ms = (value) => (value === null || value === undefined ? "n/a" : `${value.toFixed(value < 10 ? 3 : 0)} ms`);

// Page timers tick in whole milliseconds (WebKit coarsens performance.now()
// for pages that are not cross-origin isolated), too coarse to time one call.
// So calls are timed in batches of twenty: the median and p99 are over the
// per-call time of each batch, and the mean is over all calls. The same page
// loop times the app's bridge and the bare view's reply, so the two figures
// differ only in what answers. Both pages are left to settle after loading
// (the app's workspace renders and opens its microphone meanwhile), and both
// loops begin with untimed calls that warm the page's code, so the figures
// time the bridge on a quiet page, not start-up work.
const batch = 20;
const settleMs = 2_000;
const warmUpCalls = 200;
const timeCallsSource = `async function timeCalls(call, count, batch) {
  for (let i = 0; i < ${warmUpCalls}; i++) {
    try { await call(); } catch {}
  }
  const perCall = [];
  const first = performance.now();
  for (let i = 0; i < count; i += batch) {
    const start = performance.now();
    for (let j = 0; j < batch; j++) {
      try { await call(); } catch {}
    }
    perCall.push((performance.now() - start) / batch);
  }
  const mean = (performance.now() - first) / count;
  perCall.sort((a, b) => a - b);
  return { perCall, mean };
}`;

async function roundTrips(driver, command, args) {
  return driver.executeAsync(
    `${timeCallsSource}
     const [command, args, count, batch, done] = arguments;
     const shell = window.__VELMORA_SHELL__;
     timeCalls(() => shell.invoke(command, args), count, batch).then(done);`,
    [command, args, calls, batch],
  );
}

// The bare view's reply to a script message: the platform's own round trip,
// the floor under the app's.
async function bareRoundTrips() {
  const script = `${timeCallsSource}
    setTimeout(() =>
      timeCalls(() => window.webkit.messageHandlers.bare.postMessage("call"), ${calls}, ${batch}).then((result) =>
        window.webkit.messageHandlers.bare.postMessage("result " + JSON.stringify(result))), ${settleMs});`;
  const child = spawn(bare, [], {
    env: { ...process.env, ...renderingEnv, VELMORA_BENCH_SCRIPT: script },
    stdio: ["ignore", "pipe", "inherit"],
  });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk.toString()));
  try {
    await waitFor(() => output.includes("\n"), 60_000, "the bare view's round trips");
    return JSON.parse(output.slice(0, output.indexOf("\n")));
  } finally {
    await stopTree(child);
  }
}

const nowUs = () => Number(process.hrtime.bigint() / 1000n); // CLOCK_MONOTONIC, like the marks

function exited(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve();
    else child.once("exit", () => resolve());
  });
}

// Ends a program and every process below it, and waits until all are gone.
async function stopTree(child) {
  const members = processTree(child.pid);
  for (const member of members.reverse()) {
    try {
      process.kill(member, "SIGTERM");
    } catch {
      // gone already
    }
  }
  const stopped = await Promise.race([exited(child).then(() => true), sleep(5000).then(() => false)]);
  if (!stopped) child.kill("SIGKILL");
  await exited(child);
  await waitFor(() => members.every((member) => !isAlive(member)), 10_000, "the program's processes to end").catch(
    () => members.forEach((member) => isAlive(member) && process.kill(member, "SIGKILL")),
  );
}

function isAlive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

// Starts one program, collects its start-up marks (microseconds after the
// benchmark started it) until its first command, and its memory 8 s after start.
async function startOnce(program, args) {
  const marks = {};
  const startedUs = nowUs();
  const child = spawn(program, args, {
    env: { ...process.env, ...renderingEnv, VELMORA_STARTUP_TRACE: "1" },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let pending = "";
  child.stderr.on("data", (chunk) => {
    pending += chunk.toString();
    let newline;
    while ((newline = pending.indexOf("\n")) >= 0) {
      const line = pending.slice(0, newline);
      pending = pending.slice(newline + 1);
      const mark = /^velmora-startup (\d+) (\S+)$/.exec(line);
      if (mark && !(mark[2] in marks)) marks[mark[2]] = (Number(mark[1]) - startedUs) / 1000;
    }
  });
  try {
    await waitFor(() => "first-command" in marks, 30_000, `the first command of ${path.basename(program)}`).catch(
      () => {},
    );
    await sleep(Math.max(0, memoryDelayMs - (nowUs() - startedUs) / 1000));
    return { marks, ...treeMemory(child.pid) };
  } finally {
    await stopTree(child);
  }
}

const silent = new Writable({ write: (_chunk, _encoding, callback) => callback() });

// ---- start-up and memory, the app and the bare web view alternately ----
const appRuns = [];
const bareRuns = [];
for (let run = 1; run <= runs; run++) {
  const order = run % 2 === 1 ? ["app", "bare"] : ["bare", "app"];
  for (const which of order) {
    const result = which === "app" ? await startOnce(binary, []) : await startOnce(bare, []);
    (which === "app" ? appRuns : bareRuns).push(result);
    console.log(
      `run ${run} ${which === "app" ? "app " : "bare"}: first command ${ms(result.marks["first-command"])}; ` +
        `memory at 8 s: RSS ${result.rssMb.toFixed(0)} MB, PSS ${result.pssMb.toFixed(0)} MB in ` +
        `${result.processes.length} processes (${result.processes.join(", ")})`,
    );
    await sleep(500);
  }
}

// ---- the round trip, through WebDriver ----
// Each run times the app's inline command and unknown command, then, with the
// app ended, the bare view's own reply: the same page loop on a quiet machine.
const tripFigures = ({ perCall, mean }) => ({
  median: percentile(perCall, 50),
  p99: percentile(perCall, 99),
  mean,
});
const describeTrip = (figures) =>
  `median ${ms(figures.median)}, p99 ${ms(figures.p99)}, mean ${ms(figures.mean)}`;
const tripRuns = [];
for (let run = 1; run <= Math.min(runs, 3); run++) {
  const driver = await WebDriver.start(silent);
  const result = {};
  try {
    await driver.newSession(binary, ["--automation"]);
    await waitFor(() => processesOf(binary).length > 0, 10_000, "the app process");
    await waitFor(
      () => driver.execute(`return performance.getEntriesByName("velmora:first-invoke").length > 0`),
      20_000,
      "the page's first command call",
    ).catch(() => {});
    await sleep(settleMs);
    // The heaviest part of the inline command is its log append; an unknown
    // command is the bridge and dispatcher alone.
    result.logged = tripFigures(await roundTrips(driver, "log_voice_event", { text: "bench round trip" }));
    result.bridge = tripFigures(await roundTrips(driver, "no_such_command", {}));
  } finally {
    await driver.close();
  }
  await sleep(1000);
  result.bare = tripFigures(await bareRoundTrips());
  tripRuns.push(result);
  console.log(
    `round trip run ${run}: log_voice_event ${describeTrip(result.logged)}; ` +
      `unknown command ${describeTrip(result.bridge)}; bare view ${describeTrip(result.bare)}`,
  );
  await sleep(1000);
}

// ---- the local backend at idle ----
// Measured on its first start (a new database) and on a later start on the
// same data folder, as the user's every start after the first.
const backendMemory = {};
if (options.backend) {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), "velmora-bench-backend-"));
  try {
    for (const start of ["first start", "restart"]) {
      const port = await freePort();
      const child = spawn(process.execPath, [path.resolve(options.backend), "--port", String(port), "--data-dir", dataDir], {
        stdio: ["ignore", "ignore", "inherit"],
      });
      try {
        await waitFor(
          () =>
            fetch(`http://127.0.0.1:${port}/auth/v1/health`)
              .then(() => true)
              .catch(() => false),
          120_000,
          "the local backend to answer",
        );
        await sleep(memoryDelayMs); // idle
        backendMemory[start] = treeMemory(child.pid);
        console.log(
          `local backend at idle after its ${start}: RSS ${backendMemory[start].rssMb.toFixed(0)} MB, ` +
            `PSS ${backendMemory[start].pssMb.toFixed(0)} MB`,
        );
      } finally {
        await stopTree(child);
      }
    }
  } finally {
    rmSync(dataDir, { recursive: true, force: true });
  }
}

// ---- summary ----
const medianOf = (list, pick) => {
  const values = list.map(pick).filter((v) => v !== null && v !== undefined && !Number.isNaN(v));
  return values.length ? median(values) : null;
};
const ratio = (app, base) => (app === null || base === null || base === 0 ? "n/a" : `${(app / base).toFixed(2)}×`);

console.log(
  `\nmedian of ${runs} runs each, alternating (compositing: ${options.compositing}, painting: ${options.painting}); ` +
    `times from the benchmark starting the process:`,
);
const phases = [
  "main",
  "registering",
  "gtk-started",
  "web-context",
  "registered",
  "setup",
  "tray-created",
  "window-created",
  "window-shown",
  "setup-done",
  "page-committed",
  "first-command",
  "page-loaded",
];
for (const phase of phases) {
  const app = medianOf(appRuns, (r) => r.marks[phase]);
  const base = medianOf(bareRuns, (r) => r.marks[phase]);
  if (app === null && base === null) continue;
  console.log(`  ${phase.padEnd(15)} app ${ms(app).padStart(9)}   bare ${ms(base).padStart(9)}`);
}
const appFirst = medianOf(appRuns, (r) => r.marks["first-command"]);
const bareFirst = medianOf(bareRuns, (r) => r.marks["first-command"]);
const appPss = medianOf(appRuns, (r) => r.pssMb);
const barePss = medianOf(bareRuns, (r) => r.pssMb);
const appRss = medianOf(appRuns, (r) => r.rssMb);
const bareRss = medianOf(bareRuns, (r) => r.rssMb);
console.log("\nfigures:");
console.log(
  `  start -> first command:          app ${ms(appFirst)}, bare ${ms(bareFirst)}, ${ratio(appFirst, bareFirst)} (goal ≤ 1.2×)`,
);
console.log(
  `  PSS 8 s after start:             app ${appPss?.toFixed(0)} MB, bare ${barePss?.toFixed(0)} MB, ` +
    `${ratio(appPss, barePss)} (goal ≤ 1.1×); RSS app ${appRss?.toFixed(0)} MB, bare ${bareRss?.toFixed(0)} MB`,
);
const backendRss = (start) => (backendMemory[start] ? `${backendMemory[start].rssMb.toFixed(0)} MB` : "not measured");
console.log(
  `  local backend RSS at idle:       ${backendRss("restart")} (goal ≤ 150 MB); ` +
    `after its first start (a new database): ${backendRss("first start")}`,
);
// The median over the runs of each figure of one kind of call.
const tripSummary = (kind) =>
  Object.fromEntries(["median", "p99", "mean"].map((key) => [key, medianOf(tripRuns, (r) => r[kind][key])]));
const logged = tripSummary("logged");
const bareTrip = tripSummary("bare");
console.log(
  `  inline round trip (log_voice_event): ${describeTrip(logged)} (goal median ≤ 0.2 ms, p99 ≤ 0.5 ms)`,
);
console.log(
  `  bare view round trip (the platform's own): ${describeTrip(bareTrip)}; ` +
    `app/bare median ${ratio(logged.median, bareTrip.median)}, p99 ${ratio(logged.p99, bareTrip.p99)}`,
);
console.log(`  bridge round trip (unknown command): ${describeTrip(tripSummary("bridge"))}`);
