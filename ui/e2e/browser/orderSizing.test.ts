// End to end, the size every click sends: the testbed's Binance stand-in runs a synthetic SOLUSDT
// steered to 100, listed with a lot step of 0.001 and a minimum quantity of 0.01; the real core
// (with a keyring of its own) is relayed to the built pages, whose base ladder trades through the
// dock's session with its order overlay open.
// - A preset edited to $500 and a bid click: the stand-in rests a BUY LIMIT of about 5 coins.
// - The risk tab at $20 (the default stop 0.5 % of price) and the market Buy button: about 40
//   coins at market, and a stop 0.5 % below the entry resting at the stand-in.
// - A size of 0.004 typed by hand and a bid click: "Order rejected" with the minimum's text, and
//   nothing new at the stand-in.
// - With the position open, the title row shows its unrealised profit and the orders tab its
//   count; the futures/spot switch moves the coin's feed to "binance-spot".

import { randomBytes } from "node:crypto";
import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import { noteCommands, type SentCommand } from "../relay/coreRelay";
import { endpointTable, endToEnd, openRelayed, startCoreWithKeyring } from "../relay/endToEnd";
import { standInAccount, startSyntheticTestbed, type StandInAccount } from "../relay/testbed";
import { bidRow, bidRowInView, LADDER_TAP } from "../shared/ladderTap";

const SYMBOL = "SOLUSDT";
const KEY = randomBytes(32).toString("hex");
const SECRET = randomBytes(32).toString("hex");
const WAIT = { timeout: 30_000, interval: 250 };

let account: StandInAccount;
const calls: SentCommand[] = [];

const e2e = endToEnd("ht-sizing-e2e-", async (e) => {
  e.testbed = await startSyntheticTestbed(e.endpoints, [SYMBOL], 11, 8, e.server.origin);
  const table = endpointTable(e);
  // The pages ask the stand-ins for instrument specs and the spot list as they would the venues.
  e.origins["binance.futures.rest"] = table["binance.futures.rest"]!;
  e.origins["binance.spot.rest"] = table["binance.spot.rest"]!;
  account = standInAccount(table["binance.futures.rest"]!, KEY, SECRET);
  await e.testbed.control({
    op: "add_symbol",
    product: "futures",
    symbol: SYMBOL,
    base: "SOL",
    tick: "0.01",
    step: "0.001",
    min_qty: "0.01",
  });
  await e.testbed.control({ op: "move_market", product: "futures", symbol: SYMBOL, price: "100" });
  await e.testbed.control({
    op: "add_account",
    api_key: KEY,
    secret: SECRET,
    futures_wallet: "100000",
  });
  e.core = startCoreWithKeyring(e);
});

const TREE = {
  type: "split",
  id: "root",
  orientation: "row",
  sizes: [0.6, 0.4],
  children: [
    { type: "stack", id: "A", panels: ["ladder"], active: "ladder" },
    { type: "stack", id: "B", panels: ["positions", "orders"], active: "positions" },
  ],
};

const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);

interface RestingOrder {
  origQty: string;
  side: string;
  type: string;
}

const openOrders = async () =>
  (await account.signed("/fapi/v1/openOrders", { symbol: SYMBOL })) as RestingOrder[];

/** Clicks five rows (of ten ticks) below the best bid, out of reach of the moving market. */
async function clickBid(page: Page): Promise<void> {
  const { x, y } = await bidRowInView(page, 5);
  await page.mouse.click(x, y);
}

/** The best bid the ladder paints: a preset's dollars convert near this price. */
const lastBid = async (page: Page) => ((await bidRow(page, 0, true)) as { price: number }).price;

