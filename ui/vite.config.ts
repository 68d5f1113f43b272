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
    environment: "jsdom",
    // Without this Vitest hands every CSS import back empty, ?raw included, and
    // the theme test would compare the tokens against nothing.
    css: true,
    include: ["src/**/*.test.{ts,tsx}", "packages/*/src/**/*.test.{ts,tsx}"],
  },
});
