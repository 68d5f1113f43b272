// The terminal's start-up: from the process start to its first ladder frame drawn around a live
// book, signed in on the offline demo (scripts/demo: the stand-ins, our service, the development
// sign-in), ten restarts of a trader's terminal whose layout holds a ladder. Beside it, the same
// figure of a bare Qt WebEngine window showing a static page (ht_bare_window), started between the
// terminal's runs so that both meet the same load, and the memory (PSS) of each program's process
// and of its engine's processes at that moment. The goal is at most 1.5 times the reference.
//
// Both pages mark the frame on their timeline; the mark's wall time less the process's start
// (/proc) is the figure, so the probing through the remote-debugging port adds nothing to it.
//
//   xvfb-run -a -s "-screen 0 1440x900x24" node core/bench/startup.mjs   (after the ht_benchmarks
//   target; as root also QTWEBENGINE_DISABLE_SANDBOX=1)

import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import {
  freePort,
  LADDER_AND_CHART,
  startTerminal,
  waitFor,
  waitInPage,
} from "../../ui/e2e/desktop/terminal.js";

const RUNS = 10;
const GOAL = 1.5;
const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const DEMO = join(root, "scripts", "demo");
const TERMINAL = join(root, "build", "release", "core", "halvern-terminal");
const BARE = join(root, "build", "release", "core", "bench", "ht_bare_window");
const LADDER_MARK = "ht:first-live-ladder-frame";
const BARE_MARK = "ht:first-frame";

const uiRequire = createRequire(join(root, "ui", "package.json"));
const { default: puppeteer } = await import(uiRequire.resolve("puppeteer-core"));

// The wall time (ms since the epoch) a process started at: its start in clock ticks since boot,
// against the time since boot now (both count the time asleep).
const TICKS_PER_SECOND = 100;
function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const startTicks = Number(fields[19]);
  const uptimeSeconds = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return Date.now() - uptimeSeconds * 1000 + (startTicks / TICKS_PER_SECOND) * 1000;
}

function children() {
  const of = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!of.has(ppid)) of.set(ppid, []);
      of.get(ppid).push(Number(name));
    } catch {
      // the process has ended meanwhile
    }
  }
  return of;
}

