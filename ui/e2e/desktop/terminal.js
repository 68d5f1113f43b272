// Starts the real desktop program with the engine's remote-debugging port open on loopback and
// attaches to its windows through the DevTools protocol.
import { execFile, execFileSync, spawn } from "node:child_process";
import {
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  realpathSync,
  rmSync,
} from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import puppeteer from "puppeteer-core";

/** A free loopback port below the kernel's ephemeral range. The program binds it seconds after
 *  this probe let it go, while the stand-ins, the service and the core it starts bind port 0: an
 *  ephemeral port could be handed to one of them in between (the engine's debugging port was
 *  once), a port below that range never is. */
export async function freePort() {
  let low = 32768;
  try {
    low = Number(readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").split(/\s+/)[0]);
  } catch {
    // Not Linux: the usual start of the range.
  }
  // Lanes of files running side by side (scripts/desktop-lanes) each draw from a slice of their
  // own, so that two lanes' probes cannot both let the same port go to their programs.
  const lanes = Math.max(1, Number(process.env.HT_DESKTOP_LANES ?? "1") || 1);
  const lane = Math.min(lanes - 1, Math.max(0, Number(process.env.HT_DESKTOP_LANE ?? "0") || 0));
  const floor = Math.min(10000, low - 1000);
  const slice = Math.floor((low - floor) / lanes);
  for (let tries = 0; tries < 100; tries++) {
    const port = floor + lane * slice + Math.floor(Math.random() * slice);
    const free = await new Promise((resolve) => {
      const server = createServer();
      server.once("error", () => resolve(false));
      server.listen(port, "127.0.0.1", () => server.close(() => resolve(true)));
    });
    if (free) return port;
  }
  throw new Error("no free port below the ephemeral range");
}

/** Clicks a control that ends the program, such as "Close all": the answer to the click's release
 *  can be lost with the page as the program quits, which is the click's own doing. */
export async function clickToQuit(handle) {
  await handle.click().catch((e) => {
    if (e?.name !== "TargetCloseError") throw e;
  });
}

const WM_CLOSE = fileURLToPath(new URL("wm-close.py", import.meta.url));

/** Asks the program's main window to close as the window manager does for Alt+F4 (wm-close.py)
 *  and waits until `page` answers it: a question in a modal, or the page gone with its window.
 *  On a loaded display the message was seen to go unanswered: it never reached the program's X
 *  event filter while the program idled. A trader presses close again; so does this, once, after
 *  15 s, saying so on the test's output. Answers wm-close.py's output (the window's X id). */
export async function closeAsWindowManager(page, pid, title = "Main terminal") {
  const send = async () =>
    (await promisify(execFile)(WM_CLOSE, [String(pid), title], { timeout: 15000 })).stdout.trim();
  const answered = () =>
    page.evaluate(() => document.querySelector(".ht-modal") !== null).catch(() => true);
  const sent = await send();
  const first = await waitFor("the close answered", 15000, answered).catch(() => false);
  if (first) return sent;
  console.log(`the close sent to window ${sent} of program ${pid} went unanswered: sent again`);
  const again = await send();
  await waitFor(`the close sent again to window ${again} answered`, 30000, answered);
  return again;
}

/** Probes until `probe` answers something truthy, which it returns; throws once `timeoutMs` has
 *  passed. A probe is a round trip to the program or a read of /proc, cheap enough to repeat
 *  every 50 ms, so a wait ends within a frame or so of what it waits for. */
export async function waitFor(what, timeoutMs, probe) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe().catch(() => undefined);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Waits until `fn(arg)`, evaluated in `page`, answers true, probing from here: puppeteer's own
 *  waitForSelector and waitForFunction, set on a page that reloads or that was picked up while
 *  still loading its document, were left unanswered by this engine with the page ready. A read
 *  of the page that has no answer within 2 s (its document was being replaced) is asked again. */
export function waitInPage(page, what, timeoutMs, fn, arg) {
  const unanswered = () => new Promise((resolve) => setTimeout(resolve, 2000, false).unref());
  return waitFor(what, timeoutMs, () => Promise.race([page.evaluate(fn, arg), unanswered()]));
}

/** Waits until `selector` matches an element of `page` (waitInPage). */
export const waitForElement = (page, selector, timeoutMs) =>
  waitInPage(page, selector, timeoutMs, (sel) => document.querySelector(sel) !== null, selector);

// The parent of a process; null once it has ended.
function parentOf(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, "utf8").match(/^PPid:\s+(\d+)$/m);
    return m ? Number(m[1]) : null;
  } catch {
    return null;
  }
}

