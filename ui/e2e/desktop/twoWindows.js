// The main window beside one dock window, and the real pointer (xdotool) between them: what the
// desktop tests of gestures across the program's windows share. The X display has no window
// manager, so the windows lie where they are put: the main window at the top left, the dock
// window to its right.
import { stack, waitFor, waitForElement, xdotool } from "./terminal.js";

export { stack, xdotool };

/** Two stacks side by side. */
export const row = (left, right) => ({
  type: "split",
  id: "root",
  orientation: "row",
  sizes: [0.5, 0.5],
  children: [left, right],
});

/** Lays out the main window (900 x 700 at the origin, `mainTree` for the coin `mainSymbol`) and
 *  the dock window "p1" (500 x 600 right of it, `dockTree`, its own coin `dockSymbol`), then
 *  waits until the dock window shows `dockPanel`; answers the dock window's page. */
export async function openBesideDockWindow(
  terminal,
  { mainSymbol, mainTree, dockTree, dockPanel, dockSymbol = "ETHUSDT" },
) {
  const { page } = terminal;
  await waitForElement(page, ".ht-rail", 30000);
  await page.evaluate(
    (symbol, main, dock, dockSymbol) => {
      localStorage.setItem("ht.firstRunTips.seen.v1", "1");
      localStorage.setItem("ht.secondaryWindows.purged-2026-09-20", "1");
      localStorage.setItem(
        "ht.secondaryWindows",
        JSON.stringify([{ winId: "p1", symbol: "ETHUSDT", kind: "ladder" }]),
      );
      localStorage.setItem("ht.sec.p1.dockTree", JSON.stringify(dock));
      localStorage.setItem("ht.sec.p1.lastSymbol", dockSymbol);
      localStorage.setItem("ht.sec.p1.symbolTabs", JSON.stringify([dockSymbol]));
      localStorage.setItem("ht.lastSymbol", symbol);
      localStorage.setItem("ht.symbolTabs", JSON.stringify([symbol]));
      localStorage.setItem("ht.dockTree.v2", JSON.stringify(main));
      localStorage.setItem(
        "ht.sec.p1.bounds",
        JSON.stringify({ x: 920, y: 0, width: 500, height: 600 }),
      );
    },
    mainSymbol,
    mainTree,
    dockTree,
    dockSymbol,
  );
  await page.reload();
  await waitForElement(page, '[data-panel-id="ladder"]', 30000);
  await page.evaluate(async () => {
    await window.__htIpc.invoke("window:unmaximize");
    await window.__htIpc.invoke("window:set_position", { x: 0, y: 0 });
    await window.__htIpc.invoke("window:set_size", { width: 900, height: 700 });
  });
  const dock = await waitFor("the dock window's page", 60000, async () =>
    (await terminal.browser.pages()).find((p) => p.url().includes("dock=p1&")),
  );
  await waitForElement(dock, `[data-panel-id="${dockPanel}"]`, 30000);
  return dock;
}

/** The desktop point (physical pixels) at the centre of an element of a page. */
export async function centreOf(page, selector) {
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

/** The ids of the panels a page shows. */
export const panelsOf = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("[data-panel-id]")].map((e) => e.dataset.panelId),
  );

/** Moves the held pointer from one desktop point to another in steps, so the page and the
 *  cursor watch see the travel. */
export async function travel(from, to, steps = 12) {
  for (let i = 1; i <= steps; i++) {
    await xdotool(
      "mousemove",
      Math.round(from.x + ((to.x - from.x) * i) / steps),
      Math.round(from.y + ((to.y - from.y) * i) / steps),
    );
  }
}

/** Arms a coin from the main window's palette (Ctrl+K, the symbol, Enter). */
export async function armFromPalette(page, symbol) {
  await page.bringToFront();
  await page.keyboard.down("Control");
  await page.keyboard.press("k");
  await page.keyboard.up("Control");
  const input = await page.waitForSelector('input[placeholder="Symbol or command…"]', {
    timeout: 15000,
  });
  await input.type(symbol);
  await waitFor(`${symbol} listed`, 15000, () =>
    page.evaluate((s) => document.body.textContent.includes(s), symbol),
  );
  await page.keyboard.press("Enter");
  await page.waitForSelector(".ht-placepill", { timeout: 10000 });
}
