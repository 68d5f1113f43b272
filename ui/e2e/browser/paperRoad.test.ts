// End to end on the offline demo's market, in paper mode: the testbed runs a synthetic BTCUSDT and
// holds an account with a live long and no stop; the real core (with a keyring of its own) feeds
// the built pages, signed in to our service, which keeps the paper account and follows the
// stand-in's trades itself. The trader switches to PAPER through the mode pill, and
// - the live long stays in sight, in the positions panel's read-only LIVE group, and its
//   missing-stop alert comes up;
// - a click in the armed ladder's bid zone rests a paper BUY LIMIT with its stop and targets;
//   the control route moves the market down through it: it fills at its own price from the
//   printed trades, and the ladder's position card shows the paper long; moved on through the
//   stop, the position closes at the stop price with "sl", and the paper balance drops by exactly
//   that loss, in the page and in the service's copy alike;
// - with a losing streak of one set, the badge reads "Paper loss limit" with the streak's text,
//   and the next ladder click is refused with it;
// - after the switch no order command reaches the core, and the stand-in's account holds no
//   order and still the same live long.

import { createHmac, randomBytes } from "node:crypto";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import { seedStorage } from "./harness";
import { noteCommands, relayToPage, type SentCommand } from "../relay/coreRelay";
import { endpointTable, endToEnd, startCoreWithKeyring } from "../relay/endToEnd";
import { signUp, startService } from "../relay/service";
import { standInAccount, startSyntheticTestbed, type StandInAccount } from "../relay/testbed";
import { bidRow, bidRowInView, LADDER_TAP } from "../shared/ladderTap";

const SYMBOL = "BTCUSDT";
const LADDER = `ladder:${SYMBOL}:inst1`;
const KEY = randomBytes(32).toString("hex");
const SECRET = randomBytes(32).toString("hex");
const WAIT = { timeout: 30_000, interval: 250 };
const LIVE_QTY = 0.01;
const ORDER_COMMANDS = [
  "place_order",
  "cancel_order",
  "cancel_all",
  "flatten",
  "close_partial",
  "modify_sl",
  "modify_tp",
  "set_leverage",
];

let rest: string;
let account: StandInAccount;
let serviceOrigin: string;

const e2e = endToEnd("ht-paper-e2e-", async (e) => {
  e.testbed = await startSyntheticTestbed(e.endpoints, [SYMBOL], 11, 4, e.server.origin);
  const table = endpointTable(e);
  rest = table["binance.futures.rest"]!;
  e.origins["binance.futures.rest"] = rest;
  e.origins["binance.spot.rest"] = table["binance.spot.rest"]!;
  account = standInAccount(rest, KEY, SECRET);
  const [child, origin] = await startService(join(e.scratch, "service"), e.endpoints, [
    e.server.origin,
  ]);
  e.service = child;
  serviceOrigin = origin;
  e.origins["service.api"] = origin;
  // The core's endpoint table names the same service.
  const endpoints = join(e.scratch, "core-endpoints.json");
  writeFileSync(endpoints, JSON.stringify({ ...table, "service.api": origin }));
  e.endpoints = endpoints;
  e.core = startCoreWithKeyring(e);
});

/** The paper account as the service keeps it for the token's owner. */
async function servicePaper(token: string): Promise<PaperState> {
  const res = await fetch(`${serviceOrigin}/virtual`, {
    headers: { Authorization: `Bearer ${token}` },
  });
  return ((await res.json()) as { state: PaperState }).state;
}

/** A market order sent to the stand-in by the account's owner, outside the terminal. */
async function ownerMarketBuy(qty: number): Promise<void> {
  const query = new URLSearchParams({
    symbol: SYMBOL,
    side: "BUY",
    type: "MARKET",
    quantity: String(qty),
    timestamp: String(Date.now()),
  }).toString();
  const signature = createHmac("sha256", SECRET).update(query).digest("hex");
  const res = await fetch(`${rest}/fapi/v1/order?${query}&signature=${signature}`, {
    method: "POST",
    headers: { "X-MBX-APIKEY": KEY },
  });
  if (!res.ok) throw new Error(`the stand-in refused the live order: ${await res.text()}`);
}

