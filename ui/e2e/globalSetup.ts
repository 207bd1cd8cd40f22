import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import type { TestProject } from "vitest/node";
import { startLocalBackend } from "./localBackend";
import { startStaticServer } from "./staticServer";

// Once per run: start the local backend, build the UI against it (with the
// test harness page added) into a temporary folder, and serve that folder.

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const backendDir = path.resolve(uiDir, "..", "backend", "local");

declare module "vitest" {
  export interface ProvidedContext {
    siteUrl: string;
    backendUrl: string;
  }
}

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  const cleanups: (() => Promise<void>)[] = [];
  const teardown = async () => {
    for (const cleanup of cleanups.reverse()) await cleanup().catch(() => {});
  };
  try {
    const backend = await startLocalBackend(backendDir);
    cleanups.push(backend.stop);

    const outDir = await mkdtemp(path.join(os.tmpdir(), "velmora-ui-e2e-"));
    cleanups.push(() => rm(outDir, { recursive: true, force: true }));
    // Vite reads VITE_ settings from the process environment when it builds.
    process.env.VITE_SUPABASE_URL = backend.url;
    process.env.VITE_SUPABASE_PUBLISHABLE_KEY = backend.publishableKey;
    await build({
      root: uiDir,
      configFile: path.join(uiDir, "vite.config.ts"),
      logLevel: "warn",
      build: {
        outDir,
        emptyOutDir: true,
        rolldownOptions: {
          input: {
            index: path.join(uiDir, "index.html"),
            harness: path.join(uiDir, "e2e", "harness", "index.html"),
          },
        },
      },
    });

    const site = await startStaticServer(outDir);
    cleanups.push(site.close);
    project.provide("siteUrl", site.url);
    project.provide("backendUrl", backend.url);
  } catch (error) {
    await teardown();
    throw error;
  }
  return teardown;
}
