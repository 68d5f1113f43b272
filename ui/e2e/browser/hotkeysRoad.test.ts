// End to end, trading from the keyboard: the testbed's Binance stand-in replays the recorded
// SUSHIUSDT book and holds an account; the real core is relayed to the built pages in Chromium,
// and keys are pressed through the browser's own input (so `code` and `repeat` are real). With
// the pointer parked over the ladder, M buys at market (its stop and targets rest at the
// stand-in), Q rests a limit at the best bid, Escape cancels that entry and keeps the protection,
// R turns the long into a short of the same size in one order, X asks and then leaves the account
// flat, and holding "?" lists the bound keys. T, or a double click on the stop's ladder tag, trails
// the stop: its tag reads "*SL*" and prints stepping up above the entry send the stand-in's stop up
// behind them, with the targets kept. Hovered, an instance chart takes the keys for its own session.

import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import { noteCommands, type SentCommand } from "../relay/coreRelay";
import { endToEnd, openRelayed } from "../relay/endToEnd";
import { LADDER_TAP } from "../shared/ladderTap";
import { setLadderSize } from "../shared/orderOverlay";
import type { StandInAccount } from "../relay/testbed";
import { startRecordedTrading } from "../relay/tradingStandIn";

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

let rest: string;
let account: StandInAccount;
const calls: SentCommand[] = [];
let filtersServed = false;

const e2e = endToEnd("ht-hotkeys-e2e-", async (e) => {
  ({ rest, account } = await startRecordedTrading(
    e,
    { symbol: SYMBOL, base: "SUSHI" },
    { key: KEY, secret: SECRET },
  ));
});

/** A page of the dock tree `tree`; by default the ladder beside the positions panel, with rows
 *  of `step` ticks and a stop `slPct` % from the entry. */
async function openLadder(tree: unknown = TREE, step = 10, slPct = 0.1): Promise<Page> {
  const page = await openRelayed(
    e2e,
    {
      "ht.firstRunTips.seen.v1": "1",
      "ht.dockTree.v2": JSON.stringify(tree),
      "ht.ladder.stepBySymbol": JSON.stringify({ [SYMBOL]: step }),
      "ht.slBasis": JSON.stringify({ mode: "pctPrice", value: slPct }),
      "ht.panelSettings.v1": JSON.stringify({
        // Market keys send at once; the flatten key asks first.
        trade: { confirmMarket: false, confirmFlatten: true },
      }),
    },
    [LADDER_TAP],
    noteCommands(e2e.core, calls),
  );
  // The pages read the coin's filters from the venue directly: here, from the stand-in.
  await page.route(
    (url) => url.hostname === "fapi.binance.com",
    async (route) => {
      const url = new URL(route.request().url());
      const res = await fetch(`${rest}${url.pathname}${url.search}`);
      await route.fulfill({ status: res.status, body: await res.text() });
      if (url.pathname === "/fapi/v1/exchangeInfo") filtersServed = true;
    },
  );
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator(".ht-dock").waitFor({ timeout: 20_000 });
  return page;
}

/** The stand-in's resting plain orders of the coin. */
const restingOrders = async () =>
  (await account.signed("/fapi/v1/openOrders", { symbol: SYMBOL })) as { type: string }[];
const algoOrders = async () =>
  (await account.signed("/fapi/v1/openAlgoOrders", { symbol: SYMBOL })) as { orderType: string }[];
const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd);
/** The stand-in's entry price of the coin's position. */
const entryPrice = async () =>
  Number(
    (
      (await account.signed("/fapi/v2/positionRisk", { symbol: SYMBOL })) as {
        symbol: string;
        entryPrice: string;
      }[]
    ).find((r) => r.symbol === SYMBOL)?.entryPrice ?? NaN,
  );

