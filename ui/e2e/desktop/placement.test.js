// Coin placement and placement drags across the program's windows, with the real pointer
// (xdotool) and the core's cursor watch deciding which window lies under it: a coin armed in the
// main window opens in a dock window's ladder, and "Chart" dragged from the menu lands in the dock
// window or, over the desktop, opens a 480 x 420 window at the point.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { startTerminal, waitFor } from "./terminal.js";

const DEMO = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "scripts", "demo");
const xdotool = (...args) => promisify(execFile)("xdotool", args.map(String), { timeout: 15000 });

const DOCK_LADDER = "ladder:ETHUSDT:inst5";
const DOCK_CHART = "chart:ETHUSDT:inst5";

let terminal;
let dock;
before(async () => {
  terminal = await startTerminal({ launcher: DEMO, env: { HT_DEMO_SEED: "13" } });
  const { page } = terminal;
  await page.waitForSelector(".ht-rail", { timeout: 30000 });
  await page.evaluate(
    (ladder, chart) => {
      localStorage.setItem("ht.firstRunTips.seen.v1", "1");
      localStorage.setItem("ht.secondaryWindows.purged-2026-09-20", "1");
      localStorage.setItem(
        "ht.secondaryWindows",
        JSON.stringify([{ winId: "p1", symbol: "ETHUSDT", kind: "ladder" }]),
      );
      const stack = (id, panel) => ({ type: "stack", id, panels: [panel], active: panel });
      localStorage.setItem(
        "ht.sec.p1.dockTree",
        JSON.stringify({
          type: "split",
          id: "root",
          orientation: "row",
          sizes: [0.5, 0.5],
          children: [stack("l", ladder), stack("c", chart)],
        }),
      );
      // The main window: the base ladder and chart of BTCUSDT.
      localStorage.setItem("ht.lastSymbol", "BTCUSDT");
      localStorage.setItem("ht.symbolTabs", '["BTCUSDT"]');
      localStorage.setItem(
        "ht.dockTree.v2",
        JSON.stringify({
          type: "split",
          id: "root",
          orientation: "row",
          sizes: [0.5, 0.5],
          children: [stack("ml", "ladder"), stack("mc", "chart")],
        }),
      );
      localStorage.setItem(
        "ht.sec.p1.bounds",
        JSON.stringify({ x: 920, y: 0, width: 500, height: 600 }),
      );
    },
    DOCK_LADDER,
    DOCK_CHART,
  );
  await page.reload();
  await page.waitForSelector('[data-panel-id="ladder"]', { timeout: 30000 });
  await page.evaluate(async () => {
    await window.__htIpc.invoke("window:unmaximize");
    await window.__htIpc.invoke("window:set_position", { x: 0, y: 0 });
    await window.__htIpc.invoke("window:set_size", { width: 900, height: 700 });
  });
  dock = await waitFor("the dock window's page", 60000, async () =>
    (await terminal.browser.pages()).find((p) => p.url().includes("dock=p1&")),
  );
  await dock.waitForSelector(`[data-panel-id="${DOCK_LADDER}"]`, { timeout: 30000 });
});
after(async () => {
  await terminal?.browser.disconnect().catch(() => {});
  await terminal?.stop();
});

/** The desktop point (physical pixels) at the centre of an element of a page. */
async function centreOf(page, selector) {
  return page.evaluate(async (sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    const at = await window.__htIpc.invoke("window:inner_position");
    const sf = await window.__htIpc.invoke("window:scale_factor");
    return {
      x: Math.round(at.x + (r.left + r.width / 2) * sf),
      y: Math.round(at.y + (r.top + r.height / 2) * sf),
    };
  }, selector);
}

const panelsOf = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("[data-panel-id]")].map((e) => e.dataset.panelId),
  );

