// Panel links across the program's windows with the real pointer (xdotool): the main window's
// ladder linked to a dock window's chart by dragging its link handle, a coin switched in the main
// window followed once in the dock window with nothing sent back, and a Shift sweep over three
// panels of both windows linking them all to the ladder.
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

// Three endpoints besides the main window's own: a chart in the main window, a ladder and a
// chart of tags of their own in the dock window.
const MAIN_CHART_TAG = "inst7";
const DOCK_LADDER_TAG = "inst5";
const DOCK_CHART_TAG = "inst6";
const LINKS_KEY = "ht.panelLinks.v2";

let terminal;
let dock;
const warnings = [];
before(async () => {
  terminal = await startTerminal({ launcher: DEMO, env: { HT_DEMO_SEED: "17" } });
  dock = await openBesideDockWindow(terminal, {
    mainSymbol: "BTCUSDT",
    mainTree: row(stack("ml", "ladder"), stack("mc", `chart:ETHUSDT:${MAIN_CHART_TAG}`)),
    dockTree: row(
      stack("dl", `ladder:ETHUSDT:${DOCK_LADDER_TAG}`),
      stack("dc", `chart:ETHUSDT:${DOCK_CHART_TAG}`),
    ),
    dockPanel: `chart:ETHUSDT:${DOCK_CHART_TAG}`,
  });
  for (const page of [terminal.page, dock]) {
    page.on("console", (m) => {
      if (m.text().includes("[link]")) warnings.push(m.text());
    });
  }
});
after(async () => {
  await terminal?.browser.disconnect().catch(() => {});
  await terminal?.stop();
});

/** The panel of a page with an instance tag, whatever its coin. */
const panelWithTag = async (page, kind, tag) =>
  (await panelsOf(page)).find((p) => p.startsWith(`${kind}:`) && p.endsWith(`:${tag}`));

/** The link groups as every window reads them. */
const groups = (page) =>
  page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "[]"), LINKS_KEY);

/** The desktop point of the main window's ladder's link handle, once it shows the state. */
async function ladderHandle(page, linked) {
  const selector = `[data-stack-id="ml"] .ht-panel__btn[aria-label^="${linked ? "Linked" : "Unlinked"}"]`;
  await page.waitForSelector(selector, { timeout: 10000 });
  return centreOf(page, selector);
}

/** Records every coin a page's panel shows, from now on, in the page itself. */
function recordCoins(page, selector) {
  return page.evaluate((sel) => {
    const seen = [];
    const note = () => {
      const coin = document.querySelector(sel)?.dataset.panelId.split(":")[1] ?? null;
      if (coin !== null && seen[seen.length - 1] !== coin) seen.push(coin);
    };
    note();
    new MutationObserver(note).observe(document.body, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ["data-panel-id"],
    });
    window.__coinsSeen = seen;
  }, selector);
}
const coinsSeen = (page) => page.evaluate(() => window.__coinsSeen);

/** The main window's coin, as its base ladder shows it. */
const mainCoin = (page) =>
  page.evaluate(
    () => document.querySelector('[data-panel-id="ladder"] .ht-ladder-panel')?.dataset.symbol,
  );