interface PaperState {
  balance: number;
  positions: {
    symbol: string;
    size: number;
    entry: number;
    sl: number | null;
    tp: number | null;
  }[];
  orders: { orderId: string; price: number; qty: number; sl: number | null; tp: number | null }[];
  closed: { exit: number; entry: number; qty: number; pnl: number; reason: string }[];
}

const paperState = (page: Page): Promise<PaperState> =>
  page.evaluate(() => JSON.parse(localStorage.getItem("ht.virtual.v1") ?? "{}") as PaperState);

/** Clicks the bid row `depth` rows below the best bid of the armed ladder; returns its price. */
async function clickBid(page: Page, depth = 2): Promise<number> {
  const { x, y, price } = await bidRowInView(page, depth);
  await page.mouse.click(x, y);
  return price;
}

/** Arms the ladder for one click (firing disarms it). */
async function arm(page: Page): Promise<void> {
  const button = page.getByRole("button", { name: /^ARM(ED)?$/ });
  if ((await button.textContent()) === "ARM") await button.click();
  await expect.poll(() => button.textContent(), WAIT).toBe("ARMED");
}

const usd = (v: number) =>
  `$${v.toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;

it("trades on paper against the printed market while the live long stays guarded and untouched", async () => {
  await e2e.testbed.control({
    op: "add_account",
    api_key: KEY,
    secret: SECRET,
    futures_wallet: "10000",
  });
  expect(
    await e2e.core.invoke("set_api_keys", {
      apiKey: KEY,
      apiSecret: SECRET,
      testnet: false,
      symbol: SYMBOL,
    }),
  ).toEqual({ ok: null });

  const calls: SentCommand[] = [];
  const token = await signUp(serviceOrigin, "ann");
  const page = await e2e.browser.context.newPage();
  await relayToPage(page, noteCommands(e2e.core, calls), {
    lock_status: { enabled: false, unlocked: true },
    get_session: { token, user: { id: 1, login: "ann" } },
  });
  await page.addInitScript({ content: LADDER_TAP });
  await page.addInitScript({
    content: seedStorage({
      "ht.firstRunTips.seen.v1": "1",
      "ht.dockTree.v2": JSON.stringify({
        type: "split",
        id: "root",
        orientation: "row",
        sizes: [0.6, 0.4],
        children: [
          { type: "stack", id: "A", panels: [LADDER], active: LADDER },
          { type: "stack", id: "B", panels: ["positions"], active: "positions" },
        ],
      }),
      "ht.ladder.stepBySymbol": `{"${SYMBOL}":10}`,
      "ht.slBasis": '{"mode":"pctPrice","value":0.1}',
      "ht.panelSettings.v1": JSON.stringify({
        // A falling market can put the clicked row above the price, which makes the click a
        // market order: sent without asking, it meets the paper lock at once.
        trade: { oneClickArm: true, oneClickArmTimeoutSec: 60, confirmMarket: false },
      }),
      "ht.paperRisk.v1": JSON.stringify({ tiltLossStreak: 1 }),
    }),
  });
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator(".ht-ladder__fg").waitFor({ timeout: 20_000 });
  await expect.poll(() => bidRow(page, 2, true), WAIT).not.toBeNull();

  // A live long opened at the exchange, without a stop: the real-mode panel lists it.
  await ownerMarketBuy(LIVE_QTY);
  await expect.poll(() => account.positionAmount(SYMBOL), WAIT).toBeCloseTo(LIVE_QTY, 9);
  const liveRow = page.locator(".ht-pospanel__row", { hasText: "BTC" });
  await expect.poll(() => liveRow.count(), WAIT).toBe(1);

  // To paper, through the pill and its confirmation.
  await page.locator(".ht-mode").click();
  await page.getByRole("button", { name: "Go paper" }).click();
  await expect.poll(() => page.locator(".ht-mode").getAttribute("data-mode"), WAIT).toBe("paper");
  const sentBefore = calls.length;

  const live = page.getByTestId("live-positions");
  await expect.poll(() => live.locator(".ht-pospanel__row").count(), WAIT).toBe(1);
  expect(await live.textContent()).toContain("BINANCE");
  await expect
    .poll(
      () =>
        page.getByText("Live BINANCE position — paper mode sends nothing to the exchange").count(),
      WAIT,
    )
    .toBeGreaterThan(0);
  await expect
    .poll(() => page.locator(".ht-balance__btn").textContent(), WAIT)
    .toBe("Paper balance$10,000.00");

  // A paper entry from the ladder, a BUY LIMIT with its stop and targets. The synthetic market
  // may trade down to it at once; otherwise the control route moves it down through the limit,
  // a third of the way to the stop.
  await arm(page);
  // Four rows of ten ticks down, so that it usually rests until the market is moved.
  await clickBid(page, 4);
  const taken = async () => {
    const st = await paperState(page);
    return st.orders.length + st.positions.length;
  };
  await expect.poll(taken, WAIT).toBe(1);
  const resting = (await paperState(page)).orders[0];
  if (resting !== undefined) {
    expect(resting.sl).not.toBeNull();
    await e2e.testbed.control({
      op: "move_market",
      product: "futures",
      symbol: SYMBOL,
      price: (resting.price - (resting.price - resting.sl!) / 3).toFixed(1),
    });
  }
  await expect.poll(async () => (await paperState(page)).positions.length, WAIT).toBe(1);
  // Filled at the limit's own price, with the bracket carried into the position.
  const held = (await paperState(page)).positions[0]!;
  if (resting !== undefined) expect(held.entry).toBe(resting.price);
  expect(held.sl).not.toBeNull();
  expect(held.sl!).toBeLessThan(held.entry);
  expect(held.tp).not.toBeNull();
  expect(held.tp!).toBeGreaterThan(held.entry);
  await expect.poll(() => page.locator(".ht-posbar").getAttribute("data-side"), WAIT).toBe("LONG");

  // On through the stop: closed at the stop price, the balance down by exactly that loss.
  await e2e.testbed.control({
    op: "move_market",
    product: "futures",
    symbol: SYMBOL,
    price: (held.sl! - (held.entry - held.sl!)).toFixed(1),
  });
  await expect.poll(async () => (await paperState(page)).closed.length, WAIT).toBe(1);
  const after = await paperState(page);
  expect(after.positions).toEqual([]);
  expect(after.closed[0]).toMatchObject({ exit: held.sl, entry: held.entry, reason: "sl" });
  const loss = (held.entry - held.sl!) * held.size;
  expect(after.closed[0]!.pnl).toBeCloseTo(-loss, 9);
  expect(after.balance).toBeCloseTo(10_000 - loss, 9);
  await expect
    .poll(() => page.locator(".ht-balance__btn").textContent(), WAIT)
    .toBe(`Paper balance${usd(10_000 - loss)}`);
  // The service filled its own copy from the same prints: the next pulls change nothing.
  await expect.poll(async () => (await servicePaper(token)).closed.length, WAIT).toBe(1);
  const kept = await servicePaper(token);
  expect(kept.closed[0]).toMatchObject({ exit: held.sl, entry: held.entry, reason: "sl" });
  expect(kept.balance).toBeCloseTo(after.balance, 9);

  // One loss is the streak set: the paper lock blocks, and says so on the badge and the refusal.
  // The minutes left count down from the lock's 30 while the test runs.
  const streak = /^1 paper losses in a row — entries blocked (30|29) min more$/;
  const badge = page.locator(".ht-topbar__risk");
  await expect.poll(() => badge.textContent(), WAIT).toBe("Paper loss limit");
  expect(await badge.getAttribute("data-tip")).toMatch(streak);
  // Firing disarmed the ladder: arm it again for the refused click.
  await arm(page);
  await clickBid(page);
  await expect.poll(() => page.getByText(streak).count(), WAIT).toBeGreaterThan(0);
  expect((await paperState(page)).orders).toEqual([]);

  // Nothing of it reached the exchange: no order command after the switch, no order resting at
  // the stand-in, and the live long as it was.
  expect(calls.slice(sentBefore).filter((c) => ORDER_COMMANDS.includes(c.cmd))).toEqual([]);
  expect(await account.signed("/fapi/v1/openOrders", { symbol: SYMBOL })).toEqual([]);
  expect(await account.signed("/fapi/v1/openAlgoOrders", { symbol: SYMBOL })).toEqual([]);
  expect(await account.positionAmount(SYMBOL)).toBeCloseTo(LIVE_QTY, 9);
  expect(await live.locator(".ht-pospanel__row").count()).toBe(1);
  await page.close();
}, 150_000);
