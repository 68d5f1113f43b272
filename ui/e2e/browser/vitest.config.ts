import { defineConfig } from "vitest/config";

// Browser tests of the production-built pages: they run in Node and drive Debian's Chromium.
// Files share nothing: each serves the built pages on an ephemeral loopback port, launches its
// own browser on a fresh profile folder, and starts its own core, stand-ins and service with
// ephemeral ports and a scratch folder of its own (harness.ts, ../relay). They can therefore run
// side by side: HT_BROWSER_WORKERS names how many files run at once (scripts/test sets it from
// the number of cores). One at a time stays the default: side by side the files take each other's
// processor time, and several assert on what the pages do within real-time waits.
const workers = Math.max(1, Math.floor(Number(process.env.HT_BROWSER_WORKERS ?? "1")) || 1);

export default defineConfig({
  test: {
    root: new URL("../..", import.meta.url).pathname,
    environment: "node",
    include: ["e2e/browser/**/*.test.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: workers > 1,
    maxWorkers: workers,
  },
});
