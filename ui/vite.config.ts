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
    // Worker threads rather than child processes: each file still gets its own module graph and
    // globals, and the run took a fifth less processor time (14.7 -> 11.6 min on eight cores).
    pool: "threads",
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
