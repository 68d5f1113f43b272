// A panel dragged past the main window's edge with a real pointer (xdotool: the X server grabs
// the pointer during the press, so the page follows it outside its window) opens one dock window
// holding it and its pair.
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startTerminal, waitFor, xdotool } from "./terminal.js";

const DEMO = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "scripts", "demo");

let terminal;
before(async () => {
  terminal = await startTerminal({ launcher: DEMO, env: { HT_DEMO_SEED: "11" } });
});
after(async () => {
  await terminal?.browser.disconnect().catch(() => {});
  await terminal?.stop();
});

const LADDER = "ladder:ETHUSDT:inst1";
const CHART = "chart:ETHUSDT:inst2";

test("an instance chart dragged past the edge opens one dock window with it and its ladder", async () => {
  const { page } = terminal;
  await page.waitForSelector(".ht-rail", { timeout: 30000 });
  await page.evaluate(
    (ladder, chart) => {
      localStorage.setItem("ht.firstRunTips.seen.v1", "1");
      localStorage.setItem("ht.secondaryWindows.purged-2026-09-20", "1");
      const stack = (id, panel) => ({ type: "stack", id, panels: [panel], active: panel });
      localStorage.setItem(
        "ht.dockTree.v2",
        JSON.stringify({
          type: "split",
          id: "root",
          orientation: "row",
          sizes: [0.4, 0.6],
          children: [stack("l", ladder), stack("c", chart)],
        }),
      );
    },
    LADDER,
    CHART,
  );
  await page.reload();
  await page.waitForSelector(`[data-panel-id="${CHART}"]`, { timeout: 30000 });
  // Room beside the main window for the release.
  await page.evaluate(async () => {
    await window.__htIpc.invoke("window:unmaximize");
    await window.__htIpc.invoke("window:set_position", { x: 0, y: 0 });
    await window.__htIpc.invoke("window:set_size", { width: 900, height: 700 });
  });
  const header = await waitFor("the chart's header on screen", 15000, () =>
    page.evaluate(async (chart) => {
      if (window.innerWidth > 900) return null;
      const panel = [...document.querySelectorAll(".ht-panel")].find((p) =>
        p.querySelector(`[data-panel-id="${chart}"]`),
      );
      const hd = panel?.querySelector(".ht-panel__hd");
      if (!hd) return null;
      const r = hd.getBoundingClientRect();
      const origin = await window.__htIpc.invoke("window:inner_position");
      return { x: origin.x + r.left + 40, y: origin.y + r.top + r.height / 2 };
    }, CHART),
  );

  await xdotool("mousemove", Math.round(header.x), Math.round(header.y));
  await xdotool("mousedown", 1);
  for (const [dx, dy] of [
    [20, 0],
    [200, 50],
    [700, 120],
    [1000, 150],
  ]) {
    await xdotool("mousemove", Math.round(header.x + dx), Math.round(header.y + dy));
  }
  await xdotool("mouseup", 1);

  const docks = await waitFor("a dock window", 30000, async () => {
    const labels = await page.evaluate(() => window.__htIpc.invoke("window:get_all_windows"));
    const found = labels.filter((l) => l.startsWith("dock-"));
    return found.length > 0 ? found : null;
  });
  assert.equal(docks.length, 1);
  const winId = docks[0].slice("dock-".length);
  const dock = await waitFor("the dock window's page", 30000, async () =>
    (await terminal.browser.pages()).find((p) => p.url().includes(`dock=${winId}&`)),
  );
  const panels = await waitFor("the dock window's tree", 30000, () =>
    dock
      .evaluate(() =>
        [...document.querySelectorAll("[data-panel-id]")].map((e) =>
          e.getAttribute("data-panel-id"),
        ),
      )
      .then((ids) => (ids.length >= 2 ? ids : null)),
  );
  assert.deepEqual(panels.map((id) => id.split(":").slice(0, 2).join(":")).sort(), [
    "chart:ETHUSDT",
    "ladder:ETHUSDT",
  ]);
  const left = await page.evaluate(() =>
    [...document.querySelectorAll("[data-panel-id]")].map((e) => e.getAttribute("data-panel-id")),
  );
  assert.ok(!left.includes(CHART) && !left.includes(LADDER), left.join(","));
});