it("sends the size the trader chose, refuses one below the minimum, and follows the position", async () => {
  const stored = await e2e.core.invoke("set_api_keys", {
    apiKey: KEY,
    apiSecret: SECRET,
    testnet: false,
    symbol: SYMBOL,
  });
  expect(stored).toEqual({ ok: null });

  const page = await openRelayed(
    e2e,
    {
      "ht.firstRunTips.seen.v1": "1",
      "ht.lastSymbol": SYMBOL,
      "ht.symbolTabs": JSON.stringify([SYMBOL]),
      "ht.dockTree.v2": JSON.stringify(TREE),
      "ht.ladder.stepBySymbol": `{"${SYMBOL}":10}`,
      "ht.ladder.overlayCollapsed": "0",
      "ht.slBasis": '{"mode":"pctPrice","value":0.5}',
      "ht.panelSettings.v1": JSON.stringify({
        ladder: { showMarketButtons: true },
        trade: { confirmMarket: false, oneClickArm: false },
      }),
    },
    [LADDER_TAP],
    noteCommands(e2e.core, calls),
  );
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator(".ht-ladder__fg").waitFor({ timeout: 20_000 });
  // Rows at the coin's tick, near 100: the filters and the steered market have reached the page
  // (steering from 150 takes the stand-in a quarter of a minute).
  await expect
    .poll(async () => Math.abs(((await bidRow(page, 0, true))?.price ?? 0) - 100) < 1, {
      timeout: 120_000,
      interval: 500,
    })
    .toBe(true);
  const overlay = page.locator(".ht-ovl");
  await expect.poll(() => overlay.locator(".ht-ovl__preset").first().isEnabled(), WAIT).toBe(true);

  // A preset edited to $500, then used: a bid click rests about 5 coins at the stand-in.
  await overlay.locator(".ht-ovl__preset").first().dblclick();
  const amount = overlay.getByLabel("Preset amount");
  await amount.fill("500");
  await amount.press("Enter");
  await expect.poll(() => overlay.locator(".ht-ovl__preset").first().textContent()).toBe("$500");
  expect(await page.evaluate(() => localStorage.getItem("ht.order.presetsUsd"))).toBe(
    "[500,25,50,100,250]",
  );
  await overlay.locator(".ht-ovl__preset").first().click();
  const priceAtPreset = await lastBid(page);
  await clickBid(page);
  await expect.poll(async () => (await openOrders()).length, WAIT).toBe(1);
  const limit = (await openOrders())[0] as RestingOrder;
  expect(limit).toMatchObject({ side: "BUY", type: "LIMIT" });
  expect(Number(limit.origQty)).toBeCloseTo(500 / priceAtPreset, 1);
  expect(Number(limit.origQty)).toBeGreaterThan(4.8);
  expect(Number(limit.origQty)).toBeLessThan(5.2);

  // The risk tab at $20 over the 0.5 % stop, and the market Buy button: about 40 coins.
  await overlay.getByRole("tab", { name: "Risk" }).click();
  await overlay.getByLabel("Risk amount").fill("20");
  const buy = page.locator(".ht-ladmkt").getByRole("button", { name: /Buy/ });
  // The button shows the draft quantity the calculator set.
  await expect
    .poll(async () => /· (3\d|4\d)(\.\d+)?$/.test((await buy.textContent()) ?? ""), WAIT)
    .toBe(true);
  await buy.click();
  await expect.poll(() => account.positionAmount(SYMBOL), WAIT).toBeGreaterThan(35);
  const market = sent("place_order").find((a) => a.orderType === "MARKET") as Record<
    string,
    number
  >;
  expect(market.qty).toBeCloseTo(20 / (market.refPrice * 0.005), 0);
  expect(market.refPrice - (market.sl as number)).toBeCloseTo(market.refPrice * 0.005, 1);
  const stopAtStandIn = async () =>
    (
      (await account.signed("/fapi/v1/openAlgoOrders", { symbol: SYMBOL })) as {
        orderType: string;
        triggerPrice: string;
      }[]
    ).find((o) => o.orderType === "STOP_MARKET");
  await expect.poll(stopAtStandIn, WAIT).toBeDefined();
  const stop = Number((await stopAtStandIn())?.triggerPrice);
  // 0.5 % below the price the stop was worked out from, moved by the fill's slippage: the stop
  // keeps its distance from the price the venue filled at (rounded to the tick, 0.01).
  // The market buy's fills are the account's taking buys (the resting limit's would be maker).
  const fills = (
    (await account.signed("/fapi/v1/userTrades", { symbol: SYMBOL })) as {
      buyer: boolean;
      maker: boolean;
      price: string;
      qty: string;
    }[]
  ).filter((t) => t.buyer && !t.maker);
  const qty = fills.reduce((sum, t) => sum + Number(t.qty), 0);
  const avg = fills.reduce((sum, t) => sum + Number(t.price) * Number(t.qty), 0) / qty;
  const slippage = avg - market.refPrice;
  expect(Math.abs((market.sl as number) + slippage - stop)).toBeLessThan(0.011);

  // A size below the minimum: refused in the panel, nothing new at the stand-in.
  const placedBefore = sent("place_order").length;
  await overlay.getByRole("tab", { name: "Size" }).click();
  // In coins: the ladder shows dollars by default.
  await overlay.getByRole("button", { name: "coin", exact: true }).click();
  await overlay.locator(".ht-ovl__size").click();
  const size = overlay.getByLabel("Edit size");
  await size.fill("0.004");
  await size.press("Enter");
  await clickBid(page);
  await expect
    .poll(() => page.locator(".ht-ladder-panel").textContent(), WAIT)
    .toContain("Order rejected");
  expect(await page.locator(".ht-ladder-panel").textContent()).toMatch(
    /0\.004 is below the minimum order of 0\.0[5-6]\d? for SOLUSDT/,
  );
  expect(sent("place_order").length).toBe(placedBefore);
  expect((await openOrders()).length).toBe(1);

  // The title row follows the position's profit; the orders tab counts the resting limit.
  await expect
    .poll(() => page.getByTestId("upnl").locator(".num").textContent(), WAIT)
    .not.toBe("—");
  await expect
    .poll(() => page.locator(".ht-tab__count").first().textContent(), WAIT)
    .toMatch(/^[1-9]/);

  // Spot: the coin's feed moves to the spot market.
  const toggle = page.locator(".ht-markettoggle").first();
  await expect.poll(() => toggle.isEnabled(), WAIT).toBe(true);
  await toggle.click();
  await expect
    .poll(
      () => sent("subscribe_symbol").some((a) => a.symbol === SYMBOL && a.venue === "binance-spot"),
      WAIT,
    )
    .toBe(true);
  await page.close();
}, 300_000);
