// Trading and drawing on the chart in the real program, with the real pointer (xdotool), where the
// engine decides about the pointer events on the chart's vector overlays, its canvas and its
// fonts. The offline demo (scripts/demo) runs the Binance stand-in with a synthetic BTCUSDT and an
// account whose key the terminal holds: a market entry with its stop fills there; the main
// window's chart draws the position's entry and stop from its own session, with tags its font
// fits; the stop's line dragged with the pointer moves the stop resting at the stand-in (read back
// through the core's own query of the venue's open conditional orders). A level placed with the
// rail's tool and a click survives a restart of the program (HT_DEMO_RUNS) on the same data folder.
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import {
  LADDER_AND_CHART,
  clickToQuit,
  closeAsWindowManager,
  openLaidOut,
  placeMainWindow,
  startTerminal,
  waitFor,
  boxOf,
  centreOf as centre,
  pointerClick as click,
  pointerDrag as drag,
  zoomChartUntil,
} from "./terminal.js";

const here = dirname(fileURLToPath(import.meta.url));
const DEMO = join(here, "..", "..", "..", "scripts", "demo");

const SYMBOL = "BTCUSDT";
const CHART = '[data-panel-id="chart"]';
const PLOT = `${CHART} .ht-chart__plot`;

let terminal;

/** Opens the main window with the base ladder and chart of BTCUSDT, at a known place. */
async function openMain(page) {
  await openLaidOut(page, SYMBOL, LADDER_AND_CHART);
  await placeMainWindow(page);
}

before(async () => {
  terminal = await startTerminal({
    launcher: DEMO,
    env: { HT_DEMO_SEED: "21", HT_DEMO_RUNS: "2" },
  });
  await openMain(terminal.page);
});
after(async () => {
  await terminal?.browser.disconnect().catch(() => {});
  await terminal?.stop();
});

/** The stop's trigger price among the open conditional orders the venue answers for the core's
 *  own query, or null when it holds none. */
async function restingStop(page) {
  return page.evaluate(
    (symbol) =>
      new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          off();
          reject(new Error("no algoOrdersUpdate within 10 s"));
        }, 10000);
        const off = window.__htIpc.listen("algoOrdersUpdate", (p) => {
          if (p.symbol !== symbol) return;
          clearTimeout(timer);
          off();
          // The entry went at market: its stop-loss is the symbol's one stop order.
          const stop = p.orders.find((o) => o.orderType === "STOP_MARKET");
          resolve(stop === undefined ? null : Number(stop.triggerPrice));
        });
        window.__htIpc.invoke("watch_position", { symbol }).catch(reject);
      }),
    SYMBOL,
  );
}

/** Every tag of the position block: its text's rendered width against the tag's. */
const tagFits = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll(".ht-posblock__tag")].map((g) => ({
      text: g.querySelector("text").textContent,
      textWidth: g.querySelector("text").getComputedTextLength(),
      tagWidth: Number(g.querySelector("rect").getAttribute("width")),
    })),
  );

