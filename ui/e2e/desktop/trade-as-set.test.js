// What the trader set reaches the venue and the screen, in the real program with the real pointer
// and keyboard (xdotool), on the offline demo (scripts/demo: the Binance stand-in with a synthetic
// BTCUSDT and an account whose key the terminal holds). Settings → Trading say a 0.3 % stop and
// three targets at 1R/2R/3R:
// - the terminal section keeps its size and timeframe across a visit to History, without a second
//   "Connected to" notice;
// - a market entry from the ladder rests its stop and targets at the stand-in exactly there, and
//   the ladder's card and the chart's entry tag read the same reward : risk;
// - after that stop is dragged on the chart and the position closed, the next entry rests the
//   settings' stop again, not the dragged one;
// - a resting limit sent from the chart's ticket is drawn on the chart at the venue's price;
// - a trend line is made by two clicks or by one drag, ending where the pointer was released, and
//   stays when the cursor tool is chosen.
// The venue's resting orders are read back through the core's own queries of the stand-in.
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import {
  LADDER_AND_CHART,
  boxOf,
  centreOf as centre,
  desktopPoint,
  openLaidOut,
  placeMainWindow,
  pointerClick as click,
  pointerDrag as drag,
  startTerminal,
  waitFor,
  withTip,
  xdotool,
  zoomChartUntil,
} from "./terminal.js";

const here = dirname(fileURLToPath(import.meta.url));
const DEMO = join(here, "..", "..", "..", "scripts", "demo");

const SYMBOL = "BTCUSDT";
const CHART = '[data-panel-id="chart"]';
const PLOT = `${CHART} .ht-chart__plot`;
const LADDER = '[data-panel-id="ladder"]';
const SIZE = `${LADDER} .ht-ovl--collapsed`;
const STOP_PCT = 0.3;
const TICK = 0.1;

let terminal;

before(async () => {
  terminal = await startTerminal({ launcher: DEMO, env: { HT_DEMO_SEED: "33" } });
  const { page } = terminal;
  await page.waitForSelector(".ht-rail", { timeout: 30000 });
  // Settings → Trading: the stop basis and the targets; no dialogs in the way of the journeys
  // (the confirmations have journeys of their own).
  await page.evaluate((pct) => {
    localStorage.setItem("ht.slBasis", JSON.stringify({ mode: "pctPrice", value: pct }));
    localStorage.setItem(
      "ht.panelSettings.v1",
      JSON.stringify({
        trade: {
          tpRMultiples: [1, 2, 3],
          previewRR: 3,
          confirmMarket: false,
          confirmFlatten: false,
        },
      }),
    );
    localStorage.setItem("ht.order.presetsUsd", JSON.stringify([50, 100, 250, 500, 1000]));
  }, STOP_PCT);
  await openLaidOut(page, SYMBOL, LADDER_AND_CHART);
  await placeMainWindow(page);
});
after(async () => {
  await terminal?.browser.disconnect().catch(() => {});
  await terminal?.stop();
});

/** The coin's conditional orders resting at the stand-in, as the core's own query answers. */
const venueConditionals = (page) =>
  page.evaluate(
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
          resolve(p.orders.map((o) => ({ type: o.orderType, price: Number(o.triggerPrice) })));
        });
        window.__htIpc.invoke("watch_position", { symbol }).catch(reject);
      }),
    SYMBOL,
  );

/** The coin's plain orders resting at the stand-in, from the core's next open-orders read. */
const venueOrders = (page) =>
  page.evaluate(
    (symbol) =>
      new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          off();
          reject(new Error("no openOrdersSnapshot within 20 s"));
        }, 20000);
        const off = window.__htIpc.listen("openOrdersSnapshot", (rows) => {
          clearTimeout(timer);
          off();
          resolve(rows.filter((r) => r.symbol === symbol && r.kind === "limit"));
        });
      }),
    SYMBOL,
  );

/** The stop and the targets nearest first, once the venue holds a stop and three targets. */
async function restingBracket(page, unlike = null) {
  return waitFor("the stop and three targets at the stand-in", 30000, async () => {
    const rows = await venueConditionals(page);
    const stops = rows.filter((r) => r.type === "STOP_MARKET");
    const tps = rows.filter((r) => r.type === "TAKE_PROFIT_MARKET");
    if (stops.length !== 1 || tps.length !== 3 || stops[0].price === unlike) return null;
    const sl = stops[0].price;
    tps.sort((a, b) => Math.abs(a.price - sl) - Math.abs(b.price - sl));
    return { sl, tps: tps.map((t) => t.price) };
  });
}

