// End to end, trading on the chart: the testbed's Binance stand-in replays the recorded SUSHIUSDT
// book and holds an account; the real core (with a keyring of its own) is relayed to the built
// pages in Chromium. A ladder entry with its stop fills at the stand-in; the chart beside the
// ladder draws the position's entry and stop lines from its own session, and dragging the stop
// line on the chart moves the stop resting at the stand-in.

import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import { noteCommands, type SentCommand } from "../relay/coreRelay";
import { endToEnd, openRelayed } from "../relay/endToEnd";
import { bidRow, LADDER_TAP } from "../shared/ladderTap";
import { setLadderSize } from "../shared/orderOverlay";
import type { StandInAccount } from "../relay/testbed";
import { routeFuturesToStandIn, startRecordedTrading } from "../relay/tradingStandIn";

const SYMBOL = "SUSHIUSDT";
const LADDER = `ladder:${SYMBOL}:inst1`;
const CHART = `chart:${SYMBOL}:inst2`;
const KEY = "Qm3xEo7VdR9bT2uLw8YpZc4NsHk6GfJa1XqUe5WrTy0IiOpAsDlKjHgFzCvBnM9a";
const SECRET = "Zx8CvB7nM6aS5dF4gH3jK2lQ1wE0rT9yU8iO7pLkJhGfDsAqWeRtYuIoPzXcVbN1";
const WAIT = { timeout: 30_000, interval: 250 };
const TREE = {
  type: "split",
  id: "root",
  orientation: "row",
  children: [
    { type: "stack", id: "A", panels: [LADDER], active: LADDER },
    { type: "stack", id: "B", panels: [CHART], active: CHART },
  ],
  sizes: [0.4, 0.6],
};

let rest: string;
let account: StandInAccount;
const calls: SentCommand[] = [];

const e2e = endToEnd("ht-chart-trade-e2e-", async (e) => {
  ({ rest, account } = await startRecordedTrading(
    e,
    { symbol: SYMBOL, base: "SUSHI" },
    { key: KEY, secret: SECRET },
  ));
});

/** A page of the ladder and chart, its venue requests sent to the stand-in; with the check
 *  whether the coin's filters have reached it. */
async function openPage(
  stored: Record<string, string>,
  scripts: string[] = [],
): Promise<{ page: Page; filtersServed: () => boolean }> {
  const page = await openRelayed(
    e2e,
    { "ht.firstRunTips.seen.v1": "1", "ht.dockTree.v2": JSON.stringify(TREE), ...stored },
    scripts,
    noteCommands(e2e.core, calls),
  );
  return { page, filtersServed: await routeFuturesToStandIn(page, rest) };
}

const stopTrigger = async (): Promise<number | null> => {
  const rows = (await account.signed("/fapi/v1/openAlgoOrders", { symbol: SYMBOL })) as {
    orderType: string;
    triggerPrice: string;
  }[];
  const stop = rows.find((o) => o.orderType === "STOP_MARKET");
  return stop === undefined ? null : Number(stop.triggerPrice);
};

