import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";

// Starts the local development backend on a free port and reads its address
// and publishable key from the lines it prints when ready.

export interface LocalBackend {
  url: string;
  publishableKey: string;
  stop(): Promise<void>;
}

export async function startLocalBackend(backendDir: string): Promise<LocalBackend> {
  if (!existsSync(path.join(backendDir, "node_modules", "@electric-sql", "pglite"))) {
    throw new Error(`the local backend is not installed: run \`cd ${backendDir} && npm ci\` first`);
  }
  const child = spawn(process.execPath, [path.join(backendDir, "src", "main.js"), "--port", "0"], {
    cwd: backendDir,
    stdio: ["ignore", "pipe", "pipe"],
  });

  const ready = new Promise<{ url: string; publishableKey: string }>((resolve, reject) => {
    let output = "";
    let url = "";
    const onData = (chunk: Buffer) => {
      output += chunk.toString("utf8");
      url ||= /listening on (\S+)/.exec(output)?.[1] ?? "";
      const key = /Publishable key: (\S+)/.exec(output)?.[1];
      if (url && key) {
        child.stdout!.off("data", onData);
        resolve({ url, publishableKey: key });
      }
    };
    child.stdout!.on("data", onData);
    child.stderr!.on("data", (chunk: Buffer) => process.stderr.write(chunk));
    child.once("error", reject);
    child.once("exit", (code, signal) =>
      reject(new Error(`the local backend exited before it was ready (${signal ?? code}):\n${output}`)),
    );
  });

  let settings: { url: string; publishableKey: string };
  try {
    settings = await ready;
  } catch (error) {
    child.kill("SIGKILL");
    throw error;
  }
  return { ...settings, stop: () => stopChild(child) };
}

function stopChild(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once("exit", () => resolve());
    child.kill("SIGTERM");
  });
}