test("a coin armed from the main window's palette opens in the dock window's ladder clicked", async () => {
  const { page } = terminal;
  await page.bringToFront();
  await page.keyboard.down("Control");
  await page.keyboard.press("k");
  await page.keyboard.up("Control");
  const input = await page.waitForSelector('input[placeholder="Symbol or command…"]', {
    timeout: 15000,
  });
  await input.type("SOLUSDT");
  await waitFor("SOLUSDT listed", 15000, () =>
    page.evaluate(() => document.body.textContent.includes("SOLUSDT")),
  );
  await page.keyboard.press("Enter");
  await page.waitForSelector(".ht-placepill", { timeout: 10000 });
  assert.match(
    await page.evaluate(() => document.querySelector(".ht-placepill").textContent),
    /Click a chart or ladder to open SOLUSDT · Esc to cancel/,
  );
  // The main window's coin is still its own until the click.
  assert.ok((await panelsOf(page)).includes("ladder"));

  const target = await centreOf(dock, `[data-panel-id="${DOCK_LADDER}"]`);
  await xdotool("mousemove", target.x, target.y);
  await waitFor("the drop hint in the dock window", 10000, () =>
    dock.evaluate(() => document.querySelector(".ht-dock__dropmark") !== null),
  );
  await xdotool("click", 1);
  await waitFor("the dock window's pair renamed to SOLUSDT", 15000, async () =>
    (await panelsOf(dock)).includes("ladder:SOLUSDT:inst5"),
  );
  assert.ok((await panelsOf(dock)).includes("chart:SOLUSDT:inst5"));
  // The arming window ends its own placement: no badge, no pill.
  await waitFor("main's cue gone", 10000, () =>
    page.evaluate(
      () =>
        document.querySelector(".ht-placepill") === null &&
        document.querySelector(".ht-placecursor") === null,
    ),
  );
});

/** Presses "Chart" in the main window's Windows › Add panel menu and drags it to a desktop point. */
async function dragChartTo(page, to) {
  await page.bringToFront();
  const clickText = (text) =>
    page.evaluate((t) => {
      const b = [...document.querySelectorAll("button")].find((e) => e.textContent.trim() === t);
      b?.click();
      return b !== undefined;
    }, text);
  await waitFor("the Windows menu", 10000, () => clickText("Windows"));
  await waitFor("Add panel", 10000, () => clickText("Add panel›"));
  const item = await waitFor("the Chart item", 10000, () =>
    page.evaluate(async () => {
      const b = [...document.querySelectorAll(".ht-menubar__item[data-drag]")].find(
        (e) => e.textContent.trim() === "Chart",
      );
      if (!b) return null;
      const r = b.getBoundingClientRect();
      const at = await window.__htIpc.invoke("window:inner_position");
      return { x: Math.round(at.x + r.left + 20), y: Math.round(at.y + r.top + r.height / 2) };
    }),
  );
  await xdotool("mousemove", item.x, item.y);
  await xdotool("mousedown", 1);
  // Steps, so the page and the cursor watch see the travel.
  for (let i = 1; i <= 12; i++) {
    await xdotool(
      "mousemove",
      Math.round(item.x + ((to.x - item.x) * i) / 12),
      Math.round(item.y + ((to.y - item.y) * i) / 12),
    );
  }
}

test('"Chart" dragged from the menu onto the dock window lands there', async () => {
  const { page } = terminal;
  const before = (await panelsOf(dock)).length;
  const target = await centreOf(dock, `[data-panel-id="chart:SOLUSDT:inst5"]`);
  await dragChartTo(page, target);
  await xdotool("mouseup", 1);
  await waitFor("a chart added to the dock window", 15000, async () => {
    const panels = await panelsOf(dock);
    // The main window shows the base chart already, so the drag carries a chart of its coin.
    return panels.length === before + 1 && panels.some((p) => p.startsWith("chart:BTCUSDT:"));
  });
});

test('"Chart" released over the desktop opens a 480 x 420 window at the point, shown by the ghost', async () => {
  const { page } = terminal;
  const labels = () => page.evaluate(() => window.__htIpc.invoke("window:get_all_windows"));
  const docksBefore = (await labels()).filter((l) => l.startsWith("dock-"));
  const to = { x: 700, y: 780 }; // below the main window, beside nothing
  await dragChartTo(page, to);
  await waitFor("the ghost shown", 10000, async () =>
    page.evaluate(() =>
      window.__htIpc.invoke("window:is_visible", { label: "placement-ghost" }).catch(() => false),
    ),
  );
  await xdotool("mouseup", 1);
  const opened = await waitFor("a new dock window", 20000, async () =>
    (await labels()).find((l) => l.startsWith("dock-") && !docksBefore.includes(l)),
  );
  const bounds = await waitFor("its bounds at the point", 15000, async () => {
    const b = await page.evaluate(
      (label) =>
        Promise.all([
          window.__htIpc.invoke("window:inner_position", { label }),
          window.__htIpc.invoke("window:inner_size", { label }),
        ]),
      opened,
    );
    return b[1].width === 480 ? b : null;
  });
  assert.deepEqual(bounds[1], { width: 480, height: 420 });
  // Centred on the point, its top 24 px above it, kept on the 1440 x 900 screen.
  assert.equal(bounds[0].x, 700 - 240);
  assert.equal(bounds[0].y, 900 - 420);
  assert.equal(
    await page.evaluate(() =>
      window.__htIpc.invoke("window:is_visible", { label: "placement-ghost" }),
    ),
    false,
  );
});