/** A long's bracket stands where the settings put it: one R is 0.3 % of the entry, and the
 *  targets sit 1R, 2R and 3R above the entry. Each price is rounded to the tick, so R and the
 *  entry read back from them are off by up to two ticks. */
function assertSettingsBracket({ sl, tps }) {
  const r = tps[1] - tps[0];
  const entry = tps[0] - r;
  const near = (a, b, what) => assert.ok(Math.abs(a - b) <= TICK * 2.01, `${what}: ${a} vs ${b}`);
  near(tps[2] - tps[1], r, "the third target one R above the second");
  near(entry - sl, r, "the stop one R under the entry");
  const pct = (r / entry) * 100;
  assert.ok(Math.abs(pct - STOP_PCT) < 0.01, `one R is ${pct.toFixed(4)} % of the entry`);
}

/** The dollars the ladder's chosen size is worth, as its size pill reads. */
const sizeUsd = (page) =>
  page.$eval(SIZE, (b) => {
    const m = /\$([0-9,.]+)/.exec(b.textContent);
    return m ? Number(m[1].replace(/,/g, "")) : null;
  });

/** A key of the real keyboard, with the pointer resting over the ladder (which then answers). */
async function keyOverLadder(page, key) {
  const box = await boxOf(page, LADDER);
  const p = await desktopPoint(page, { x: box.x + box.width * 0.3, y: box.y + box.height * 0.2 });
  await xdotool("mousemove", p.x, p.y);
  await xdotool("key", key);
}

/** The texts of the notifications on screen, to name a refusal when a step does not happen. */
const notices = (page) =>
  page.evaluate(() => [...document.querySelectorAll(".ht-toast")].map((t) => t.innerText));

test("the terminal keeps its size, its timeframe and its connection across a visit to History", async () => {
  const { page } = terminal;
  const hour = withTip(`${CHART} .ht-chart__tf`, "1h");
  await page.waitForSelector(hour, { timeout: 30000 });
  await click(page, await centre(page, hour));
  await page.waitForSelector(`${CHART} .ht-chart[data-interval="1h"]`, { timeout: 15000 });
  // The fifth size preset ($1000, one lot step either way), by its key, over the ladder; the
  // size the program starts with is worth some $600.
  const preset = (usd) => usd !== null && Math.abs(usd - 1000) < 100;
  assert.ok(!preset(await waitFor("the size pill", 15000, () => sizeUsd(page))));
  await keyOverLadder(page, "5");
  await waitFor("the preset's size on the ladder", 15000, async () => preset(await sizeUsd(page)));
  // Every "Connected to …" notice that appears from here on, once the start's own notice has
  // run its time (a live card may move between lanes while its section is hidden).
  await waitFor("the start's notices to end", 30000, () =>
    page.evaluate(() => !document.body.textContent?.includes("Connected to")),
  );
  await page.evaluate(() => {
    window.__connectedNotices = 0;
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          if (n.textContent?.includes("Connected to")) window.__connectedNotices++;
        }
      }
    }).observe(document.body, { childList: true, subtree: true });
  });

  await click(page, await centre(page, '.ht-rail__btn[data-rail-id="history"]'));
  await page.waitForSelector('.ht-rail__btn[data-rail-id="history"][aria-current="true"]', {
    timeout: 15000,
  });
  await click(page, await centre(page, '.ht-rail__btn[data-rail-id="terminal"]'));
  await page.waitForSelector('.ht-rail__btn[data-rail-id="terminal"][aria-current="true"]', {
    timeout: 15000,
  });

  await page.waitForSelector(`${CHART} .ht-chart[data-interval="1h"]`, { timeout: 15000 });
  const back = await waitFor("the size pill", 15000, () => sizeUsd(page));
  assert.ok(preset(back), `the size chosen before the visit, not $${back}`);
  assert.equal(await page.evaluate(() => window.__connectedNotices), 0);
});