// The program's own process under `ancestor` (itself, or started by a launcher script), found by
// its executable; null while there is none.
function programUnder(ancestor, exe) {
  const wanted = realpathSync(exe);
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const pid = Number(name);
    let running;
    try {
      running = readlinkSync(`/proc/${pid}/exe`);
    } catch {
      continue;
    }
    if (running !== wanted) continue;
    for (let p = pid; p !== null && p > 1; p = parentOf(p)) {
      if (p === ancestor) return pid;
    }
  }
  return null;
}

// Where each thread of a process that should have ended waits, as the kernel tells it: a program
// that outlives its close shows here what holds it.
function threadsOf(pid) {
  try {
    const state = readFileSync(`/proc/${pid}/status`, "utf8").match(/^State:\s*(.*)$/m)?.[1];
    const threads = readdirSync(`/proc/${pid}/task`).map((tid) => {
      const read = (name) => readFileSync(`/proc/${pid}/task/${tid}/${name}`, "utf8").trim();
      return `  ${tid} ${read("comm")}: ${read("wchan")}`;
    });
    // The main thread's own stack, where the kernel's wait channel says only "futex".
    let stack;
    try {
      stack = execFileSync("gdb", ["-p", String(pid), "-batch", "-ex", "thread apply 1 bt 30"], {
        encoding: "utf8",
        timeout: 30000,
      });
    } catch (error) {
      stack = `no stack: ${error.message}`;
    }
    return `the previous program ${pid} still runs (${state}):\n${threads.join("\n")}\n${stack}`;
  } catch {
    return `the previous program ${pid} has ended`;
  }
}

// The environment a process was started with.
function environmentOf(pid) {
  const env = {};
  for (const entry of readFileSync(`/proc/${pid}/environ`, "utf8").split("\0")) {
    const eq = entry.indexOf("=");
    if (eq > 0) env[entry.slice(0, eq)] = entry.slice(eq + 1);
  }
  return env;
}

