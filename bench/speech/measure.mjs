// Measures the speech path (it measures; it is not a test): the fixture is
// replayed at real-time pace, one 3,200-byte (100 ms) chunk every 100 ms,
// through the core (`--stdio`: start_speech_stream, send_speech_audio_chunk,
// stop_speech_stream) and its speech worker, which posts each utterance to a
// fake OpenAI-compatible transcription server run here on 127.0.0.1.
//
// The replayed stream is the fixture's speech `--utterances` times, each
// followed by a second of silence, so that the worker's voice gate ends every
// utterance at its pause. For each utterance it prints:
//  - end of speech -> final transcript event: from sending the chunk that holds
//    the utterance's last voiced audio to the core's "speech-transcript" event
//    on its stdout, minus the fake server's own time; of that, the gate's pause
//    (the worker waits for 0.7 s of silence before it posts);
//  - server answer -> event: from the fake server's answer to the event, the
//    part the worker and the core add after the recogniser.
// The same stream is then sent to the worker alone (no core), and the
// difference of the two "server answer -> event" medians is the core's share.
// Finally the core's CPU time (user + system, all its threads, not the worker)
// per second of audio, from /proc/<pid>/stat.
//
// Usage: node measure.mjs --binary <program> --project-dir <dir> [--utterances 5]

import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import readline from "node:readline";
import { parseArgs } from "node:util";

const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.resolve(here, "../..");
const { UtteranceGate, DEFAULT_GATE_OPTIONS } = await import(path.join(root, "scripts/speech/vad.mjs"));

const { values: options } = parseArgs({
  options: {
    binary: { type: "string" },
    "project-dir": { type: "string" },
    utterances: { type: "string", default: "5" },
  },
});
if (!options.binary || !options["project-dir"]) throw new Error("--binary and --project-dir are required");
const binary = path.resolve(options.binary);
const projectDir = path.resolve(options["project-dir"]);
const utteranceCount = Number(options.utterances);

const chunkBytes = 3200;
const chunkMs = 100;
const ticksPerSecond = 100; // USER_HZ on Linux

// ---- the replayed stream and where its utterances end ----

function wavData(file) {
  const bytes = readFileSync(file);
  let offset = 12;
  while (offset + 8 <= bytes.length) {
    const size = bytes.readUInt32LE(offset + 4);
    if (bytes.toString("latin1", offset, offset + 4) === "data") return bytes.subarray(offset + 8, offset + 8 + size);
    offset += 8 + size + (size & 1);
  }
  throw new Error(`${file} has no data chunk`);
}
const speech = wavData(path.join(root, "test/fixtures/sample-ja-16k-mono.wav"));
const pause = Buffer.alloc(32_000); // 1 s of silence
const stream = Buffer.concat(Array.from({ length: utteranceCount }, () => [speech, pause]).flat());
const chunks = [];
for (let at = 0; at < stream.length; at += chunkBytes) chunks.push(stream.subarray(at, at + chunkBytes));
const audioSeconds = stream.length / 32_000;

// The worker's own gate, run here over the same stream: for each utterance the
// chunk that holds its last voiced audio and the chunk that completes its pause.
function utteranceEnds() {
  const frameBytes = (16_000 * DEFAULT_GATE_OPTIONS.frameMs * 2) / 1000;
  const pauseBytes = (DEFAULT_GATE_OPTIONS.endSilenceMs / DEFAULT_GATE_OPTIONS.frameMs) * frameBytes;
  const ends = [];
  let offset = 0;
  const gate = new UtteranceGate(() => {
    ends.push({
      speechChunk: Math.ceil((offset - pauseBytes) / chunkBytes) - 1,
      pauseChunk: Math.ceil(offset / chunkBytes) - 1,
    });
  });
  for (; offset < stream.length; ) {
    offset += frameBytes;
    gate.push(stream.subarray(offset - frameBytes, offset));
  }
  return ends;
}
const ends = utteranceEnds();
if (ends.length !== utteranceCount) {
  throw new Error(`the gate finds ${ends.length} utterances in the replayed stream, not ${utteranceCount}`);
}

// ---- the fake transcription server ----

