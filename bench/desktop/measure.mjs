// Measures the desktop app over several runs (it measures; it is not a test):
//  - time from process start to the page's first command call (the bridge's
//    "velmora:first-invoke" performance mark) and to the page's load event;
//  - resident memory of the whole process tree (the app and its WebKit
//    processes) 10 s after start, as RSS and as PSS (shared pages split);
//  - the page -> core -> page round trip of an inline command, median and p99
//    over 2,000 sequential calls timed in the page with performance.now().
//
// Usage (inside an X display and D-Bus session; measure.sh provides them):
//   node measure.mjs --binary <program> [--runs 3] [--calls 2000]

import { readFileSync, readdirSync } from "node:fs";
import { Writable } from "node:stream";
import path from "node:path";
import { parseArgs } from "node:util";

import { WebDriver, processesOf, sleep, waitFor } from "../../test/e2e/webdriver.mjs";

const { values: options } = parseArgs({
  options: {
    binary: { type: "string" },
    runs: { type: "string", default: "3" },
    calls: { type: "string", default: "2000" },
  },
});
if (!options.binary) throw new Error("--binary is required");
const binary = path.resolve(options.binary);
const runs = Number(options.runs);
const calls = Number(options.calls);
const memoryDelayMs = 10_000;

const ticksPerSecond = 100; // USER_HZ on Linux

// A process's start as a wall-clock time (ms since the epoch), from its start
// in clock ticks since boot and the current uptime.
function processStartEpochMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const startTicks = Number(fields[19]);
  const uptimeSeconds = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return Date.now() - (uptimeSeconds - startTicks / ticksPerSecond) * 1000;
}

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

// Resident and proportional set sizes in kB, summed over the tree.
function treeMemory(pid) {
  let rss = 0;
  let pss = 0;
  const names = [];
  for (const member of processTree(pid)) {
    try {
      const rollup = readFileSync(`/proc/${member}/smaps_rollup`, "utf8");
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)[1]);
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
      names.push(readFileSync(`/proc/${member}/comm`, "utf8").trim());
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
// So calls are timed in batches of ten: the median and p99 are over the
// per-call time of each batch, and the mean is over all calls.
const batch = 10;
async function roundTrips(driver, command, args) {
  return driver.executeAsync(
    `const [command, args, count, batch, done] = arguments;
     const shell = window.__VELMORA_SHELL__;
     const perCall = [];
     (async () => {
       const first = performance.now();
       for (let i = 0; i < count; i += batch) {
         const start = performance.now();
         for (let j = 0; j < batch; j++) {
           try { await shell.invoke(command, args); } catch {}
         }
         perCall.push((performance.now() - start) / batch);
       }
       const mean = (performance.now() - first) / count;
       perCall.sort((a, b) => a - b);
       done({ perCall, mean });
     })();`,
    [command, args, calls, batch],
  );
}

const silent = new Writable({ write: (_chunk, _encoding, callback) => callback() });
const results = [];
for (let run = 1; run <= runs; run++) {
  const driver = await WebDriver.start(silent);
  try {
    await driver.newSession(binary, ["--automation"]);
    const [pid] = await waitFor(() => processesOf(binary), 10_000, "the app process");
    const startedAt = processStartEpochMs(pid);

    // The page calls the core once its views have started, after the load
    // event that ends the session's start; wait for that first call.
    const readTimings = () =>
      driver.execute(`
        const first = performance.getEntriesByName("velmora:first-invoke")[0];
        const navigation = performance.getEntriesByType("navigation")[0];
        return {
          origin: performance.timeOrigin,
          firstInvoke: first ? first.startTime : null,
          loaded: navigation ? navigation.loadEventEnd : null,
        };`);
    let page = await readTimings();
    try {
      page = await waitFor(
        async () => {
          const timings = await readTimings();
          return timings.firstInvoke === null ? null : timings;
        },
        memoryDelayMs,
        "the page's first command call",
      );
    } catch {
      // the page made no call at start
    }
    const firstCallMs = page.firstInvoke === null ? null : page.origin + page.firstInvoke - startedAt;
    const loadedMs = page.loaded === null ? null : page.origin + page.loaded - startedAt;

    await sleep(Math.max(0, startedAt + memoryDelayMs - Date.now()));
    const memory = treeMemory(pid);

    // The heaviest part of the inline command is its log append; an unknown
    // command is the bridge and dispatcher alone.
    const logged = await roundTrips(driver, "log_voice_event", { text: "bench round trip" });
    const bridgeOnly = await roundTrips(driver, "no_such_command", {});

    const result = {
      firstCallMs,
      loadedMs,
      ...memory,
      medianMs: percentile(logged.perCall, 50),
      p99Ms: percentile(logged.perCall, 99),
      meanMs: logged.mean,
      bridgeMedianMs: percentile(bridgeOnly.perCall, 50),
      bridgeP99Ms: percentile(bridgeOnly.perCall, 99),
      bridgeMeanMs: bridgeOnly.mean,
    };
    results.push(result);
    console.log(
      `run ${run}: first call ${ms(firstCallMs)} (page loaded ${ms(loadedMs)}); ` +
        `memory at 10 s: RSS ${memory.rssMb.toFixed(0)} MB, PSS ${memory.pssMb.toFixed(0)} MB ` +
        `in ${memory.processes.length} processes (${memory.processes.join(", ")}); ` +
        `log_voice_event round trip median ${ms(result.medianMs)}, p99 ${ms(result.p99Ms)}, ` +
        `mean ${ms(result.meanMs)}; unknown command median ${ms(result.bridgeMedianMs)}, ` +
        `p99 ${ms(result.bridgeP99Ms)}, mean ${ms(result.bridgeMeanMs)}`,
    );
  } finally {
    await driver.close();
  }
  await sleep(1000);
}

const summary = (key) => {
  const values = results.map((r) => r[key]).filter((v) => v !== null && v !== undefined);
  return values.length ? median(values) : null;
};
console.log(`\nmedian of ${results.length} runs (${calls} calls each):`);
console.log(
  `  process start -> page's first command call: ${ms(summary("firstCallMs"))}` +
    (summary("firstCallMs") === null ? " (the page made no command call at start)" : ""),
);
console.log(`  process start -> page load event: ${ms(summary("loadedMs"))}`);
console.log(
  `  process tree memory 10 s after start: RSS ${summary("rssMb").toFixed(0)} MB, PSS ${summary("pssMb").toFixed(0)} MB`,
);
console.log(
  `  inline command round trip (log_voice_event): median ${ms(summary("medianMs"))}, ` +
    `p99 ${ms(summary("p99Ms"))}, mean ${ms(summary("meanMs"))}`,
);
console.log(
  `  bridge round trip (unknown command): median ${ms(summary("bridgeMedianMs"))}, ` +
    `p99 ${ms(summary("bridgeP99Ms"))}, mean ${ms(summary("bridgeMeanMs"))}`,
);
