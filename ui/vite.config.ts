import { availableParallelism } from "node:os";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The native shell embeds dist/ into the executable and shows it in Qt
// WebEngine, whose engine is Chromium 102.
export default defineConfig({
  base: "/",
  plugins: [react()],
  build: {
    target: "chrome102",
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: true,
  },
  test: {
    // Vitest hands every other CSS import back empty, ?raw included: the theme
    // test compares the tokens' own file, and processing every panel's styles
    // for tests that never lay anything out cost processor time in each file.
    css: { include: [/tokens\.css/] },
    // Each file runs in a fresh VM context of a long-lived worker thread, with a page document of
    // its own where it asks for one: a worker per file loaded jsdom anew for each of them, and the
    // run took 9.0 processor-minutes where this takes 2.8 (six cores).
    pool: "vmThreads",
    // With a single worker the VM pool hands it every file of a project at once, in one context:
    // one file's document and globals (the origins a bot-service fake sets) then reach the next.
    maxWorkers: Math.max(2, availableParallelism() - 1),
    // A page document costs about a second of processor time per test file:
    // components' tests get one, logic tests run without one unless the file
    // asks for it ("// @vitest-environment jsdom" on its first line).
    projects: [
      {
        extends: true,
        test: {
          name: "components",
          environment: "jsdom",
          include: ["src/**/*.test.tsx", "packages/*/src/**/*.test.tsx"],
        },
      },
      {
        extends: true,
        test: {
          name: "logic",
          environment: "node",
          include: ["src/**/*.test.ts", "packages/*/src/**/*.test.ts"],
        },
      },
    ],
  },
});
