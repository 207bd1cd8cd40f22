import path from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// Browser tests of the built UI against the local backend (`npm run test:e2e`).
export default defineConfig({
  root: path.resolve(path.dirname(fileURLToPath(import.meta.url)), ".."),
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    globalSetup: ["e2e/globalSetup.ts"],
    fileParallelism: false,
    // Guards against a hung browser or server, not speed checks.
    testTimeout: 60_000,
    hookTimeout: 180_000,
  },
});