test("a market entry rests the settings' stop and targets, both views read one R:R, and the next entry after a dragged stop takes the settings again", async () => {
  const { page } = terminal;
  await keyOverLadder(page, "m");
  const placed = await restingBracket(page).catch(async (e) => {
    throw new Error(`${e.message}; notices: ${JSON.stringify(await notices(page))}`);
  });
  assertSettingsBracket(placed);

  // The ladder's card and the chart's entry tag: one reward : risk (1R, 2R, 3R of equal size).
  const shown = await waitFor("the R:R on the card and on the chart", 30000, () =>
    page.evaluate((chart) => {
      const card = document.querySelector(".ht-posbar__rr")?.textContent ?? "";
      const tag =
        document.querySelector(`${chart} .ht-posblock [data-line="entry"] text`)?.textContent ?? "";
      const a = /RR 1:([0-9.]+)/.exec(card);
      const b = /R:R ([0-9.]+)/.exec(tag);
      return a && b ? { card: a[1], chart: b[1] } : null;
    }, CHART),
  );
  // Read from the filled entry, which the market may have moved off the price the bracket was
  // set from: near 2.
  assert.equal(shown.chart, shown.card);
  assert.ok(Math.abs(Number(shown.card) - 2) < 0.5, `R:R ${shown.card}`);

  // The stop dragged up on the chart, once its line is in the price pane.
  const stopSel = `${CHART} .ht-posblock [data-line="sl"]`;
  await zoomChartUntil(page, CHART, stopSel, "the stop's line in the price pane");
  const plot = await boxOf(page, `${PLOT} .u-over`);
  const stopDot = await boxOf(page, `${stopSel} circle`);
  const entryDot = await boxOf(page, `${CHART} .ht-posblock [data-line="entry"] circle`);
  const stopY = stopDot.y + stopDot.height / 2;
  const travel = (stopY - (entryDot.y + entryDot.height / 2)) / 2;
  await drag(page, { x: plot.x + 160, y: stopY }, { x: plot.x + 160, y: stopY - travel });
  const dragged = await waitFor("the dragged stop at the stand-in", 30000, async () => {
    const rows = await venueConditionals(page);
    const stop = rows.find((r) => r.type === "STOP_MARKET");
    return stop !== undefined && stop.price !== placed.sl ? stop.price : null;
  });

  // The position closed from the ladder's card; the venue holds nothing of it afterwards.
  await click(page, await centre(page, '[aria-label="Close position at market"]'));
  const closeAll = await page
    .waitForSelector(
      "xpath/.//div[contains(@class,'ht-modal')]//button[normalize-space()='Close at market']",
      { timeout: 10000 },
    )
    .catch(() => null);
  if (closeAll !== null) {
    const box = await closeAll.boundingBox();
    await click(page, { x: box.x + box.width / 2, y: box.y + box.height / 2 });
  }
  let last = "nothing read";
  await waitFor("the card gone and nothing resting at the stand-in", 30000, async () => {
    const card = (await page.$(".ht-posbar__rr")) !== null;
    const rows = await venueConditionals(page);
    const modal = (await page.$(".ht-modal")) !== null;
    last = JSON.stringify({ card, rows, modal, confirmed: closeAll !== null });
    return !card && rows.length === 0;
  }).catch((e) => {
    throw new Error(`${e.message}; last seen: ${last}`);
  });

  // The next entry: the settings' stop, not the dragged one.
  await keyOverLadder(page, "m");
  const next = await restingBracket(page);
  assert.notEqual(next.sl, dragged);
  assertSettingsBracket(next);
});