test("the chart draws the filled position's lines, and the stop's line dragged with the pointer moves the stop resting at the stand-in", async () => {
  const { page } = terminal;
  // The candles are painted on the chart's canvas.
  const painted = await page.evaluate((sel) => {
    const canvas = document.querySelector(`${sel} canvas`);
    const ctx = canvas.getContext("2d");
    const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
    let lit = 0;
    for (let i = 3; i < data.length; i += 4 * 16) if (data[i] !== 0) lit++;
    return lit;
  }, PLOT);
  assert.ok(painted > 100, `the chart's canvas shows its candles (${painted} samples lit)`);

  // A market entry with its stop 1 % under the last price.
  const last = await waitFor("the last price", 30000, () =>
    page.evaluate((sel) => {
      const bar = document.querySelector(sel)?.dataset.lastBar;
      return bar ? Number(bar.split(",")[4]) : null;
    }, PLOT),
  );
  const sl = Math.round(last * 0.99 * 10) / 10;
  const placed = await page.evaluate((args) => window.__htIpc.invoke("place_order", args), {
    symbol: SYMBOL,
    side: "BUY",
    orderType: "MARKET",
    qty: 0.01,
    sl,
    qtyStep: 0.001,
    priceTick: 0.1,
    currentPositionUsd: 0,
    markPrice: last,
  });
  assert.ok(placed, "the entry is placed");
  const before = await waitFor("the stop resting at the stand-in", 30000, () => restingStop(page));
  assert.equal(before, sl);

  // The chart's session draws the entry; its stop's line once the price pane reaches it.
  const entrySel = `${CHART} .ht-posblock [data-line="entry"]`;
  await page.waitForSelector(entrySel, { timeout: 30000 });
  const stopSel = `${CHART} .ht-posblock [data-line="sl"]`;
  await zoomChartUntil(page, CHART, stopSel, "the stop's line in the price pane");
  assert.equal(Number(await page.$eval(stopSel, (e) => e.dataset.price)), sl);

  // The engine's font fits the tags the block sizes for it.
  // The tags follow the lines in the block's next render: read until both are there. The live
  // price can carry a line out of the pane meanwhile (seen once in ten runs): the axis then gets
  // more room, as for the stop's line above.
  const tags = await waitFor("the entry's and the stop's tags", 30000, async () => {
    const all = await tagFits(page);
    if (all.length >= 2) return all;
    for (const [sel, what] of [
      [entrySel, "the entry's line in the price pane"],
      [stopSel, "the stop's line in the price pane"],
    ])
      await zoomChartUntil(page, CHART, sel, what);
    return null;
  });
  for (const tag of tags) {
    assert.ok(tag.textWidth > 0, `"${tag.text}" is rendered`);
    assert.ok(tag.textWidth + 6 <= tag.tagWidth, `"${tag.text}" fits its tag: ${tag.textWidth}`);
  }

  // The stop's line dragged a third of the way up to the entry, on the left where no tag lies.
  // The price scale follows the live market, so a press aimed where the line lay a moment before
  // can miss it: once in ten runs the drag moved nothing within 30 s. A drag that moves nothing is
  // aimed anew, three times at most; a refusal ends the test. (A stop the drag leaves beyond the
  // loss a trade may take is capped there with a note, not refused.)
  const refusals = () =>
    page.$$eval('.ht-toast[data-kind="reject"]', (ts) =>
      ts
        .map((t) => t.textContent)
        .filter((text) => !text.startsWith("Stop limited by max loss per trade")),
    );
  let moved = null;
  for (let attempt = 0; moved === null && attempt < 3; attempt++) {
    const plot = await boxOf(page, `${PLOT} .u-over`);
    const stopDot = await boxOf(page, `${stopSel} circle`);
    const entryDot = await boxOf(page, `${entrySel} circle`);
    const stopY = stopDot.y + stopDot.height / 2;
    const travel = (stopY - (entryDot.y + entryDot.height / 2)) / 3;
    assert.ok(travel > 6, `the stop lies ${travel * 3} px under the entry`);
    await drag(page, { x: plot.x + 160, y: stopY }, { x: plot.x + 160, y: stopY - travel });
    moved = await waitFor("the stop moved at the stand-in", 10000, async () => {
      const p = await restingStop(page);
      return p !== null && p !== sl ? p : null;
    }).catch(() => null);
    assert.deepEqual(await refusals(), [], "no refusal of the stop's move");
  }
  assert.ok(moved !== null, "the stop moved at the stand-in");
  const entry = Number(await page.$eval(entrySel, (e) => e.dataset.price));
  // Up towards the entry, under it. (The price scale follows the live market, so where a third of
  // the way lies in price moves while the pointer travels.)
  assert.ok(moved > sl + (entry - sl) * 0.15 && moved < entry, `moved to ${moved}`);
  await waitFor("the chart's stop line at the new stop", 15000, async () =>
    page.$eval(stopSel, (e, p) => Number(e.dataset.price) === p, moved).catch(() => false),
  );
});

test("a level placed with the rail's tool and a click survives a restart of the program", async () => {
  const { page } = terminal;
  await click(page, await centre(page, `${CHART} .ht-chart__rail [data-tool="horizontal"]`));
  await page.waitForSelector(`${CHART} .ht-drawlayer__catch`, { timeout: 10000 });
  const plot = await boxOf(page, `${PLOT} .u-over`);
  await click(page, { x: plot.x + plot.width / 2, y: plot.y + plot.height * 0.3 });
  const level = await waitFor("the level stored", 15000, () =>
    page.evaluate((symbol) => {
      const all = JSON.parse(localStorage.getItem("ht.chart.drawings") ?? "{}");
      return (all[symbol] ?? []).find((d) => d.tool === "horizontal") ?? null;
    }, SYMBOL),
  );
  const shown = `${CHART} .ht-drawing[data-id="${level.id}"]`;
  await page.waitForSelector(shown, { timeout: 10000 });
  // Its price tag in the engine's font fits the 60 px tag.
  const tag = await page.$eval(`${shown} .ht-drawing__tag text`, (t) => ({
    text: t.textContent,
    width: t.getComputedTextLength(),
  }));
  assert.ok(tag.width > 0 && tag.width <= 60, `"${tag.text}" fits the tag: ${tag.width}`);

  // The main window's close, as the window manager asks for it; the launcher starts it again.
  const firstPid = terminal.programPid();
  await closeAsWindowManager(page, firstPid);
  const closeAll = await page
    .$("xpath/.//div[contains(@class,'ht-modal')]//button[normalize-space()='Close all']")
    .catch(() => null);
  if (closeAll) await clickToQuit(closeAll);
  await terminal.browser.disconnect().catch(() => {});
  const next = await terminal.attachToNext(firstPid);
  terminal.browser = next.browser;
  await placeMainWindow(next.page);
  await next.page.waitForSelector(shown, { timeout: 30000 });
  const again = await next.page.evaluate((symbol) => {
    const all = JSON.parse(localStorage.getItem("ht.chart.drawings") ?? "{}");
    return (all[symbol] ?? []).find((d) => d.tool === "horizontal") ?? null;
  }, SYMBOL);
  assert.deepEqual(again, level);
});