it("trades from the keyboard on the ladder under the pointer", async () => {
  expect(
    await e2e.core.invoke("set_api_keys", {
      apiKey: KEY,
      apiSecret: SECRET,
      testnet: false,
      symbol: SYMBOL,
    }),
  ).toEqual({ ok: null });
  const page = await openLadder();
  const fg = page.locator(".ht-ladder__fg");
  await fg.waitFor({ timeout: 20_000 });
  await expect.poll(() => filtersServed, WAIT).toBe(true);
  await setLadderSize(page, SIZE);
  // Parked over the ladder without a click: it claims the keys.
  const box = await fg.boundingBox();
  if (!box) throw new Error("no ladder");
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.locator("body").focus();

  // A held M sends one market order, not one per repeat.
  await page.keyboard.down("m");
  await page.keyboard.down("m");
  await page.keyboard.up("m");
  await expect.poll(() => account.positionAmount(SYMBOL), WAIT).toBeCloseTo(SIZE, 9);
  expect(sent("place_order")).toHaveLength(1);
  expect(sent("place_order")[0]?.args).toMatchObject({ side: "BUY", orderType: "MARKET" });
  // The protection is the stop and the three targets; the targets may rest a moment after the
  // stop, so the whole set is awaited before it is counted.
  await expect
    .poll(async () => (await algoOrders()).map((o) => o.orderType).sort(), WAIT)
    .toEqual(["STOP_MARKET", "TAKE_PROFIT_MARKET", "TAKE_PROFIT_MARKET", "TAKE_PROFIT_MARKET"]);
  const protection = (await algoOrders()).length;
  // The page knows the position (and so keeps its protection on Escape).
  await expect.poll(() => page.locator(".ht-posbar").getAttribute("data-side"), WAIT).toBe("LONG");

  // Q rests a limit at the best bid (the mark two ticks above it, short of the first target);
  // Escape asks first (naming the coin and the one order), then pulls it and keeps the stop and
  // targets.
  const bid = Number(sent("place_order")[0]?.args.markPrice);
  await e2e.testbed.control({
    op: "set_mark",
    product: "futures",
    symbol: SYMBOL,
    price: (bid + 0.0002).toFixed(4),
  });
  await page.keyboard.press("q");
  await expect.poll(async () => (await restingOrders()).length, WAIT).toBe(1);
  // The page learns of the resting limit from the account stream a moment after the venue holds
  // it; until then Escape has nothing of the page's to cancel and asks nothing.
  const question = page.getByRole("dialog", { name: `Cancel 1 ${SYMBOL} order?` });
  await expect
    .poll(async () => {
      if (await question.isVisible()) return true;
      await page.keyboard.press("Escape");
      return question.isVisible();
    }, WAIT)
    .toBe(true);
  expect(await restingOrders()).toHaveLength(1);
  await question.getByRole("button", { name: "Cancel orders" }).click();
  await expect.poll(async () => (await restingOrders()).length, WAIT).toBe(0);
  expect(sent("cancel_all").at(-1)?.args).toMatchObject({ includeProtective: false });
  expect((await algoOrders()).length).toBe(protection);
  expect(await account.positionAmount(SYMBOL)).toBeCloseTo(SIZE, 9);

  // R: the protection goes, then one SELL of twice the size flips the position.
  await page.keyboard.press("r");
  await expect.poll(() => account.positionAmount(SYMBOL), WAIT).toBeCloseTo(-SIZE, 9);
  const flips = sent("place_order").slice(2);
  expect(flips).toHaveLength(1);
  expect(flips[0]?.args).toMatchObject({ side: "SELL", orderType: "MARKET", qty: 2 * SIZE });
  expect(sent("cancel_all").at(-1)?.args).toMatchObject({ includeProtective: true });

  // X asks first; confirmed, the account is flat.
  await page.keyboard.press("x");
  const confirm = page.getByRole("button", { name: "Close position", exact: true });
  await confirm.waitFor({ timeout: 10_000 });
  expect(sent("flatten")).toHaveLength(0);
  await confirm.click();
  await expect.poll(() => account.positionAmount(SYMBOL), WAIT).toBe(0);

  // Holding "?" lists the bound keys.
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.keyboard.down("Shift");
  await page.keyboard.down("?");
  const map = page.locator(".ht-hotkeys");
  await map.waitFor({ timeout: 10_000 });
  const text = (await map.textContent()) ?? "";
  await page.keyboard.up("?");
  await page.keyboard.up("Shift");
  expect(text).toContain("ESC");
  expect(text).toContain("Cancel all orders");
  expect(text).toContain("Reverse position");
  await page.close();
}, 180_000);

