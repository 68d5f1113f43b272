// End to end, the main road of a trade: the testbed's Binance stand-in replays the recorded
// SUSHIUSDT book and holds an account; the real core (halvern-core, with a keyring of its own) is
// relayed to the built pages in Chromium. The keys are stored through `set_api_keys`, the ladder
// is armed, and a click in the bid zone places a BUY LIMIT with its stop. The stand-in fills it
// when the test moves the mark; the account stream's `positionUpdate` brings the position card
// onto the ladder, the stop rests at the stand-in as a conditional order, and the ladder paints
// the position's entry row and the stop's marker; the dock's positions panel shows its row.
// Flattening from that row leaves the stand-in flat. A second position's stop shows in the
// open-orders panel of a page without any ladder, and a right click on the stop's row of a ladder
// removes it at the stand-in once the trader confirms, leaving the position open.

import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import { noteCommands, type SentCommand } from "../relay/coreRelay";
import { endToEnd, openRelayed } from "../relay/endToEnd";
import { bidRow, LADDER_TAP } from "../shared/ladderTap";
import { setLadderSize } from "../shared/orderOverlay";
import type { StandInAccount } from "../relay/testbed";
import { routeFuturesToStandIn, startRecordedTrading } from "../relay/tradingStandIn";

const SYMBOL = "SUSHIUSDT";
const PANEL = `ladder:${SYMBOL}:inst1`;
const KEY = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
const SECRET = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
const WAIT = { timeout: 30_000, interval: 250 };
// One coin: above the exchange's minimum order of $5 at the recorded price.
const SIZE = 1;
const TREE = {
  type: "split",
  id: "root",
  orientation: "row",
  children: [
    { type: "stack", id: "A", panels: [PANEL], active: PANEL },
    { type: "stack", id: "B", panels: ["positions"], active: "positions" },
  ],
  sizes: [0.6, 0.4],
};

// What the ladder's foreground canvas draws: own-order boxes (51 × 13 px in the MY column) and
// filled rows, with their colours as the canvas reads them back.
const FOREGROUND_TAP = `(() => {
  const tap = { boxes: [], rows: [] };
  const keep = (list, item) => { list.push(item); if (list.length > 400) list.shift(); };
  const ctx = CanvasRenderingContext2D.prototype;
  const strokeRect = ctx.strokeRect;
  ctx.strokeRect = function (x, y, w, h) {
    if (this.canvas.classList.contains("ht-ladder__fg") && w === 51 && h === 13) {
      keep(tap.boxes, { y, style: String(this.strokeStyle) });
    }
    return strokeRect.call(this, x, y, w, h);
  };
  const fillRect = ctx.fillRect;
  ctx.fillRect = function (x, y, w, h) {
    if (this.canvas.classList.contains("ht-ladder__fg")) {
      keep(tap.rows, { x, w, style: String(this.fillStyle) });
    }
    return fillRect.call(this, x, y, w, h);
  };
  window.__fgTap = tap;
})();`;

declare global {
  interface Window {
    __fgTap: {
      boxes: { y: number; style: string }[];
      rows: { x: number; w: number; style: string }[];
    };
  }
}

let rest: string;
let account: StandInAccount;
const calls: SentCommand[] = [];
let filtersServed: () => boolean = () => false;

const e2e = endToEnd("ht-order-e2e-", async (e) => {
  ({ rest, account } = await startRecordedTrading(
    e,
    { symbol: SYMBOL, base: "SUSHI" },
    { key: KEY, secret: SECRET },
  ));
});

/** A page of the dock tree `tree`; by default the ladder beside the positions panel, with rows
 *  of `step` ticks and a stop `slPct` % from the entry (ten ticks and 0.1 % keep the stop in
 *  view). */