it("draws the filled position's lines on the chart, and a drag of the stop line moves the stop at the stand-in", async () => {
  expect(
    await e2e.core.invoke("set_api_keys", {
      apiKey: KEY,
      apiSecret: SECRET,
      testnet: false,
      symbol: SYMBOL,
    }),
  ).toEqual({ ok: null });
  const { page, filtersServed } = await openPage(
    {
      "ht.ladder.stepBySymbol": JSON.stringify({ [SYMBOL]: 10 }),
      // A stop 0.5 % from the entry: far enough on the chart's scale to be dragged by pixels.
      "ht.slBasis": JSON.stringify({ mode: "pctPrice", value: 0.5 }),
      "ht.panelSettings.v1": JSON.stringify({
        trade: { oneClickArm: true, oneClickArmTimeoutSec: 60 },
      }),
    },
    [LADDER_TAP],
  );
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator(".ht-ladder__fg").waitFor({ timeout: 20_000 });

  // A BUY LIMIT two rows under the best bid, with its stop.
  await expect.poll(() => bidRow(page, 2), WAIT).not.toBeNull();
  await expect.poll(filtersServed, WAIT).toBe(true);
  await setLadderSize(page, 1);
  await page.getByRole("button", { name: "ARM" }).click();
  await expect.poll(() => bidRow(page, 2), WAIT).not.toBeNull();
  const { y } = (await bidRow(page, 2)) as { y: number; price: number };
  const ladder = await page.locator(".ht-ladder__fg").boundingBox();
  if (!ladder) throw new Error("no ladder");
  await page.mouse.click(ladder.x + ladder.width - 150, ladder.y + y);
  await expect.poll(() => calls.filter((c) => c.cmd === "place_order").length, WAIT).toBe(1);
  const order = calls.find((c) => c.cmd === "place_order")?.args as Record<string, number>;

  // The mark falls through the limit (not to the stop) and comes back: the entry fills.
  for (const price of [(order.price + order.sl) / 2, order.price]) {
    await e2e.testbed.control({
      op: "set_mark",
      product: "futures",
      symbol: SYMBOL,
      price: price.toFixed(4),
    });
  }
  await expect.poll(() => account.positionAmount(SYMBOL), WAIT).toBeCloseTo(1, 9);
  await expect.poll(stopTrigger, WAIT).not.toBeNull();
  const before = (await stopTrigger()) as number;

  // The chart's own session draws the entry and the stop.
  const block = page.locator(".ht-posblock");
  await expect.poll(() => block.getAttribute("data-entry"), WAIT).not.toBeNull();
  const stopLine = page.locator('.ht-posblock [data-line="sl"]');
  // The chart fits its candles, not the position: widen the price scale by dragging down on the
  // price axis until the stop's line is in the price pane.
  const plotBox = (await block.boundingBox())!;
  await expect
    .poll(async () => {
      if ((await stopLine.count()) === 1) return true;
      const x = plotBox.x + plotBox.width + 30;
      const y = plotBox.y + plotBox.height / 3;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x, y + 100);
      await page.mouse.move(x, y + 200);
      await page.mouse.up();
      return false;
    }, WAIT)
    .toBe(true);
  await expect.poll(() => stopLine.count(), WAIT).toBe(1);
  expect(Number(await stopLine.getAttribute("data-price"))).toBeCloseTo(before, 6);
  const entryY = (await page.locator('.ht-posblock [data-line="entry"] circle').boundingBox())!;
  const stopY = (await stopLine.locator("circle").boundingBox())!;

  // Drag the stop's line a third of the way up to the entry (on the left: the fill notices
  // stand over the tags at the right).
  const from = { x: plotBox.x + 120, y: stopY.y + stopY.height / 2 };
  const travel = (stopY.y - entryY.y) / 3;
  expect(travel).toBeGreaterThan(6);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x, from.y - travel / 2);
  await page.mouse.move(from.x, from.y - travel);
  await page.mouse.up();

  // The stop rests higher at the stand-in, between its old price and the entry.
  await expect.poll(async () => ((await stopTrigger()) ?? 0) > before, WAIT).toBe(true);
  const after = (await stopTrigger()) as number;
  expect(after).toBeLessThan(order.price);
  await expect
    .poll(async () => Number(await stopLine.getAttribute("data-price")), WAIT)
    .toBeCloseTo(after, 6);
  await page.close();
}, 120_000);

// The 2 px rules the ladder's foreground paints across its width, by colour (the newest 200).
const DRAWING_RULES_TAP = `(() => {
  const tap = [];
  const fillRect = CanvasRenderingContext2D.prototype.fillRect;
  CanvasRenderingContext2D.prototype.fillRect = function (x, y, w, h) {
    if (this.canvas.classList.contains("ht-ladder__fg") && x === 0 && h === 2) {
      tap.push(String(this.fillStyle));
      if (tap.length > 200) tap.shift();
    }
    return fillRect.call(this, x, y, w, h);
  };
  window.__drawTap = tap;
})();`;

declare global {
  interface Window {
    __drawTap: string[];
  }
}

