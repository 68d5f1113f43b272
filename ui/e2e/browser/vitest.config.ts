import { defineConfig } from "vitest/config";

// Browser tests of the production-built pages: they run in Node and drive Debian's Chromium.
export default defineConfig({
  test: {
    root: new URL("../..", import.meta.url).pathname,
    environment: "node",
    include: ["e2e/browser/**/*.test.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // One browser per file is plenty for this machine; files run one after another.
    fileParallelism: false,
  },
});