test("main's ladder linked to the dock window's chart by the handle: a coin switch in main switches it once", async () => {
  const { page } = terminal;
  await page.bringToFront();
  const handle = await ladderHandle(page, false);
  const target = await centreOf(dock, `[data-panel-id="chart:ETHUSDT:${DOCK_CHART_TAG}"]`);
  await xdotool("mousemove", handle.x, handle.y);
  await xdotool("mousedown", 1);
  await travel(handle, target);
  await xdotool("mouseup", 1);
  // The chart takes the ladder's coin and joins its group.
  await waitFor("the dock window's chart on BTCUSDT", 15000, async () =>
    (await panelsOf(dock)).includes(`chart:BTCUSDT:${DOCK_CHART_TAG}`),
  );
  assert.deepEqual(await groups(page), [["main|win", `dock-p1|${DOCK_CHART_TAG}`]]);
  assert.equal(await mainCoin(page), "BTCUSDT");

  await recordCoins(dock, `[data-panel-id^="chart:"][data-panel-id$=":${DOCK_CHART_TAG}"]`);
  // Every coin pushed between the windows, as the main window hears the program's messages.
  await page.evaluate(() => {
    window.__pushes = [];
    window.__htIpc.listen("link:setSymbol", (p) => window.__pushes.push(p));
  });
  // The trader switches the main window's coin: SOLUSDT armed from the palette and placed in
  // the main window's own ladder.
  await armFromPalette(page, "SOLUSDT");
  const ladder = await centreOf(page, '[data-panel-id="ladder"]');
  await xdotool("mousemove", ladder.x, ladder.y);
  await xdotool("click", 1);
  await waitFor("main on SOLUSDT", 15000, async () => (await mainCoin(page)) === "SOLUSDT");
  await waitFor("the dock window's chart on SOLUSDT", 15000, async () =>
    (await panelsOf(dock)).includes(`chart:SOLUSDT:${DOCK_CHART_TAG}`),
  );
  // Nothing flips back while a received coin could still count as landing (2 s), nor after.
  const landed = Date.now();
  await waitFor("the landing grace passed", 10000, async () => Date.now() - landed > 3000);
  assert.deepEqual(await coinsSeen(dock), ["BTCUSDT", "SOLUSDT"]);
  // One push, to the chart; none back to the main window.
  assert.deepEqual(await page.evaluate(() => window.__pushes), [
    { to: `dock-p1|${DOCK_CHART_TAG}`, symbol: "SOLUSDT" },
  ]);
  assert.equal(await mainCoin(page), "SOLUSDT");
  assert.equal(
    await panelWithTag(dock, "ladder", DOCK_LADDER_TAG),
    `ladder:ETHUSDT:${DOCK_LADDER_TAG}`,
  );
  assert.deepEqual(warnings, []);
});

test("Shift held over three panels of two windows links all three to the ladder", async () => {
  const { page } = terminal;
  await page.bringToFront();
  // A fresh start: a click on the linked handle takes the ladder out of its group, which leaves
  // no group.
  const linked = await ladderHandle(page, true);
  await xdotool("mousemove", linked.x, linked.y);
  await xdotool("click", 1);
  await waitFor("no group left", 10000, async () => (await groups(page)).length === 0);
  const coin = await mainCoin(page);
  const handle = await ladderHandle(page, false);
  const over = [
    [page, "mc", await centreOf(page, `[data-stack-id="mc"]`)],
    [dock, "dl", await centreOf(dock, `[data-stack-id="dl"]`)],
    [dock, "dc", await centreOf(dock, `[data-stack-id="dc"]`)],
  ];
  await xdotool("mousemove", handle.x, handle.y);
  await xdotool("mousedown", 1);
  await travel(handle, { x: handle.x + 12, y: handle.y + 12 }, 3);
  await xdotool("keydown", "shift");
  let from = { x: handle.x + 12, y: handle.y + 12 };
  try {
    for (const [where, stackId, point] of over) {
      await travel(from, point);
      from = point;
      // Each panel swept takes the ladder's coin before the pointer moves on.
      await waitFor(`${stackId} swept`, 15000, () =>
        where.evaluate(
          (id, symbol) =>
            document
              .querySelector(`[data-stack-id="${id}"] [data-panel-id]`)
              ?.dataset.panelId.includes(`:${symbol}:`),
          stackId,
          coin,
        ),
      );
    }
  } finally {
    await xdotool("mouseup", 1);
    await xdotool("keyup", "shift");
  }
  await waitFor("one group of four endpoints", 15000, async () => {
    const now = await groups(page);
    return now.length === 1 && now[0].length === 4;
  });
  assert.deepEqual((await groups(page))[0].sort(), [
    `dock-p1|${DOCK_LADDER_TAG}`,
    `dock-p1|${DOCK_CHART_TAG}`,
    `main|${MAIN_CHART_TAG}`,
    "main|win",
  ]);
  assert.equal(
    await panelWithTag(page, "chart", MAIN_CHART_TAG),
    `chart:${coin}:${MAIN_CHART_TAG}`,
  );
  assert.equal(
    await panelWithTag(dock, "ladder", DOCK_LADDER_TAG),
    `ladder:${coin}:${DOCK_LADDER_TAG}`,
  );
  assert.equal(
    await panelWithTag(dock, "chart", DOCK_CHART_TAG),
    `chart:${coin}:${DOCK_CHART_TAG}`,
  );
  // The sweep's outlines end with the gesture in both windows.
  for (const where of [page, dock]) {
    await waitFor("no outline left", 10000, () =>
      where.evaluate(() => document.querySelector(".ht-dock__link") === null),
    );
  }
  assert.deepEqual(warnings, []);
});