test("a resting limit sent from the chart's ticket is drawn on the chart at the venue's price", async () => {
  const { page } = terminal;
  const last = await waitFor("the last price", 30000, () =>
    page.evaluate((sel) => {
      const bar = document.querySelector(sel)?.dataset.lastBar;
      return bar ? Number(bar.split(",")[4]) : null;
    }, PLOT),
  );
  // The chart's rails show on the focused chart: a click on its plot focuses it.
  const plot = await boxOf(page, `${PLOT} .u-over`);
  await click(page, { x: plot.x + plot.width * 0.4, y: plot.y + plot.height * 0.5 });
  await click(page, await centre(page, `${CHART} [data-tool="long"]`));
  await page.waitForSelector(`${CHART} .ht-ticket`, { timeout: 10000 });
  const fields = `${CHART} .ht-ticket__body label.ht-ticket__row input`;
  // Whole dollars, typed with the real keyboard; the ticket sizes $100 of risk over the stop,
  // which 4 % away keeps the position inside the account's $10000 limit.
  const entry = String(Math.round(last * 0.997));
  const stop = String(Math.round(last * 0.96));
  for (const [index, value] of [
    [0, entry],
    [1, stop],
  ]) {
    const box = await page.$$eval(
      fields,
      (inputs, i) => {
        const r = inputs[i].getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      },
      index,
    );
    await click(page, box);
    await xdotool("key", "ctrl+a");
    await xdotool("type", value);
  }
  await page.waitForSelector(`${CHART} .ht-ticket [data-order-type="LIMIT"]:not([disabled])`, {
    timeout: 10000,
  });
  await click(page, await centre(page, `${CHART} .ht-ticket [data-order-type="LIMIT"]`));

  const resting = await waitFor("the limit resting at the stand-in", 30000, async () => {
    const rows = await venueOrders(page);
    return rows.find((r) => r.orderType === "LIMIT") ?? null;
  }).catch(async (e) => {
    throw new Error(`${e.message}; notices: ${JSON.stringify(await notices(page))}`);
  });
  assert.equal(resting.price, Number(entry));
  // Drawn once the price pane reaches its price.
  const line = `${CHART} .ht-orderlines [data-price="${resting.price}"]`;
  await zoomChartUntil(page, CHART, line, "the limit's line on the chart");
  const text = await page.$eval(`${line} text`, (t) => t.textContent);
  assert.match(text, /BUY LIMIT/);
});

test("a trend line is made by two clicks or by one drag, ending where released, and stays with the cursor tool", async () => {
  const { page } = terminal;
  const stored = () =>
    page.evaluate((symbol) => {
      const all = JSON.parse(localStorage.getItem("ht.chart.drawings") ?? "{}");
      return (all[symbol] ?? []).filter((d) => d.tool === "line");
    }, SYMBOL);
  const plot = await boxOf(page, `${PLOT} .u-over`);
  const at = (fx, fy) => ({ x: plot.x + plot.width * fx, y: plot.y + plot.height * fy });
  // The stored end, as a page point.
  const endOf = (line) =>
    page.evaluate(
      (p) => {
        const g = document.querySelector(`.ht-drawing[data-id="${p.id}"] line`);
        const box = g.ownerSVGElement.getBoundingClientRect();
        return {
          x: box.left + Number(g.getAttribute("x2")),
          y: box.top + Number(g.getAttribute("y2")),
        };
      },
      { id: line.id },
    );

  const tool = `${CHART} .ht-chart__rail [data-tool="line"]`;
  // Two clicks.
  await click(page, await centre(page, tool));
  await page.waitForSelector(`${CHART} .ht-drawlayer__catch`, { timeout: 10000 });
  await click(page, at(0.3, 0.3));
  const second = at(0.5, 0.2);
  await click(page, second);
  const [byClicks] = await waitFor("the clicked line stored", 15000, async () => {
    const lines = await stored();
    return lines.length === 1 ? lines : null;
  });
  // Handed back to the cursor: the drawing no longer follows the pointer.
  await page.waitForSelector(`${CHART} .ht-drawlayer__catch`, { hidden: true, timeout: 10000 });
  await xdotool("mousemove", ...Object.values(await desktopPoint(page, at(0.7, 0.6))));
  const end = await endOf(byClicks);
  assert.ok(Math.hypot(end.x - second.x, end.y - second.y) < 4, `ends at ${JSON.stringify(end)}`);

  // One press dragged and released.
  await click(page, await centre(page, tool));
  await page.waitForSelector(`${CHART} .ht-drawlayer__catch`, { timeout: 10000 });
  const release = at(0.6, 0.45);
  await drag(page, at(0.25, 0.5), release, 10);
  const byDrag = await waitFor("the dragged line stored", 15000, async () => {
    const lines = await stored();
    return lines.length === 2 ? lines.find((l) => l.id !== byClicks.id) : null;
  });
  const dragEnd = await endOf(byDrag);
  assert.ok(
    Math.hypot(dragEnd.x - release.x, dragEnd.y - release.y) < 4,
    `ends at ${JSON.stringify(dragEnd)}`,
  );

  // The cursor tool chosen: both lines stay.
  await click(page, await centre(page, `${CHART} .ht-chart__rail [data-tool="cursor"]`));
  await page.waitForSelector(`${CHART} .ht-drawing[data-id="${byDrag.id}"]`, { timeout: 10000 });
  assert.equal((await stored()).length, 2);
});
