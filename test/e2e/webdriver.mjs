// A small WebDriver client over fetch, and the processes and X11 helpers the
// end-to-end tests use. No dependencies beyond Node itself.

import { spawn, execFile } from "node:child_process";
import {
  existsSync,
  lstatSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import path from "node:path";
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

/**
 * Polls `read` until `check` accepts what it returns and resolves with that;
 * a timeout's error shows the last value read, under `label`.
 */
export async function waitForState(read, check, what, { timeoutMs = 30_000, label = "last" } = {}) {
  let last;
  try {
    return await waitFor(
      async () => {
        last = await read();
        return last && check(last) ? last : null;
      },
      timeoutMs,
      what,
    );
  } catch (error) {
    throw new Error(`${error.message}; ${label}: ${describe(last)}`);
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

  /**
   * A PNG of the page. WebKit takes it after the page's next drawing, and
   * where it paints straight into the window (no GPU, as on the test
   * machines) a page that stands still never draws again: so the page
   * repaints, unchanged to the eye (a transparent outline comes and goes),
   * every frame until the picture is back.
   */
  async screenshot() {
    await this.execute(`window.__e2eKeepDrawing = true;
      (function step() {
        if (!window.__e2eKeepDrawing) return;
        const root = document.documentElement;
        root.style.outline = root.style.outline ? "" : "1px solid transparent";
        requestAnimationFrame(step);
      })();`);
    try {
      return Buffer.from(await this.request("GET", this.sessionPath("/screenshot")), "base64");
    } finally {
      await this.execute(`window.__e2eKeepDrawing = false; document.documentElement.style.outline = "";`).catch(() => {});
    }
  }

  async close() {
    if (this.session) {
      try {
        await this.request("DELETE", this.sessionPath(""));
      } catch (error) {
        // WebKitWebDriver kills the app once it has closed the app's page. The
        // close sometimes fails with "no such window" (on the workspace and on
        // the sign-in page alike), and then the app keeps running: the caller
        // ends it (endApp).
        this.closeError = error.message;
      }
      this.session = null;
    }
    if (this.process && this.process.exitCode === null) {
      this.process.kill("SIGTERM");
      await new Promise((resolve) => this.process.once("exit", resolve));
    }
  }

  /** Loads `url` in the session's page and waits for it as WebDriver does. */
  navigate(url) {
    return this.request("POST", this.sessionPath("/url"), { url });
  }

  /** The ids of the elements matching a CSS selector (none: an empty list). */
  async findElements(selector) {
    const found = await this.request("POST", this.sessionPath("/elements"), { using: "css selector", value: selector });
    return found.map((element) => element[WEB_ELEMENT]);
  }

  /** The id of the first element matching a CSS selector; an error when there is none. */
  async findElement(selector) {
    const found = await this.request("POST", this.sessionPath("/element"), { using: "css selector", value: selector });
    return found[WEB_ELEMENT];
  }

  /** Runs the next scripts in the frame an element (an iframe) shows. */
  switchToFrame(elementId) {
    return this.request("POST", this.sessionPath("/frame"), { id: { [WEB_ELEMENT]: elementId } });
  }

  /** Runs the next scripts in the top frame again. */
  switchToTopFrame() {
    return this.request("POST", this.sessionPath("/frame"), { id: null });
  }

  /** Clicks an element the way a user does (scrolled into view, at its centre). */
  click(elementId) {
    return this.request("POST", this.sessionPath(`/element/${elementId}/click`), {});
  }

  /**
   * Types `text` into an element as key presses. WebDriver's key codes work
   * inside it (see KEYS): a modifier stays down until it comes again or the
   * text ends.
   */
  sendKeys(elementId, text) {
    return this.request("POST", this.sessionPath(`/element/${elementId}/value`), { text });
  }
}

/** The key of an element reference in WebDriver answers. */
export const WEB_ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

/** WebDriver's codes for special keys, for `sendKeys`. */
export const KEYS = { shift: "\uE008", control: "\uE009", enter: "\uE007", escape: "\uE00C", tab: "\uE004" };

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

// ---- local servers for suites that need the backend or fake services ----

/** The fixed key the tested UI is built with; it only marks requests as the app's. */
export const LOCAL_BACKEND_KEY = "sb_publishable_velmora_local_development_key_1";

/**
 * Starts the local backend (in memory) on `port`, the one the tested UI is
 * built for, and resolves once it listens; `args` are more of its flags (for
 * example "--test-providers"). `stop()` ends it.
 */
export async function startLocalBackend(repoRoot, { port = 54321, logStream, args = [] } = {}) {
  const child = spawn(process.execPath, [`${repoRoot}/backend/local/src/main.js`, "--port", String(port), ...args], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const url = `http://127.0.0.1:${port}`;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  let output = "";
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGTERM");
      reject(new Error(`the local backend did not start: ${output.slice(-2000)}`));
    }, 60_000);
    const collect = (chunk) => {
      output += chunk;
      logStream?.write(chunk);
      if (output.includes(`Local backend listening on ${url}`)) {
        clearTimeout(timer);
        resolve();
      }
    };
    child.stdout.on("data", collect);
    child.stderr.on("data", collect);
    exited.then(() => {
      clearTimeout(timer);
      reject(new Error(`the local backend exited: ${output.slice(-2000)}`));
    });
  });

  /** Calls the backend's HTTP API as the app does: the key, and the user's token when given. */
  async function call(method, route, { body, token } = {}) {
    const response = await fetch(url + route, {
      method,
      headers: {
        apikey: LOCAL_BACKEND_KEY,
        authorization: `Bearer ${token ?? LOCAL_BACKEND_KEY}`,
        "content-type": "application/json",
      },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${text}`);
    return text === "" ? null : JSON.parse(text);
  }

  return {
    url,
    call,
    /** Creates a confirmed user; resolves with the session (`access_token`, `user`). */
    signUp: (email, password) => call("POST", "/auth/v1/signup", { body: { email, password } }),
    async stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

/**
 * A plain HTTP server on 127.0.0.1 and a free port. `handler(request, body)`
 * gets the request and its whole body (a Buffer) and resolves with
 * { status, json } or { status, text }.
 */
export async function startHttpServer(handler) {
  const { createServer } = await import("node:http");
  const server = createServer((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", async () => {
      let answer;
      try {
        answer = await handler(request, Buffer.concat(chunks));
      } catch (error) {
        answer = { status: 500, text: String(error) };
      }
      const body = answer.json !== undefined ? JSON.stringify(answer.json) : (answer.text ?? "");
      response.writeHead(answer.status ?? 200, {
        "content-type": answer.json !== undefined ? "application/json" : "text/plain; charset=utf-8",
      });
      response.end(body);
    });
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}

/**
 * Gives a test build's project folder (inside the build tree) what the
 * program reads from it at run time: the worker scripts and the test
 * fixtures, as links into the checkout. Existing entries are left alone.
 */
export function linkProjectFolders(projectDir, repoRoot) {
  for (const entry of ["scripts", "test/fixtures"]) {
    const at = path.join(projectDir, entry);
    try {
      lstatSync(at);
      continue;
    } catch {
      // not there yet
    }
    mkdirSync(path.dirname(at), { recursive: true });
    symlinkSync(path.join(repoRoot, entry), at);
  }
}

/** The first element matching `selector` whose trimmed text is `text`, or null. */
export async function findElementByText(driver, selector, text) {
  const found = await driver.execute(
    `return Array.from(document.querySelectorAll(arguments[0])).find((e) => e.textContent.trim() === arguments[1]) ?? null;`,
    [selector, text],
  );
  return found ? found[WEB_ELEMENT] : null;
}

/**
 * Signs in on the app's sign-in page with e-mail and password, as a user
 * does, and waits until the page, signed in, has moved on from it.
 */
export async function signInWithForm(driver, email, password) {
  await driver.navigate("velmora://app/auth/login");
  const emailField = await waitFor(() => driver.findElement('input[aria-label="メールアドレス"]'), 20_000, "the form");
  await driver.sendKeys(emailField, email);
  await driver.sendKeys(await driver.findElement('input[aria-label="パスワード"]'), password);
  await driver.click(await findElementByText(driver, "button", "メールでログイン"));
  let page;
  try {
    await waitFor(
      async () => {
        page = await driver.execute(
          `return { path: location.pathname, status: document.querySelector("[role=status]")?.textContent ?? "" };`,
        );
        return page.path !== "/auth/login";
      },
      20_000,
      "the page to move on from the sign-in form",
    );
  } catch (error) {
    throw new Error(`${error.message}; page: ${describe(page)}`);
  }
}

// ---- the user's system browser ----

/**
 * Makes, in the test's fresh home (run.sh gives each run one), GIO's default
 * handler for http(s) URLs a script that appends each URL the app opens to
 * `file`. Returns a function that lists the URLs opened so far.
 */
export function catchOpenedUrls(file) {
  const home = process.env.HOME;
  const configHome = process.env.XDG_CONFIG_HOME || path.join(home, ".config");
  const dataHome = process.env.XDG_DATA_HOME || path.join(home, ".local/share");
  const script = path.join(home, "catch-url.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${file}'\n`, { mode: 0o755 });
  mkdirSync(path.join(dataHome, "applications"), { recursive: true });
  writeFileSync(
    path.join(dataHome, "applications", "velmora-e2e-browser.desktop"),
    [
      "[Desktop Entry]",
      "Type=Application",
      "Name=Velmora e2e browser",
      `Exec=${script} %u`,
      "NoDisplay=true",
      "MimeType=x-scheme-handler/http;x-scheme-handler/https;",
      "",
    ].join("\n"),
  );
  mkdirSync(configHome, { recursive: true });
  writeFileSync(
    path.join(configHome, "mimeapps.list"),
    [
      "[Default Applications]",
      "x-scheme-handler/http=velmora-e2e-browser.desktop",
      "x-scheme-handler/https=velmora-e2e-browser.desktop",
      "",
    ].join("\n"),
  );
  return () => (existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean) : []);
}

/** Debian's Chromium, headless, through playwright-core from ui/node_modules: the browser the user works in. */
export async function launchChromium(repoRoot) {
  const { chromium } = await import(path.join(repoRoot, "ui/node_modules/playwright-core/index.mjs"));
  const { chromiumLaunchOptions } = await import(path.join(repoRoot, "ui/e2e/chromium.mjs"));
  return chromium.launch(chromiumLaunchOptions());
}