async function openLadder(tree: unknown = TREE, step = 10, slPct = 0.1): Promise<Page> {
  const page = await openRelayed(
    e2e,
    {
      "ht.firstRunTips.seen.v1": "1",
      "ht.dockTree.v2": JSON.stringify(tree),
      "ht.ladder.stepBySymbol": JSON.stringify({ [SYMBOL]: step }),
      "ht.slBasis": JSON.stringify({ mode: "pctPrice", value: slPct }),
      "ht.panelSettings.v1": JSON.stringify({
        trade: { oneClickArm: true, oneClickArmTimeoutSec: 60 },
      }),
    },
    [LADDER_TAP, FOREGROUND_TAP],
    noteCommands(e2e.core, calls),
  );
  filtersServed = await routeFuturesToStandIn(page, rest);
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator(".ht-dock").waitFor({ timeout: 20_000 });
  return page;
}

/** The conditional orders resting at the stand-in for the coin. */
const algoOrders = async () =>
  (await account.signed("/fapi/v1/openAlgoOrders", { symbol: SYMBOL })) as {
    orderType: string;
    triggerPrice: string;
    clientAlgoId: string;
  }[];

/** Arms the ladder and clicks two rows below the best bid: a BUY LIMIT with its stop. */
async function placeBidWithStop(page: Page): Promise<Record<string, number>> {
  await page.locator(".ht-ladder__fg").waitFor({ timeout: 20_000 });
  await expect.poll(() => bidRow(page, 2), WAIT).not.toBeNull();
  // The coin's filters have reached the page (a click before would be refused).
  await expect.poll(filtersServed, WAIT).toBe(true);
  await setLadderSize(page, SIZE);
  await page.getByRole("button", { name: "ARM" }).click();
  await expect.poll(() => bidRow(page, 2), WAIT).not.toBeNull();
  const { y } = (await bidRow(page, 2)) as { y: number; price: number };
  const box = await page.locator(".ht-ladder__fg").boundingBox();
  if (!box) throw new Error("no ladder");
  const before = calls.filter((c) => c.cmd === "place_order").length;
  await page.mouse.click(box.x + box.width - 150, box.y + y);
  await expect
    .poll(() => calls.filter((c) => c.cmd === "place_order").length, WAIT)
    .toBe(before + 1);
  return calls.filter((c) => c.cmd === "place_order")[before]?.args as Record<string, number>;
}

/** The area in px² that the first shown boxes of `a` and `b` share on the page. */
async function sharedArea(page: Page, a: string, b: string): Promise<number> {
  return page.evaluate(
    ([sa, sb]) => {
      const box = (sel: string) => document.querySelector(sel)?.getBoundingClientRect() ?? null;
      const ra = box(sa);
      const rb = box(sb);
      if (ra === null || rb === null) return -1;
      const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
      const h = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
      return w > 0 && h > 0 ? w * h : 0;
    },
    [a, b],
  );
}

/** How far the position card's lower edge stands above its ladder's lower edge. */
async function cardLift(page: Page): Promise<number> {
  return page.evaluate(() => {
    const body = document.querySelector(".ht-ladder-panel__body")?.getBoundingClientRect();
    const card = document.querySelector(".ht-posbar")?.getBoundingClientRect();
    return body && card ? Math.round(body.bottom - card.bottom) : -1;
  });
}