// Starts the program with its own data directory; `args` go to its command line (deep links),
// `env` adds to its environment. `launcher` starts the program through a script instead (which
// runs as a process group of its own, stopped as a whole).
export async function startTerminal({ args = [], env: extra = {}, launcher } = {}) {
  const exe = launcher ?? process.env.HT_TERMINAL_EXE;
  if (!exe) throw new Error("HT_TERMINAL_EXE names no executable");
  const dataDir = mkdtempSync(join(tmpdir(), "ht-desktop-"));
  const port = await freePort();
  let output = "";
  const env = {
    ...process.env,
    XDG_DATA_HOME: dataDir,
    HT_ALLOW_REMOTE_DEBUGGING: "1",
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    ...extra,
  };
  const child = spawn(exe, args, { env, stdio: ["ignore", "pipe", "pipe"], detached: !!launcher });
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((resolve) => child.once("exit", (code) => resolve(code)));

  // The running program's process id (under a launcher, the program the launcher started).
  const programPid = () => {
    const pid = launcher ? programUnder(child.pid, process.env.HT_TERMINAL_EXE) : child.pid;
    if (pid === null) throw new Error("the launcher runs no program");
    return pid;
  };

  // Starts the program a second time in the running one's environment (its data and runtime
  // folders, so its single-instance guard finds the running one), as the desktop does for a link;
  // resolves with its exit code and output once it has ended (bounded).
  const startAgain = (secondArgs, timeoutMs = 30000) =>
    new Promise((resolve, reject) => {
      const program = launcher ? process.env.HT_TERMINAL_EXE : exe;
      const secondEnv = launcher ? environmentOf(programPid()) : env;
      const second = spawn(program, secondArgs, {
        env: secondEnv,
        stdio: ["ignore", "pipe", "pipe"],
      });
      let secondOutput = "";
      second.stdout.on("data", (d) => (secondOutput += d));
      second.stderr.on("data", (d) => (secondOutput += d));
      const timer = setTimeout(() => {
        second.kill("SIGKILL");
        reject(new Error(`the second start did not end: ${secondOutput}`));
      }, timeoutMs);
      second.once("exit", (code) => {
        clearTimeout(timer);
        resolve({ code, output: secondOutput });
      });
    });

  const stop = async () => {
    if (launcher) {
      try {
        process.kill(-child.pid, "SIGTERM");
      } catch {
        // the group has ended already
      }
    } else {
      child.kill("SIGTERM");
    }
    await exited;
    rmSync(dataDir, { recursive: true, force: true });
  };
  // Attaches to the running program's engine and its main window's page.
  const attach = async () => {
    const browserURL = `http://127.0.0.1:${port}`;
    await waitFor("the remote-debugging port", 30000, async () => {
      const response = await fetch(`${browserURL}/json/version`);
      return response.ok;
    });
    const browser = await puppeteer.connect({ browserURL, defaultViewport: null });
    const page = await waitFor("the main window's page", 30000, async () => {
      const pages = await browser.pages();
      return pages.find((p) => p.url().startsWith("htapp://terminal/"));
    });
    await waitInPage(
      page,
      "the main window's page loaded",
      30000,
      () => document.readyState === "complete" && typeof window.__htIpc === "object",
    );
    return { page, browser };
  };

  // After the program has ended, attaches to the one a launcher starts next (HT_DEMO_RUNS).
  const attachToNext = async (previousPid) => {
    await waitFor("the next program", 60000, async () => {
      try {
        const pid = programPid();
        return pid !== previousPid;
      } catch {
        return false;
      }
    }).catch((error) => {
      throw new Error(`${error.message}\n${threadsOf(previousPid)}\nprogram output:\n${output}`, {
        cause: error,
      });
    });
    return attach();
  };
  try {
    const { page, browser } = await attach();
    return {
      page,
      browser,
      dataDir,
      output: () => output,
      stop,
      startAgain,
      programPid,
      attachToNext,
      exited,
    };
  } catch (error) {
    await stop();
    throw new Error(`${error.message}\nprogram output:\n${output}`, { cause: error });
  }
}

/** The real pointer and keyboard of the X display. */
export const xdotool = (...args) =>
  promisify(execFile)("xdotool", args.map(String), { timeout: 15000 });

/** The desktop point (physical pixels) of a point of the page given in CSS pixels. */
export async function desktopPoint(page, { x, y }) {
  return page.evaluate(
    async (p) => {
      const at = await window.__htIpc.invoke("window:inner_position");
      const sf = await window.__htIpc.invoke("window:scale_factor");
      return { x: Math.round(at.x + p.x * sf), y: Math.round(at.y + p.y * sf) };
    },
    { x, y },
  );
}

/** A selector of the `selector` elements whose tip reads `tip`: the pages' tips move an element's
 *  title into its data-tip the first time the pointer passes over it. */
export const withTip = (selector, tip) =>
  `${selector}[title="${tip}"], ${selector}[data-tip="${tip}"]`;

/** The page box (CSS pixels) of the first element matching `selector`, or null. */
export const boxOf = (page, selector) =>
  page.evaluate((sel) => {
    const e = document.querySelector(sel);
    if (!e) return null;
    const r = e.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  }, selector);

/** A dock stack of one panel. */
export const stack = (id, panel) => ({ type: "stack", id, panels: [panel], active: panel });

/** The main window's ladder and chart side by side. */
export const LADDER_AND_CHART = {
  type: "split",
  id: "root",
  orientation: "row",
  sizes: [0.3, 0.7],
  children: [stack("ml", "ladder"), stack("mc", "chart")],
};