/** A print of the coin published on the stand-in's trade stream. */
let printSeq = 0;
const print = (price: number) => {
  const now = Date.now();
  printSeq += 1;
  return e2e.testbed.control({
    op: "publish",
    product: "futures",
    stream: `${SYMBOL.toLowerCase()}@trade`,
    data: {
      e: "trade",
      E: now,
      T: now,
      s: SYMBOL,
      t: 900_000 + printSeq,
      p: price.toFixed(4),
      q: "1",
      X: "MARKET",
      m: false,
    },
  });
};

const storedDrawings = (page: Page) =>
  page.evaluate(
    () =>
      JSON.parse(localStorage.getItem("ht.chart.drawings") ?? "{}") as Record<
        string,
        { tool: string; points: { price: number }[] }[]
      >,
  );

it("a level and an Alt-click alert survive a reload; prints crossing the alert raise one notice and remove it", async () => {
  const { page } = await openPage({}, [DRAWING_RULES_TAP]);
  await page.goto(`${e2e.server.origin}/index.html`);
  const layer = page.locator(".ht-drawlayer");
  await layer.waitFor({ timeout: 20_000 });
  const box = (await layer.boundingBox())!;

  // A level with the level tool, then an alert with Alt held, both above the market.
  await page.getByRole("button", { name: "Level", exact: true }).click();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height * 0.3);
  await page.getByRole("button", { name: "Cursor", exact: true }).click();
  await page.keyboard.down("Alt");
  await page.mouse.click(box.x + box.width / 2, box.y + box.height * 0.15);
  await page.keyboard.up("Alt");
  await expect
    .poll(async () => ((await storedDrawings(page))[SYMBOL] ?? []).map((d) => d.tool), WAIT)
    .toEqual(["horizontal", "alert"]);
  const alertPrice = (await storedDrawings(page))[SYMBOL]![1]!.points[0]!.price;

  await page.reload();
  await layer.waitFor({ timeout: 20_000 });
  await expect.poll(() => page.locator(".ht-drawing").count(), WAIT).toBe(2);
  // The level's price tag holds its whole price as drawn, inside the plot.
  const tags = await page.evaluate(() =>
    [...document.querySelectorAll<SVGGElement>(".ht-drawing__tag")].map((g) => {
      const frame = g.querySelector("rect")!.getBBox();
      const text = g.querySelector("text")!.getBBox();
      const plot = g.ownerSVGElement!.getBoundingClientRect();
      return {
        whole: text.x >= frame.x && text.x + text.width <= frame.x + frame.width,
        inPlot: frame.x >= 0 && frame.x + frame.width <= plot.width,
      };
    }),
  );
  expect(tags.length).toBeGreaterThan(0);
  expect(tags).toEqual(tags.map(() => ({ whole: true, inPlot: true })));
  // The ladder beside the chart marks both prices: a 2 px rule across its foreground, the level
  // in its drawing colour, the alert in the ladder's own.
  await expect
    .poll(() => page.evaluate(() => [...new Set(window.__drawTap)].sort()), WAIT)
    .toEqual(["#2cf5a7", "rgba(74, 168, 255, 0.95)"]);

  // Prints under the alert, then one at a tick above it: the alert fires once and is gone.
  const fired = page.locator(".ht-toast", { hasText: "Alert fired" });
  await expect
    .poll(async () => {
      await print(alertPrice - 0.002);
      await page.waitForTimeout(300);
      await print(alertPrice + 0.001);
      return fired.count();
    }, WAIT)
    .toBeGreaterThan(0);
  await expect
    .poll(async () => ((await storedDrawings(page))[SYMBOL] ?? []).map((d) => d.tool), WAIT)
    .toEqual(["horizontal"]);
  // Further crosses raise nothing more: the alert is gone. (The notice shows in the chart's lane
  // and in the window's.)
  const shown = await fired.count();
  await print(alertPrice - 0.002);
  await print(alertPrice + 0.001);
  await page.waitForTimeout(1000);
  expect(await fired.count()).toBe(shown);
  await page.close();
}, 120_000);