it("places a ladder entry with its stop, follows the fill to the position and flattens it", async () => {
  const stored = await e2e.core.invoke("set_api_keys", {
    apiKey: KEY,
    apiSecret: SECRET,
    testnet: false,
    symbol: SYMBOL,
  });
  expect(stored).toEqual({ ok: null });

  const page = await openLadder();
  const order = await placeBidWithStop(page);
  expect(order).toMatchObject({ symbol: SYMBOL, side: "BUY", orderType: "LIMIT", qty: SIZE });
  expect(order.sl).toBeLessThan(order.price);
  // The entry rests: no position yet.
  expect(await account.positionAmount(SYMBOL)).toBe(0);

  // The mark falls through the limit price (but not to the stop): the stand-in fills it.
  await e2e.testbed.control({
    op: "set_mark",
    product: "futures",
    symbol: SYMBOL,
    price: ((order.price + order.sl) / 2).toFixed(4),
  });
  await expect.poll(() => account.positionAmount(SYMBOL), WAIT).toBeCloseTo(SIZE, 9);

  // The position card of the ladder, from `positionUpdate`, with the stop the core armed.
  const card = page.locator(".ht-posbar");
  await expect.poll(() => card.getAttribute("data-side"), WAIT).toBe("LONG");
  const stops = algoOrders;
  await expect
    .poll(async () => (await stops()).filter((o) => o.orderType === "STOP_MARKET").length, WAIT)
    .toBe(1);
  const stop = (await stops()).find((o) => o.orderType === "STOP_MARKET");
  // The core sends the stop at the nearest tick.
  expect(Math.abs(Number(stop?.triggerPrice) - order.sl)).toBeLessThanOrEqual(
    order.priceTick / 2 + 1e-12,
  );
  await expect
    .poll(() => card.locator(".ht-posbar__cell--sl").getAttribute("title"), WAIT)
    .toMatch(/^SL: /);

  // The order overlay, opened or collapsed to its chip, and the chip's tip cover no part of the
  // card: the card stands clear of the overlay.
  const overlay = page.locator(".ht-ladder-panel .ht-ovl");
  for (const opened of [true, false]) {
    const isOpen = (await overlay.locator(".ht-ovl__tabs").count()) > 0;
    if (isOpen && !opened) await overlay.getByRole("button", { name: "◂ collapse" }).click();
    if (!isOpen && opened) await overlay.click();
    await expect.poll(() => overlay.locator(".ht-ovl__tabs").count(), WAIT).toBe(opened ? 1 : 0);
    await expect.poll(() => sharedArea(page, ".ht-posbar", ".ht-ovl"), WAIT).toBe(0);
    // With room beside the overlay the card stays at the ladder's foot: lifted above the opened
    // overlay it stood over the rows around the price, where the stop's and targets' tags are.
    expect(await cardLift(page)).toBe(12);
  }
  await overlay.hover();
  const tip = page.locator('.ht-tooltip[data-show="true"]');
  await expect.poll(() => tip.textContent(), WAIT).toBe("Show position size");
  expect(await sharedArea(page, ".ht-posbar", ".ht-tooltip")).toBe(0);
  await page.mouse.move(0, 0);

  // The ladder paints the position's entry row and the stop's marker in the stop colour.
  const painted = () =>
    page.evaluate(() => {
      const probe = document.createElement("canvas").getContext("2d") as CanvasRenderingContext2D;
      const css = getComputedStyle(document.documentElement);
      probe.fillStyle = css.getPropertyValue("--bear").trim() || "#FF5C87";
      const bear = String(probe.fillStyle);
      const tap = window.__ladderTap;
      const f = tap.frames[tap.ids[tap.ids.length - 1] ?? ""] as unknown as {
        priceX: number;
        priceColW: number;
      };
      return {
        stopMarker: window.__fgTap.boxes.some((b) => b.style === bear),
        entryRow: window.__fgTap.rows.some(
          (r) => r.x === f.priceX && r.w === f.priceColW && r.style.endsWith(", 0.35)"),
        ),
      };
    });
  await expect.poll(painted, WAIT).toEqual({ stopMarker: true, entryRow: true });

  // The positions panel's row, and a flatten from it.
  const row = page.locator(".ht-pospanel__row", { hasText: "SUSHI" });
  await expect.poll(() => row.count(), WAIT).toBe(1);
  expect(await row.textContent()).toContain("1.000");
  await row.getByRole("button", { name: "Flat" }).focus();
  await page.keyboard.press("Enter");
  await expect.poll(() => calls.filter((c) => c.cmd === "flatten").length, WAIT).toBe(1);
  await expect.poll(() => account.positionAmount(SYMBOL), WAIT).toBe(0);
  await expect.poll(() => row.count(), WAIT).toBe(0);
  await expect.poll(() => card.count(), WAIT).toBe(0);
  await page.close();
}, 120_000);

const LADDER_ONLY = { type: "stack", id: "A", panels: [PANEL], active: PANEL };