/** Lays the signed-in main window out on one coin: the first-run tips seen, the old registry's
 *  one-time clean-up marked done, `symbol` the open coin and `tree` the dock; the page reloads
 *  into it. */
export async function openLaidOut(page, symbol, tree) {
  await waitForElement(page, ".ht-rail", 30000);
  await page.evaluate(
    ([coin, dock]) => {
      localStorage.setItem("ht.firstRunTips.seen.v1", "1");
      localStorage.setItem("ht.secondaryWindows.purged-2026-09-20", "1");
      localStorage.setItem("ht.lastSymbol", coin);
      localStorage.setItem("ht.symbolTabs", JSON.stringify([coin]));
      localStorage.setItem("ht.dockTree.v2", JSON.stringify(dock));
    },
    [symbol, tree],
  );
  await page.reload();
}

/** Once the base chart has its candles: the main window unmaximised at 0,0 and 1300 x 860. */
export async function placeMainWindow(page) {
  await waitForElement(page, '[data-panel-id="chart"] .ht-chart__plot[data-last-bar]', 60000);
  await page.evaluate(async () => {
    await window.__htIpc.invoke("window:unmaximize");
    await window.__htIpc.invoke("window:set_position", { x: 0, y: 0 });
    await window.__htIpc.invoke("window:set_size", { width: 1300, height: 860 });
  });
  await waitFor("the window at its size", 15000, () =>
    page.evaluate(() => window.innerWidth === 1300),
  );
}

/** A click of the real pointer at a page point. */
export async function pointerClick(page, at) {
  const p = await desktopPoint(page, at);
  await xdotool("mousemove", p.x, p.y);
  await xdotool("click", 1);
}

/** A press, a travel in steps and a release of the real pointer, from and to page points. */
export async function pointerDrag(page, from, to, steps = 8) {
  const a = await desktopPoint(page, from);
  const b = await desktopPoint(page, to);
  await xdotool("mousemove", a.x, a.y);
  await xdotool("mousedown", 1);
  for (let i = 1; i <= steps; i++) {
    await xdotool(
      "mousemove",
      Math.round(a.x + ((b.x - a.x) * i) / steps),
      Math.round(a.y + ((b.y - a.y) * i) / steps),
    );
  }
  await xdotool("mouseup", 1);
}

/** The page centre of the first element matching `selector`, once there is one. */
export async function centreOf(page, selector) {
  const b = await waitFor(selector, 15000, () => boxOf(page, selector));
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

/** The chart fits its candles, not the orders: its price axis is dragged down (zooming the price
 *  scale out), clear of the last-price flag on the axis, until `selector` is in the price pane.
 *  It is dragged at least once, as a trader would, and looked at only once the page has handled
 *  the release and painted twice since: the range a drag sets holds, while the fitted one follows
 *  the live bars and can leave a line it reached the moment after (under load a stop's line was
 *  found and gone 190 ms later with no order event between, the drag not yet handled). */
export async function zoomChartUntil(page, chart, selector, what) {
  let dragged = false;
  await waitFor(what, 30000, async () => {
    if (dragged && (await page.$(selector))) return true;
    dragged = true;
    const plot = await boxOf(page, `${chart} .ht-chart__plot .u-over`);
    const flag = await boxOf(page, `${chart} .ht-priceflag`);
    const upper = flag !== null && flag.y < plot.y + plot.height / 2;
    const x = plot.x + plot.width + 30;
    const y = plot.y + plot.height * (upper ? 0.6 : 0.15);
    await page.evaluate(() => {
      window.__htDragHandled = new Promise((resolve) => {
        const painted = () => requestAnimationFrame(() => requestAnimationFrame(resolve));
        addEventListener("mouseup", painted, { once: true, capture: true });
      });
    });
    await pointerDrag(page, { x, y }, { x, y: y + 100 }, 4);
    await page.evaluate(() =>
      Promise.race([window.__htDragHandled, new Promise((r) => setTimeout(r, 10000))]),
    );
    return false;
  });
}
