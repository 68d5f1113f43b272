// What the frame benchmarks in Debian's Chromium share: a page built by Vite from a module's
// source and served on loopback in a fresh headless profile, and frames run one per animation
// frame under the engine's tracing.

import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { build } from "vite";

/** A path of the pages' tree as an import specifier for the benchmark's module source. */
export const uiPath = (path) => JSON.stringify(new URL(`../../${path}`, import.meta.url).pathname);

const TYPES = { ".js": "text/javascript", ".css": "text/css", ".html": "text/html" };

/** Builds `main` (module source that sets document.title to "ready" when set up) and opens it;
 *  `close` removes everything again. */
export async function openBenchPage(main) {
  const dir = mkdtempSync(join(tmpdir(), "ht-bench-"));
  writeFileSync(
    join(dir, "index.html"),
    '<!doctype html><meta charset="utf-8"><body><script type="module" src="./main.js"></script>',
  );
  writeFileSync(join(dir, "main.js"), main);
  await build({
    root: dir,
    logLevel: "error",
    build: { outDir: join(dir, "dist"), target: "chrome102", minify: true },
  });
  const server = createServer((req, res) => {
    const file = join(dir, "dist", req.url === "/" ? "index.html" : req.url.slice(1));
    let body;
    try {
      body = readFileSync(file);
    } catch {
      res.writeHead(404).end();
      return;
    }
    const ext = file.slice(file.lastIndexOf("."));
    res.writeHead(200, { "Content-Type": TYPES[ext] ?? "application/octet-stream" });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const profile = mkdtempSync(join(tmpdir(), "ht-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.HT_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run"],
  });
  const close = async () => {
    await context.close();
    server.close();
    rmSync(profile, { recursive: true, force: true });
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.waitForFunction(() => document.title === "ready");
    return { page, close };
  } catch (e) {
    await close();
    throw e;
  }
}

/** Runs `animate` (which plays frames one per animation frame in the page) under the engine's
 *  tracing and reads back the page's animation-frame tasks (our frame and its canvas drawing
 *  calls), the whole main-thread frames (with style, paint and the canvas flush), and the main
 *  thread's whole busy time per animation frame. */
export async function traceFrames(page, animate) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
  const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.start", {
    categories: "devtools.timeline,disabled-by-default-devtools.timeline,cc,toplevel",
    transferMode: "ReportEvents",
  });
  await animate();
  await cdp.send("Tracing.end");
  await complete;
  await cdp.detach();
  const durations = (name) =>
    events
      .filter((e) => e.name === name && e.ph === "X")
      .map((e) => e.dur / 1000)
      .slice(20)
      .sort((a, b) => a - b);
  const median = (list) => list[Math.floor(list.length / 2)] ?? NaN;
  const fired = durations("FireAnimationFrame");
  // The page's main thread is the one that runs its animation frames; its top-level tasks between
  // the first and the last animation frame are everything the frames cost it (scheduled renders
  // included), shared out over the main-thread frames of that time (one frame may run several
  // animation-frame callbacks).
  const callbacks = events.filter((e) => e.name === "FireAnimationFrame" && e.ph === "X");
  let busyPerFrame = NaN;
  if (callbacks.length > 1) {
    const { pid, tid } = callbacks[0];
    const from = Math.min(...callbacks.map((e) => e.ts));
    const to = Math.max(...callbacks.map((e) => e.ts + e.dur));
    const onMain = (name) =>
      events.filter(
        (e) =>
          e.ph === "X" &&
          e.pid === pid &&
          e.tid === tid &&
          e.name === name &&
          e.ts >= from &&
          e.ts < to,
      );
    const busy = onMain("ThreadControllerImpl::RunTask").reduce((sum, e) => sum + e.dur, 0);
    busyPerFrame = busy / 1000 / Math.max(1, onMain("ProxyMain::BeginMainFrame").length);
  }
  return {
    median: median(fired),
    p95: fired[Math.floor(fired.length * 0.95)] ?? NaN,
    mainFrame: median(durations("ProxyMain::BeginMainFrame")),
    busyPerFrame,
  };
}