// Every text the ladder's foreground canvas writes, so that the tag of a trailed stop is seen, and
// where the stop's tag (bold, unlike the hover preview's "SL") was last written.
const TEXT_TAP = `(() => {
  const texts = [];
  const fillText = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (text, x, y, w) {
    if (this.canvas.classList.contains("ht-ladder__fg")) {
      texts.push(String(text));
      if (texts.length > 2000) texts.shift();
      if (/SL\\*?$/.test(String(text)) && this.font.startsWith("bold")) window.__slTag = { x, y };
    }
    return fillText.call(this, text, x, y, w);
  };
  window.__fgTexts = texts;
})();`;

type Box = { x: number; y: number; width: number; height: number };

/** The ways of switching the stop's trail on: each is tried again until the page has seen a
 *  print to trail from ("Trailing not started" before it). */
const SWITCHES: [string, (page: Page, box: Box) => Promise<void>][] = [
  ["T", (page) => page.keyboard.press("t")],
  [
    "a double click on the stop's tag",
    async (page, box) => {
      const tag = await page.evaluate(
        () => (window as unknown as { __slTag?: { x: number; y: number } }).__slTag ?? null,
      );
      // The kind is written right-aligned at the tag's right end, 4 px inside it.
      if (tag) await page.mouse.dblclick(box.x + tag.x - 12, box.y + tag.y);
    },
  ],
];

it.each(SWITCHES)(
  "trails the stop behind prints stepping up, switched on by %s, and shows the tag as *SL*",
  async (_how, switchOn) => {
    // The stop 0.1 % below the entry, in view; its first target 0.1 % above, beyond both prints.
    const page = await openLadder();
    await page.addInitScript({ content: TEXT_TAP });
    await page.reload();
    const fg = page.locator(".ht-ladder__fg");
    await fg.waitFor({ timeout: 20_000 });
    await expect.poll(() => filtersServed, WAIT).toBe(true);
    await setLadderSize(page, SIZE);
    const box = await fg.boundingBox();
    if (!box) throw new Error("no ladder");
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const before = sent("place_order").length;
    const movesBefore = sent("modify_sl").length;
    await page.keyboard.press("m");
    await expect.poll(() => account.positionAmount(SYMBOL), WAIT).toBeCloseTo(SIZE, 9);
    const stopAt = async () =>
      Number(
        (
          (await account.signed("/fapi/v1/openAlgoOrders", { symbol: SYMBOL })) as {
            orderType: string;
            triggerPrice: string;
          }[]
        ).find((o) => o.orderType === "STOP_MARKET")?.triggerPrice ?? NaN,
      );
    await expect.poll(stopAt, WAIT).toBeGreaterThan(0);
    const first = await stopAt();
    // The session has read the resting stop and its three targets (they may rest a moment after
    // the stop) before the trail is switched on: a stop move keeps the targets the page knows.
    await expect
      .poll(() => page.locator(".ht-posbar__cell--sl").getAttribute("title"), WAIT)
      .toMatch(/^SL: /);
    await expect.poll(() => page.locator(".ht-posbar__cell--tp").count(), WAIT).toBe(3);
    // The venue's own entry and first target place the prints: the page's mark at the send may
    // stand a few ticks off the fill, and a print that reached the first target would close a
    // third of the position under the trail.
    const entry = await entryPrice();
    const firstTarget = Math.min(
      ...((await algoOrders()) as { orderType: string; triggerPrice: string }[])
        .filter((o) => o.orderType === "TAKE_PROFIT_MARKET")
        .map((o) => Number(o.triggerPrice)),
    );
    expect(firstTarget).toBeGreaterThan(entry);

    // Prints published on the coin's trade stream, the mark moved with them (a stop above the
    // mark would trigger at once, and the exchange refuses it).
    let id = 9_000_000 + before * 1000;
    const printAt = async (price: number) => {
      await e2e.testbed.control({
        op: "set_mark",
        product: "futures",
        symbol: SYMBOL,
        price: price.toFixed(4),
      });
      await e2e.testbed.control({
        op: "publish",
        product: "futures",
        stream: `${SYMBOL.toLowerCase()}@trade`,
        data: {
          e: "trade",
          E: Date.now(),
          T: Date.now(),
          s: SYMBOL,
          t: id++,
          p: price.toFixed(4),
          q: "1",
          X: "MARKET",
          m: false,
        },
      });
    };
    // The trail keeps the stop's distance to the last trade: a print at the entry first. Until
    // the page has seen it the switch is refused ("Trailing not started"); a switch that took
    // shows as the tag "*SL*" within a few frames, and only then is the next try made, so a slow
    // frame never switches the trail on and off again.
    await printAt(entry);
    const trailedTag = () =>
      page.evaluate(() =>
        (window as unknown as { __fgTexts: string[] }).__fgTexts.some((t) => t.endsWith("*SL*")),
      );
    const deadline = Date.now() + 30_000;
    for (;;) {
      await page.evaluate(() => {
        (window as unknown as { __fgTexts: string[] }).__fgTexts.length = 0;
      });
      await switchOn(page, box);
      const on = await expect
        .poll(trailedTag, { timeout: 3000, interval: 100 })
        .toBe(true)
        .then(
          () => true,
          () => false,
        );
      if (on) break;
      if (Date.now() > deadline) throw new Error("the stop's trail never switched on");
    }
    expect(await page.locator(".ht-ladder-panel").textContent()).toContain("Stop trailing on");

    // Each print above the entry (short of the first target) sends the stop up behind it, with
    // the targets kept, through the real core to the stand-in. The recording's own prints keep
    // arriving, so a level is printed again until the page follows; moves stand 1.5 s apart.
    let stop = first;
    const levels = [0.35, 0.7].map((f) => entry + (firstTarget - entry) * f);
    for (const [i, level] of levels.entries()) {
      await expect
        .poll(async () => {
          await printAt(level);
          return sent("modify_sl").length - movesBefore;
        }, WAIT)
        .toBeGreaterThan(i);
      const move = sent("modify_sl")[movesBefore + i]?.args as {
        newSlPrice: number;
        keepTpLegs: unknown[];
      };
      expect(move.newSlPrice).toBeGreaterThan(stop);
      expect(move.newSlPrice).toBeLessThan(level);
      expect(move.keepTpLegs).toHaveLength(3);
      await expect.poll(stopAt, WAIT).toBeCloseTo(move.newSlPrice, 6);
      stop = move.newSlPrice;
    }
    // Flat again, with the mark back at the entry, for the next case: a mark left at the last
    // level would fill its entry there, and the recording's prices would then run into its stop.
    await e2e.testbed.control({
      op: "set_mark",
      product: "futures",
      symbol: SYMBOL,
      price: entry.toFixed(4),
    });
    await page.keyboard.press("x");
    await page.getByRole("button", { name: "Close position", exact: true }).click();
    await expect.poll(() => account.positionAmount(SYMBOL), WAIT).toBe(0);
    await page.close();
  },
  180_000,
);