// The main window maximised holds every point of the screen in its rectangle, also where a dock
// window lies above it: a release there hands the panel to the dock window, which is on top.
// Uses the dock window the test above opened.
test("a panel released over a dock window above the maximised main window moves there", async () => {
  const { page } = terminal;
  const label = await waitFor("the dock window", 15000, async () =>
    (await page.evaluate(() => window.__htIpc.invoke("window:get_all_windows"))).find((l) =>
      l.startsWith("dock-"),
    ),
  );
  const dock = await waitFor("the dock window's page", 30000, async () =>
    (await terminal.browser.pages()).find((p) =>
      p.url().includes(`dock=${label.slice("dock-".length)}&`),
    ),
  );
  await page.evaluate(() => {
    const stack = (id, panel) => ({ type: "stack", id, panels: [panel], active: panel });
    window.dispatchEvent(
      new CustomEvent("ht:applyLayout", {
        detail: {
          type: "split",
          id: "root",
          orientation: "row",
          sizes: [0.3, 0.7],
          children: [stack("a", "watchlist"), stack("b", "positions")],
        },
      }),
    );
  });
  await page.waitForSelector('[data-panel-id="watchlist"]', { timeout: 15000 });
  const rect = { x: 700, y: 300, width: 600, height: 400 };
  await page.evaluate(
    async (dockLabel, r) => {
      // No window manager runs under Xvfb to give a maximised window the screen: the test does.
      const screen = await window.__htIpc.invoke("window:primary_monitor");
      await window.__htIpc.invoke("window:set_position", { x: 0, y: 0 });
      await window.__htIpc.invoke("window:set_size", screen.size);
      await window.__htIpc.invoke("window:maximize");
      await window.__htIpc.invoke("window:set_position", { label: dockLabel, x: r.x, y: r.y });
      await window.__htIpc.invoke("window:set_size", {
        label: dockLabel,
        width: r.width,
        height: r.height,
      });
      await window.__htIpc.invoke("window:set_focus", { label: dockLabel });
    },
    label,
    rect,
  );
  const target = { x: rect.x + rect.width / 2, y: rect.y + rect.height / 2 };
  await waitFor("the dock window on top inside the maximised main window", 15000, async () => {
    const [over, maximised] = await page.evaluate(
      (t) =>
        Promise.all([
          window.__htIpc.invoke("window_label_at", t),
          window.__htIpc.invoke("window:is_maximized"),
        ]),
      target,
    );
    const covered = await page.evaluate(
      (t) => t.x < window.innerWidth && t.y < window.innerHeight,
      target,
    );
    return over === label && maximised && covered;
  });
  const header = await waitFor("the screener's header", 15000, () =>
    page.evaluate(async () => {
      const panel = [...document.querySelectorAll(".ht-panel")].find((p) =>
        p.querySelector('[data-panel-id="watchlist"]'),
      );
      const hd = panel?.querySelector(".ht-panel__hd");
      if (!hd) return null;
      const r = hd.getBoundingClientRect();
      const origin = await window.__htIpc.invoke("window:inner_position");
      return { x: origin.x + r.left + 40, y: origin.y + r.top + r.height / 2 };
    }),
  );

  await xdotool("mousemove", Math.round(header.x), Math.round(header.y));
  await xdotool("mousedown", 1);
  for (const [x, y] of [
    [header.x + 20, header.y],
    [header.x + 300, header.y + 150],
    [target.x - 50, target.y - 20],
    [target.x, target.y],
  ]) {
    await xdotool("mousemove", Math.round(x), Math.round(y));
  }
  await xdotool("mouseup", 1);

  await waitFor("the screener in the dock window", 30000, () =>
    dock.evaluate(() => document.querySelector('[data-panel-id="watchlist"]') !== null),
  );
  const left = await page.evaluate(() =>
    [...document.querySelectorAll("[data-panel-id]")].map((e) => e.getAttribute("data-panel-id")),
  );
  assert.deepEqual(left, ["positions"]);
});