it("shows the resting stop of a coin no ladder shows, and removes it from its ladder row after confirmation", async () => {
  // The account holds a position with its stop at the stand-in, as the first test left none.
  const page = await openLadder(LADDER_ONLY);
  const order = await placeBidWithStop(page);
  await e2e.testbed.control({
    op: "set_mark",
    product: "futures",
    symbol: SYMBOL,
    // Halfway to the stop, at the tick.
    price: ((order.price + order.sl) / 2).toFixed(4),
  });
  await expect.poll(() => account.positionAmount(SYMBOL), WAIT).toBeCloseTo(SIZE, 9);
  await expect
    .poll(
      async () => (await algoOrders()).filter((o) => o.orderType === "STOP_MARKET").length,
      WAIT,
    )
    .toBe(1);
  const stop = (await algoOrders()).find((o) => o.orderType === "STOP_MARKET");
  const stopPrice = Number(stop?.triggerPrice);

  // A page with no ladder at all (the pages share their storage, so one at a time): its
  // open-orders panel reads the stop from the account's resting orders (the core's snapshot
  // every 7 s).
  await page.close();
  const ORDERS = "orders";
  const lists = await openLadder({ type: "stack", id: "A", panels: [ORDERS], active: ORDERS });
  const head = lists.locator(".ht-oopanel__hd", { hasText: SYMBOL });
  const shownStop = async () => Number(/SL ([0-9.]+)/.exec((await head.textContent()) ?? "")?.[1]);
  // Shown to the tick the panel knows for the coin (estimated from the price without filters).
  await expect.poll(shownStop, WAIT).toBeCloseTo(stopPrice, 2);
  await lists.close();

  // The ladder in rows of one tick (so that the stop's own price has a row) beside the
  // open-orders panel, whose stop row brings that price into the ladder's view.
  const ladder = await openLadder(
    {
      type: "split",
      id: "root",
      orientation: "row",
      children: [
        { type: "stack", id: "A", panels: [PANEL], active: PANEL },
        { type: "stack", id: "B", panels: [ORDERS], active: ORDERS },
      ],
      sizes: [0.6, 0.4],
    },
    1,
  );
  // The session has read the stop: the position card shows it.
  await expect
    .poll(() => ladder.locator(".ht-posbar__cell--sl").getAttribute("title"), WAIT)
    .toMatch(/^SL: /);
  const card = ladder.locator(".ht-oopanel__hd", { hasText: SYMBOL });
  await card.click();
  const stopListed = ladder.locator(".ht-oopanel__orders tr", { hasText: "STOP_MARKET" });

  // A right click on the stop's row in the ladder's price column asks first, then removes the
  // stop at the stand-in by its own id.
  const stopRow = () =>
    ladder.evaluate((price) => {
      const tap = window.__ladderTap;
      const f = tap.frames[tap.ids[tap.ids.length - 1] ?? ""] as unknown as
        { rows: { priceText: string }[]; priceX: number; priceColW: number } | undefined;
      if (!f) return null;
      const i = f.rows.findIndex(
        (r) => Math.abs(Number(r.priceText.replace(/[^0-9.]/g, "")) - price) < 1e-9,
      );
      return i < 0 ? null : { x: f.priceX + f.priceColW / 2, y: i * 20 + 10 };
    }, stopPrice);
  const box = await ladder.locator(".ht-ladder__fg").boundingBox();
  if (!box) throw new Error("no ladder");
  const remove = ladder.getByRole("button", { name: "Remove stop" });
  // A click on the stop's row of the list centres the ladder on the stop and holds it there
  // for a few seconds, so that the row found is the row clicked.
  await expect
    .poll(async () => {
      await stopListed.click();
      await expect.poll(stopRow, WAIT).not.toBeNull();
      const at = await stopRow();
      if (at !== null) await ladder.mouse.click(box.x + at.x, box.y + at.y, { button: "right" });
      return remove.isVisible({ timeout: 2000 }).catch(() => false);
    }, WAIT)
    .toBe(true);
  expect((await algoOrders()).some((o) => o.orderType === "STOP_MARKET")).toBe(true);
  await remove.click();

  await expect
    .poll(async () => (await algoOrders()).some((o) => o.orderType === "STOP_MARKET"), WAIT)
    .toBe(false);
  expect(calls.filter((c) => c.cmd === "cancel_order").map((c) => c.args.orderId)).toEqual([
    stop?.clientAlgoId,
  ]);
  // The position itself stays.
  expect(await account.positionAmount(SYMBOL)).toBeCloseTo(SIZE, 9);
  await ladder.close();
}, 120_000);