function pssKiB(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB$/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// The PSS of the program's own process and of everything it started (the engine's zygotes,
// renderers, GPU and utility processes), in MiB.
function memoryOf(pid) {
  const of = children();
  let engine = 0;
  const below = [...(of.get(pid) ?? [])];
  while (below.length > 0) {
    const p = below.pop();
    engine += pssKiB(p);
    below.push(...(of.get(p) ?? []));
  }
  return { shell: pssKiB(pid) / 1024, engine: engine / 1024 };
}

// The wall time of a page's mark, once the page has it.
const markedAt = (page, mark) =>
  waitInPage(
    page,
    mark,
    60000,
    (name) => {
      const entry = performance.getEntriesByName(name, "mark")[0];
      return entry ? performance.timeOrigin + entry.startTime : 0;
    },
    mark,
  );

// The figure and the memory at that moment, and where the time went on the way: the page asked
// for (the engine up, the window made), the page loaded (its scripts run), its first paint.
async function measure(page, pid, mark) {
  const at = await markedAt(page, mark);
  const memory = memoryOf(pid);
  const start = startedAt(pid);
  // The engine may record the first paint, and end the load, a little after the page's own mark.
  const shown = await waitFor("the page's load and first paint", 10000, () =>
    page.evaluate(() => {
      const nav = performance.getEntriesByType("navigation")[0];
      const paint = performance.getEntriesByName("first-contentful-paint")[0];
      if (!nav || nav.loadEventEnd === 0 || !paint) return null;
      return { origin: performance.timeOrigin, loaded: nav.loadEventEnd, painted: paint.startTime };
    }),
  );
  const stages = {
    requested: shown.origin - start,
    loaded: shown.origin + shown.loaded - start,
    painted: shown.origin + shown.painted - start,
  };
  return { ms: at - start, ...memory, stages };
}

async function bareRun() {
  const port = await freePort();
  const child = spawn(BARE, [], {
    env: { ...process.env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` },
    stdio: "ignore",
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  try {
    const browserURL = `http://127.0.0.1:${port}`;
    await waitFor("the reference's debugging port", 30000, async () => {
      const response = await fetch(`${browserURL}/json/version`);
      return response.ok;
    });
    const browser = await puppeteer.connect({ browserURL, defaultViewport: null });
    const page = await waitFor(
      "the reference's page",
      30000,
      async () => (await browser.pages())[0],
    );
    const result = await measure(page, child.pid, BARE_MARK);
    await browser.disconnect();
    return result;
  } finally {
    child.kill("SIGTERM");
    await exited;
  }
}

// Lays the first run's window out on BTCUSDT with a ladder beside a chart, its first-run tips
// seen; closing the window ends the program, which keeps its storage for the next run.
async function layOut(page) {
  await waitInPage(page, "the signed-in window", 60000, () => !!document.querySelector(".ht-rail"));
  await page.evaluate((dock) => {
    localStorage.setItem("ht.firstRunTips.seen.v1", "1");
    localStorage.setItem("ht.secondaryWindows.purged-2026-09-20", "1");
    localStorage.setItem("ht.lastSymbol", "BTCUSDT");
    localStorage.setItem("ht.symbolTabs", JSON.stringify(["BTCUSDT"]));
    localStorage.setItem("ht.dockTree.v2", JSON.stringify(dock));
  }, LADDER_AND_CHART);
}

const closeWindow = (page) =>
  page.evaluate(() => window.__htIpc.invoke("window:destroy")).catch(() => {});

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function row(name, runs) {
  const ms = runs.map((r) => r.ms);
  const shell = median(runs.map((r) => r.shell));
  const engine = median(runs.map((r) => r.engine));
  const stage = (key) => median(runs.map((r) => r.stages[key]));
  return {
    name,
    median: median(ms),
    max: Math.max(...ms),
    shell,
    engine,
    total: shell + engine,
    stages: { requested: stage("requested"), loaded: stage("loaded"), painted: stage("painted") },
  };
}

const scratch = mkdtempSync(join(tmpdir(), "ht-startup-"));
const restartWhen = join(scratch, "restart");
process.env.HT_TERMINAL_EXE = TERMINAL;
const terminal = await startTerminal({
  launcher: DEMO,
  env: { HT_DEMO_SEED: "3", HT_DEMO_RUNS: String(RUNS + 1), HT_DEMO_RESTART_WHEN: restartWhen },
});
const ours = [];
const reference = [];
try {
  await layOut(terminal.page);
  let pid = terminal.programPid();
  await closeWindow(terminal.page);
  await terminal.browser.disconnect();
  for (let run = 1; run <= RUNS; run++) {
    await waitFor("the program's end", 30000, async () => {
      try {
        return terminal.programPid() !== pid;
      } catch {
        return true;
      }
    });
    reference.push(await bareRun());
    writeFileSync(restartWhen, "");
    const next = await terminal.attachToNext(pid);
    pid = terminal.programPid();
    const result = await measure(next.page, pid, LADDER_MARK);
    ours.push(result);
    process.stderr.write(
      `run ${run}: terminal ${Math.round(result.ms)} ms, reference ${Math.round(reference.at(-1).ms)} ms\n`,
    );
    await closeWindow(next.page);
    await next.browser.disconnect();
  }
} finally {
  await terminal.stop();
  rmSync(scratch, { recursive: true, force: true });
}

const rows = [row("terminal, first live ladder", ours), row("bare window, static page", reference)];
const [a, b] = rows;
const fmt = (v, w, d = 0) => v.toFixed(d).padStart(w);
console.log(
  `start-up, process start to the first frame (${RUNS} runs; PSS median, MiB)\n` +
    `${"".padEnd(30)}${"median ms".padStart(10)}${"max ms".padStart(9)}` +
    `${"PSS shell".padStart(11)}${"PSS engine".padStart(12)}${"PSS total".padStart(11)}`,
);
for (const r of rows) {
  console.log(
    `${r.name.padEnd(30)}${fmt(r.median, 10)}${fmt(r.max, 9)}${fmt(r.shell, 11)}` +
      `${fmt(r.engine, 12)}${fmt(r.total, 11)}`,
  );
}
console.log(
  `${"ratio".padEnd(30)}${fmt(a.median / b.median, 10, 2)}${fmt(a.max / b.max, 9, 2)}` +
    `${fmt(a.shell / b.shell, 11, 2)}${fmt(a.engine / b.engine, 12, 2)}${fmt(a.total / b.total, 11, 2)}`,
);
console.log(
  `\nwhere the time goes (median ms from the process start)\n${"".padEnd(30)}` +
    `${"page asked".padStart(11)}${"loaded".padStart(9)}${"1st paint".padStart(10)}` +
    `${"frame".padStart(8)}`,
);
for (const r of rows) {
  const s = r.stages;
  console.log(
    `${r.name.padEnd(30)}${fmt(s.requested, 11)}${fmt(s.loaded, 9)}${fmt(s.painted, 10)}` +
      `${fmt(r.median, 8)}`,
  );
}
console.log(
  `goal: median ratio at most ${GOAL}: ${a.median / b.median <= GOAL ? "met" : "missed"}`,
);