it("the ticket's SEND places a LIMIT whose three take-profit legs rest at the stand-in once it fills", async () => {
  // Flat and without resting orders, whatever the tests before left.
  await e2e.core.invoke("cancel_all", { symbol: SYMBOL, includeProtective: true });
  await e2e.core.invoke("flatten", { symbol: SYMBOL });
  await expect.poll(() => account.positionAmount(SYMBOL), WAIT).toBe(0);

  const { page } = await openPage({});
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator(".ht-drawlayer").waitFor({ timeout: 20_000 });
  await page.getByRole("button", { name: "New LONG — position ticket on the chart" }).click();
  const ticketBox = page.locator(".ht-ticket");
  await ticketBox.waitFor();

  // Two dollars of risk, the entry 0.3 % under the last print: a LIMIT.
  const entryField = ticketBox.locator("input").first();
  await expect.poll(async () => Number(await entryField.inputValue()), WAIT).toBeGreaterThan(0);
  const market = Number(await entryField.inputValue());
  await expect
    .poll(async () => {
      await print(market);
      return entryField.getAttribute("placeholder");
    }, WAIT)
    .toBe(market.toFixed(4).replace(/\.?0+$/, ""));
  const entry = Number((market * 0.997).toFixed(4));
  await entryField.fill(String(entry));
  await ticketBox.getByRole("tab", { name: "Risk" }).click();
  await ticketBox.getByRole("button", { name: "$", exact: true }).click();
  await ticketBox.getByLabel("Risk").fill("2");
  const send = ticketBox.locator(".ht-ticket__send");
  await expect.poll(() => send.getAttribute("data-order-type"), WAIT).toBe("LIMIT");
  await expect.poll(() => send.isEnabled(), WAIT).toBe(true);
  const before = calls.filter((c) => c.cmd === "place_order").length;
  await send.click();
  await expect
    .poll(() => calls.filter((c) => c.cmd === "place_order").length, WAIT)
    .toBe(before + 1);
  const order = calls.filter((c) => c.cmd === "place_order")[before]?.args as {
    orderType: string;
    price: number;
    sl: number;
    tps: { price: number; qty: number }[];
  };
  expect(order.orderType).toBe("LIMIT");
  expect(order.price).toBeCloseTo(entry, 6);
  expect(order.tps).toHaveLength(3);

  // The mark falls through the limit (not to the stop): it fills and the legs rest.
  await e2e.testbed.control({
    op: "set_mark",
    product: "futures",
    symbol: SYMBOL,
    price: ((order.price + order.sl) / 2).toFixed(4),
  });
  await expect.poll(() => account.positionAmount(SYMBOL), WAIT).toBeGreaterThan(0);
  const takeProfits = async () =>
    (
      (await account.signed("/fapi/v1/openAlgoOrders", { symbol: SYMBOL })) as {
        orderType: string;
      }[]
    ).filter((o) => o.orderType === "TAKE_PROFIT_MARKET").length;
  await expect.poll(takeProfits, WAIT).toBe(3);

  // The chart draws the filled position from its session: the entry, the stop and the three
  // take-profit legs (the price axis dragged down until they all lie in the price pane).
  const lines = page.locator(".ht-posblock [data-line]");
  const plotBox = (await page.locator(".ht-chart__plot .u-over").boundingBox())!;
  await expect
    .poll(async () => {
      const ids = (await lines.evaluateAll((es) => es.map((e) => e.getAttribute("data-line"))))
        .filter((id) => id !== null)
        .sort();
      if (ids.length < 5) {
        const x = plotBox.x + plotBox.width + 30;
        const y = plotBox.y + plotBox.height / 3;
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.move(x, y + 100);
        await page.mouse.up();
      }
      return ids;
    }, WAIT)
    .toEqual(["entry", "sl", "tp0", "tp1", "tp2"]);
  const legPrices = await page
    .locator('.ht-posblock [data-line^="tp"]')
    .evaluateAll((es) => es.map((e) => Number(e.getAttribute("data-price"))));
  const byPrice = (a: number, b: number) => a - b;
  expect(legPrices.sort(byPrice)).toEqual(
    order.tps
      .map((t) => t.price)
      .sort(byPrice)
      // The legs rest at the coin's tick (0.0001).
      .map((p) => expect.closeTo(p, 3)),
  );
  await page.close();
}, 120_000);
