// Coin placement and placement drags across the program's windows, with the real pointer
// (xdotool) and the core's cursor watch deciding which window lies under it: a coin armed in the
// main window opens in a dock window's ladder, and "Chart" dragged from the menu lands in the dock
// window or, over the desktop, opens a 480 x 420 window at the point.
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startTerminal, waitFor } from "./terminal.js";
import {
  armFromPalette,
  centreOf,
  openBesideDockWindow,
  panelsOf,
  row,
  stack,
  travel,
  xdotool,
} from "./twoWindows.js";

const DEMO = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "scripts", "demo");

const DOCK_LADDER = "ladder:ETHUSDT:inst5";
const DOCK_CHART = "chart:ETHUSDT:inst5";

let terminal;
let dock;
before(async () => {
  terminal = await startTerminal({ launcher: DEMO, env: { HT_DEMO_SEED: "13" } });
  // The main window: the base ladder and chart of BTCUSDT.
  dock = await openBesideDockWindow(terminal, {
    mainSymbol: "BTCUSDT",
    mainTree: row(stack("ml", "ladder"), stack("mc", "chart")),
    dockTree: row(stack("l", DOCK_LADDER), stack("c", DOCK_CHART)),
    dockPanel: DOCK_LADDER,
    dockSymbol: "SOLUSDT",
  });
});
after(async () => {
  await terminal?.browser.disconnect().catch(() => {});
  await terminal?.stop();
});

/** The cursor watch's samples a page hears while the pointer travels to a point and rests
 *  there past several of the watch's ticks (16 ms). */
async function cursorSamplesWhileMoving(page, to) {
  await page.evaluate(() => {
    window.__cursorSamples = 0;
    window.__stopCounting?.();
    window.__stopCounting = window.__htIpc.listen("globalCursorMove", () => {
      window.__cursorSamples += 1;
    });
  });
  await travel({ x: to.x - 80, y: to.y - 60 }, to, 8);
  const rested = Date.now();
  await waitFor("the pointer at rest", 5000, async () => Date.now() - rested > 500);
  return page.evaluate(() => {
    window.__stopCounting();
    return window.__cursorSamples;
  });
}

test("a coin armed from the main window's palette opens in the dock window's ladder clicked", async () => {
  const { page } = terminal;
  await armFromPalette(page, "SOLUSDT");
  assert.match(
    await page.evaluate(() => document.querySelector(".ht-placepill").textContent),
    /Click a chart or ladder to open SOLUSDT · Esc to cancel/,
  );
  // The main window's coin is still its own until the click.
  assert.ok((await panelsOf(page)).includes("ladder"));

  const target = await centreOf(dock, `[data-panel-id="${DOCK_LADDER}"]`);
  // While the coin is armed the core's cursor watch tells every window where the pointer is.
  assert.ok((await cursorSamplesWhileMoving(page, { x: 300, y: 300 })) > 0);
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
  // ... and its cursor watch: the pointer moving over the windows reaches no window any more.
  assert.equal(await cursorSamplesWhileMoving(page, target), 0);
});

/** Presses an item of the main window's Windows › Add panel menu and drags it to a desktop
 *  point. */
async function dragMenuItemTo(page, label, to) {
  await page.bringToFront();
  const clickText = (text) =>
    page.evaluate((t) => {
      const b = [...document.querySelectorAll("button")].find((e) => e.textContent.trim() === t);
      b?.click();
      return b !== undefined;
    }, text);
  await waitFor("the Windows menu", 10000, () => clickText("Windows"));
  await waitFor("Add panel", 10000, () => clickText("Add panel›"));
  const item = await waitFor(`the ${label} item`, 10000, () =>
    page.evaluate(async (text) => {
      const b = [...document.querySelectorAll(".ht-menubar__item[data-drag]")].find(
        (e) => e.textContent.trim() === text,
      );
      if (!b) return null;
      const r = b.getBoundingClientRect();
      const at = await window.__htIpc.invoke("window:inner_position");
      return { x: Math.round(at.x + r.left + 20), y: Math.round(at.y + r.top + r.height / 2) };
    }, label),
  );
  await xdotool("mousemove", item.x, item.y);
  await xdotool("mousedown", 1);
  await travel(item, to);
}

test('"Chart" dragged from the menu onto the dock window lands there', async () => {
  const { page } = terminal;
  const before = (await panelsOf(dock)).length;
  const target = await centreOf(dock, `[data-panel-id="chart:SOLUSDT:inst5"]`);
  await dragMenuItemTo(page, "Chart", target);
  await xdotool("mouseup", 1);
  await waitFor("a chart added to the dock window", 15000, async () => {
    const panels = await panelsOf(dock);
    // The main window shows the base chart already, so the drag carries a chart of its coin.
    return panels.length === before + 1 && panels.some((p) => p.startsWith("chart:BTCUSDT:"));
  });
});

test('"Full window" dragged onto the dock window adds a ladder and a chart of its coin and a screener', async () => {
  const { page } = terminal;
  const before = await panelsOf(dock);
  const target = await centreOf(dock, `[data-panel-id="ladder:SOLUSDT:inst5"]`);
  await dragMenuItemTo(page, "Full window", target);
  await xdotool("mouseup", 1);
  const added = await waitFor("the full window's panels in the dock window", 15000, async () => {
    const panels = (await panelsOf(dock)).filter((p) => !before.includes(p));
    return panels.length === 3 ? panels : null;
  });
  // The dock window's own coin, SOLUSDT (not the main window's), each panel with a tag new to it.
  const kinds = added.map((p) => p.split(":").slice(0, 2).join(":")).sort();
  assert.deepEqual(kinds, ["chart:SOLUSDT", "ladder:SOLUSDT", "watchlist:"]);
  const tags = added.map((p) => p.split(":")[2]);
  const known = before.map((p) => p.split(":")[2]);
  assert.equal(new Set(tags).size, 3);
  assert.ok(tags.every((t) => t && !known.includes(t)));
});

test('"Chart" released over the desktop opens a 480 x 420 window at the point, shown by the ghost', async () => {
  const { page } = terminal;
  const labels = () => page.evaluate(() => window.__htIpc.invoke("window:get_all_windows"));
  const docksBefore = (await labels()).filter((l) => l.startsWith("dock-"));
  const to = { x: 700, y: 780 }; // below the main window, beside nothing
  await dragMenuItemTo(page, "Chart", to);
  await waitFor("the ghost shown", 20000, async () =>
    page.evaluate(() =>
      window.__htIpc.invoke("window:is_visible", { label: "placement-ghost" }).catch(() => false),
    ),
  );
  // The ghost covers the window the release opens.
  assert.deepEqual(
    await page.evaluate(() =>
      Promise.all([
        window.__htIpc.invoke("window:inner_position", { label: "placement-ghost" }),
        window.__htIpc.invoke("window:inner_size", { label: "placement-ghost" }),
      ]),
    ),
    [
      { x: 700 - 240, y: 900 - 420 },
      { width: 480, height: 420 },
    ],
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