it("answers the keys on the instance chart under the pointer, through the chart's own session and lane", async () => {
  // The ladder beside it holds a size of one coin and was pressed last; the chart's own session
  // keeps its default size, below the coin's minimum, so M over the chart is refused in the
  // chart's lane and nothing is sent (the ladder would have bought).
  const chart = `chart:${SYMBOL}:inst2`;
  expect(
    await e2e.core.invoke("set_api_keys", {
      apiKey: KEY,
      apiSecret: SECRET,
      testnet: false,
      symbol: SYMBOL,
    }),
  ).toEqual({ ok: null });
  const page = await openLadder({
    type: "split",
    id: "root",
    orientation: "row",
    children: [
      { type: "stack", id: "A", panels: [PANEL], active: PANEL },
      { type: "stack", id: "C", panels: [chart], active: chart },
      { type: "stack", id: "B", panels: ["positions"], active: "positions" },
    ],
    sizes: [0.3, 0.4, 0.3],
  });
  await page.locator(".ht-ladder__fg").waitFor({ timeout: 20_000 });
  await expect.poll(() => filtersServed, WAIT).toBe(true);
  await setLadderSize(page, SIZE);
  const plot = page.locator(".ht-instance-chart .ht-chart__plot");
  await plot.waitFor({ timeout: 20_000 });
  const box = (await plot.boundingBox())!;
  const before = sent("place_order").length;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.keyboard.press("m");
  const lane = page.locator(".ht-instance-chart .ht-toast", { hasText: "Order rejected" });
  await expect
    .poll(() => lane.first().textContent(), WAIT)
    .toMatch(/below the minimum order of [\d.]+ for SUSHIUSDT/);
  expect(sent("place_order").length).toBe(before);
  expect(await account.positionAmount(SYMBOL)).toBe(0);
  await page.close();
}, 120_000);
