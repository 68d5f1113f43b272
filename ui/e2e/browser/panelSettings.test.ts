// The panel-settings store in a real browser: two pages of one profile share local storage, and
// a patch made in one reaches the other through the storage event, without a reload. The store is
// bundled on its own into a small page, the way every window of the program loads it.

import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, type Browser } from "./harness";

const STORE = new URL("../../src/prefs/panelSettings.ts", import.meta.url).pathname;

const PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>panel settings</title></head>
<body><script type="module" src="./main.js"></script></body></html>`;

// Counts the notifications the page's subscribers get, and exposes the store to the test.
const MAIN = `import { getPanelSettings, setPanelSettings, subscribePanelSettings } from ${JSON.stringify(STORE)};
let heard = 0;
subscribePanelSettings(() => { heard += 1; });
window.panel = {
  ladder: () => getPanelSettings("ladder"),
  patch: (p) => setPanelSettings("ladder", p),
  heard: () => heard,
};
document.title = "ready";
`;

let dir: string;
let server: Server;
let origin: string;
let browser: Browser;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "ht-panel-settings-"));
  writeFileSync(join(dir, "index.html"), PAGE);
  writeFileSync(join(dir, "main.js"), MAIN);
  const out = join(dir, "dist");
  await build({
    root: dir,
    configFile: false,
    logLevel: "silent",
    build: { outDir: out, target: "chrome102", minify: false },
  });
  server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://x").pathname;
    const file = normalize(join(out, path === "/" ? "index.html" : path));
    if (!file.startsWith(out)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = readFileSync(file);
      const type = extname(file) === ".js" ? "text/javascript" : "text/html; charset=utf-8";
      res.writeHead(200, { "Content-Type": type, "Cache-Control": "no-store" }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await new Promise<void>((resolve) => (server ? server.close(() => resolve()) : resolve()));
  if (dir) rmSync(dir, { recursive: true, force: true });
});

declare global {
  interface Window {
    panel: {
      ladder: () => {
        tickCount: number;
        showClusters: boolean;
        domFields: Record<string, boolean>;
      };
      patch: (p: Record<string, unknown>) => void;
      heard: () => number;
    };
  }
}

async function open() {
  const page = await browser.context.newPage();
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => document.title === "ready", null, { timeout: 10_000 });
  return page;
}

describe("panel settings across windows", () => {
  it("shows a patch made in one page in a second page, field by field, without a reload", async () => {
    const first = await open();
    const second = await open();
    expect(await second.evaluate(() => window.panel.ladder().tickCount)).toBe(26);

    await first.evaluate(() => window.panel.patch({ tickCount: 30 }));
    await second.waitForFunction(() => window.panel.ladder().tickCount === 30, null, {
      timeout: 5000,
    });
    expect(
      await second.evaluate(() => {
        const l = window.panel.ladder();
        return {
          showClusters: l.showClusters,
          spoof: l.domFields.spoof,
          heard: window.panel.heard(),
        };
      }),
    ).toEqual({ showClusters: true, spoof: true, heard: 1 });
    // The page that wrote was told once, by its own write.
    expect(await first.evaluate(() => window.panel.heard())).toBe(1);

    await second.evaluate(() => window.panel.patch({ showClusters: false }));
    await first.waitForFunction(() => window.panel.ladder().showClusters === false, null, {
      timeout: 5000,
    });
    expect(await first.evaluate(() => window.panel.ladder().tickCount)).toBe(30);
    await first.close();
    await second.close();
  });
});