const now = () => performance.now();
let serverLog = [];
const server = http.createServer((request, response) => {
  const arrived = now();
  request.resume();
  request.on("end", () => {
    response.writeHead(200, { "content-type": "application/json" });
    response.end(JSON.stringify({ text: "明日までに資料を作る" }), () => serverLog.push({ arrived, answered: now() }));
  });
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const baseUrl = `http://127.0.0.1:${server.address().port}`;
const env = { ...process.env, VELMORA_TRANSCRIBE_BASE_URL: baseUrl };
for (const name of ["GOOGLE_APPLICATION_CREDENTIALS", "VELMORA_GOOGLE_SPEECH_ENDPOINT", "VELMORA_SPEECH_BACKEND"]) {
  delete env[name];
}

// ---- one replay ----

const sleepUntil = (t) => new Promise((resolve) => setTimeout(resolve, Math.max(0, t - now())));

function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return Number(fields[11]) + Number(fields[12]); // utime + stime
}

/**
 * Replays the stream through `target`: "core" (the program in --stdio mode) or
 * "worker" (the worker script alone). Resolves with the send time of every
 * chunk, the arrival time of every final transcript, and the core's CPU ticks.
 */
async function replay(target) {
  serverLog = [];
  const viaCore = target === "core";
  const child = viaCore
    ? spawn(binary, ["--stdio"], { env, stdio: ["pipe", "pipe", "pipe"] })
    : spawn("node", [path.join(projectDir, "scripts/speech-streaming-worker.mjs")], {
        cwd: projectDir,
        env,
        stdio: ["pipe", "pipe", "pipe"],
      });
  // The core copies its log lines to stderr; kept for a failure report only.
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr = (stderr + chunk).slice(-4000)));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const finals = [];
  let ready;
  const readySeen = new Promise((resolve) => (ready = resolve));
  let allFinals;
  const finalsSeen = new Promise((resolve) => (allFinals = resolve));
  const failures = [];
  let finalLines = 0;
  readline.createInterface({ input: child.stdout }).on("line", (line) => {
    const at = now();
    const message = JSON.parse(line);
    let event = message;
    if (viaCore) {
      if ("id" in message) {
        if (!message.ok) failures.push(message.error);
        return;
      }
      if (message.event !== "speech-transcript") return;
      event = { ...message.payload, type: message.payload.eventType };
    }
    if (event.type === "ready") ready();
    if (event.type === "error") failures.push(event.message);
    if (event.type !== "transcript" || event.isFinal !== true) return;
    // The core prints each worker event twice (to the window, then to all).
    finalLines += 1;
    if (viaCore && finalLines % 2 === 0) return;
    finals.push(at);
    if (finals.length === ends.length) allFinals();
  });
  let id = 0;
  const send = (cmd, args = {}) => child.stdin.write(`${JSON.stringify({ id: ++id, cmd, args })}\n`);
  const sendAudio = (data) =>
    viaCore
      ? send("send_speech_audio_chunk", { data })
      : child.stdin.write(`${JSON.stringify({ data, type: "audio" })}\n`);

  if (viaCore) send("start_speech_stream");
  await Promise.race([readySeen, exited.then(() => Promise.reject(new Error(`${target} ended before "ready"`)))]);
  const ticksBefore = viaCore ? cpuTicks(child.pid) : 0;
  const sent = [];
  const start = now();
  for (let i = 0; i < chunks.length; i++) {
    await sleepUntil(start + i * chunkMs);
    sendAudio(chunks[i].toString("base64"));
    sent.push(now());
  }
  const timeout = new Promise((_, reject) =>
    setTimeout(() => reject(new Error(`${target}: ${finals.length} of ${ends.length} transcripts`)), 30_000).unref(),
  );
  await Promise.race([finalsSeen, timeout]).catch((error) => {
    child.kill();
    throw new Error(`${error.message}\n${stderr}`);
  });
  const ticks = viaCore ? cpuTicks(child.pid) - ticksBefore : 0;
  if (viaCore) send("stop_speech_stream");
  else child.stdin.write('{"type":"stop"}\n');
  child.stdin.end();
  await exited;
  if (failures.length) throw new Error(`${target} reported: ${failures.join("; ")}\n${stderr}`);
  return { sent, finals, server: serverLog, ticks };
}

// ---- figures ----

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

function perUtterance(result) {
  return ends.map((end, k) => {
    const serverMs = result.server[k].answered - result.server[k].arrived;
    const speechEnd = result.sent[end.speechChunk];
    return {
      endToEvent: result.finals[k] - speechEnd - serverMs,
      pauseWait: result.sent[end.pauseChunk] - speechEnd,
      answerToEvent: result.finals[k] - result.server[k].answered,
      serverMs,
    };
  });
}

console.log(
  `replaying ${utteranceCount} × the fixture (${(speech.length / 32_000).toFixed(2)} s of speech + 1 s of silence), ` +
    `${audioSeconds.toFixed(1)} s of audio in ${chunks.length} chunks of 100 ms`,
);
const coreRun = await replay("core");
const core = perUtterance(coreRun);
const worker = perUtterance(await replay("worker"));
server.close();

console.log("\nthrough the core (--stdio) and the worker:");
core.forEach((u, k) =>
  console.log(
    `  utterance ${k + 1}: end of speech -> final transcript event ${fmt(u.endToEvent)} ` +
      `(of which the gate's pause ${fmt(u.pauseWait)}); server answer -> event ${fmt(u.answerToEvent)}; ` +
      `fake server's own time ${fmt(u.serverMs)} (subtracted)`,
  ),
);
console.log("the worker alone, same stream:");
worker.forEach((u, k) =>
  console.log(
    `  utterance ${k + 1}: end of speech -> final transcript ${fmt(u.endToEvent)}; ` +
      `server answer -> event ${fmt(u.answerToEvent)}`,
  ),
);
const coreShare = median(core.map((u) => u.answerToEvent)) - median(worker.map((u) => u.answerToEvent));
const cpuSeconds = coreRun.ticks / ticksPerSecond;
console.log("\nsummary:");
console.log(`  end of speech -> final event (median, core path): ${fmt(median(core.map((u) => u.endToEvent)))}`);
console.log(
  `  server answer -> event: median ${fmt(median(core.map((u) => u.answerToEvent)))} through the core, ` +
    `${fmt(median(worker.map((u) => u.answerToEvent)))} from the worker alone; the core adds ${fmt(coreShare)}`,
);
console.log(
  `  core CPU time: ${(cpuSeconds * 1000).toFixed(0)} ms for ${audioSeconds.toFixed(1)} s of audio = ` +
    `${((cpuSeconds / audioSeconds) * 1000).toFixed(2)} ms per second of audio ` +
    `(${((cpuSeconds / audioSeconds) * 100).toFixed(2)} % of one core; /proc ticks are 10 ms)`,
);
