// A small WebDriver client over fetch, and the processes and X11 helpers the
// end-to-end tests use. No dependencies beyond Node itself.

import { spawn, execFile } from "node:child_process";
import { readdirSync, readlinkSync } from "node:fs";
import net from "node:net";
import { inflateSync } from "node:zlib";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls `probe` until it returns a truthy value or `timeoutMs` passes. */
export async function waitFor(probe, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${describe(last)})`);
    await sleep(100);
  }
}

export function describe(value) {
  if (value instanceof Error) return value.message;
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Runs a program to its end; resolves with its exit code and output. */
export function run(program, args, options = {}) {
  return new Promise((resolve) => {
    execFile(program, args, { timeout: 60_000, ...options }, (error, stdout, stderr) => {
      const code = error ? (typeof error.code === "number" ? error.code : -1) : 0;
      resolve({ code, stdout, stderr });
    });
  });
}

/** The ids of running processes whose executable is `binary`. */
export function processesOf(binary) {
  const ids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === binary) ids.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return ids;
}

export class WebDriver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
    this.session = null;
  }

  static async start(logStream) {
    const port = await freePort();
    const driver = new WebDriver(port);
    driver.process = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: ["ignore", "pipe", "pipe"] });
    driver.process.stdout.pipe(logStream, { end: false });
    driver.process.stderr.pipe(logStream, { end: false });
    await waitFor(async () => (await driver.request("GET", "/status")).ready, 20_000, "WebKitWebDriver");
    return driver;
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) {
      const { error, message } = answer.value || {};
      throw new Error(`${method} ${path}: ${error}: ${message}`);
    }
    return answer.value;
  }

  async newSession(binary, args) {
    const value = await this.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    this.session = value.sessionId;
    return value;
  }

  sessionPath(path) {
    return `/session/${this.session}${path}`;
  }

  /** Runs `script` (a function body) in the page; `args` become `arguments`. */
  execute(script, args = []) {
    return this.request("POST", this.sessionPath("/execute/sync"), { script, args });
  }

  /** Like `execute`, with a callback as the last argument that ends the call. */
  executeAsync(script, args = []) {
    return this.request("POST", this.sessionPath("/execute/async"), { script, args });
  }

  async screenshot() {
    return Buffer.from(await this.request("GET", this.sessionPath("/screenshot")), "base64");
  }

  async close() {
    if (this.session) {
      try {
        await this.request("DELETE", this.sessionPath(""));
      } catch {
        // the app refuses to close its window; the driver ends it anyway
      }
      this.session = null;
    }
    if (this.process && this.process.exitCode === null) {
      this.process.kill("SIGTERM");
      await new Promise((resolve) => this.process.once("exit", resolve));
    }
  }
}

/**
 * Decodes an 8-bit RGB or RGBA PNG (what WebKit's screenshots and the tray
 * pictures are) into RGBA pixels, rows top to bottom.
 */
export function decodePng(png) {
  const signature = "89504e470d0a1a0a";
  if (png.subarray(0, 8).toString("hex") !== signature) throw new Error("not a PNG file");
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.subarray(offset + 4, offset + 8).toString("latin1");
    const body = png.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const depth = body[8];
      const colourType = body[9];
      if (depth !== 8 || (colourType !== 2 && colourType !== 6) || body[12] !== 0) {
        throw new Error(`unsupported PNG (depth ${depth}, colour type ${colourType}, interlace ${body[12]})`);
      }
      channels = colourType === 6 ? 4 : 3;
    } else if (type === "IDAT") {
      data.push(body);
    }
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const previous = Buffer.alloc(stride);
  const row = Buffer.alloc(stride);
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    const start = y * (stride + 1);
    const filter = raw[start];
    for (let i = 0; i < stride; i++) {
      const value = raw[start + 1 + i];
      const left = i >= channels ? row[i - channels] : 0;
      const up = previous[i];
      const upLeft = i >= channels ? previous[i - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - upLeft;
        const pa = Math.abs(p - left);
        const pb = Math.abs(p - up);
        const pc = Math.abs(p - upLeft);
        predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      }
      row[i] = (value + predicted) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      const from = x * channels;
      const to = (y * width + x) * 4;
      rgba[to] = row[from];
      rgba[to + 1] = row[from + 1];
      rgba[to + 2] = row[from + 2];
      rgba[to + 3] = channels === 4 ? row[from + 3] : 255;
    }
    row.copy(previous);
  }
  const pixel = (x, y) => Array.from(rgba.subarray((y * width + x) * 4, (y * width + x) * 4 + 4));
  return { width, height, pixel };
}

/** The number of distinct colours of a PNG, to tell a drawn page from a blank one. */
export function distinctColours(png) {
  const { width, height, pixel } = decodePng(png);
  const colours = new Set();
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) colours.add(pixel(x, y).slice(0, 3).join(","));
  }
  return { width, height, colours: colours.size };
}
