// End to end on the offline demo's market: the testbed runs a synthetic BTCUSDT, the real core
// (with a keyring of its own) subscribes to it for a ladder and a tape in the built pages, and
// - within a few seconds the ladder paints a moving book (its best prices change from frame to
//   frame), the tape lists prints at prices the ladder showed around, and the status bar says it
//   is the demo market;
// - with a stand-in account's key stored, a click in the armed ladder's bid zone places a BUY
//   LIMIT with its stop; the test moves the market through the control route until it trades
//   through the limit, and the ladder's position card shows the long with its stop-loss, which
//   rests at the stand-in.

import { randomBytes } from "node:crypto";
import { expect, it } from "vitest";
import { noteCommands, type SentCommand } from "../relay/coreRelay";
import { endpointTable, endToEnd, openRelayed, startCoreWithKeyring } from "../relay/endToEnd";
import { standInAccount, startSyntheticTestbed, type StandInAccount } from "../relay/testbed";
import { bidRow, buyAtBidRow, LADDER_TAP } from "../shared/ladderTap";
import { TAPE_TAP } from "../shared/tapeTap";

const SYMBOL = "BTCUSDT";
const LADDER = `ladder:${SYMBOL}:inst1`;
const KEY = randomBytes(32).toString("hex");
const SECRET = randomBytes(32).toString("hex");
const WAIT = { timeout: 30_000, interval: 250 };

let account: StandInAccount;

const e2e = endToEnd("ht-demo-e2e-", async (e) => {
  e.testbed = await startSyntheticTestbed(e.endpoints, [SYMBOL], 7, 4, e.server.origin);
  const table = endpointTable(e);
  // The pages ask the stand-ins for instrument specs as they would ask the venues.
  e.origins["binance.futures.rest"] = table["binance.futures.rest"]!;
  e.origins["binance.spot.rest"] = table["binance.spot.rest"]!;
  account = standInAccount(table["binance.futures.rest"]!, KEY, SECRET);
  e.core = startCoreWithKeyring(e);
});

const number = (text: string | null): number => Number((text ?? "").replace(/[\u2009,]/g, ""));

it("the ladder moves and the tape prints on the synthetic market", async () => {
  const tree = {
    type: "split",
    id: "root",
    orientation: "row",
    sizes: [0.6, 0.4],
    children: [
      { type: "stack", id: "A", panels: [LADDER], active: LADDER },
      { type: "stack", id: "B", panels: ["tape"], active: "tape" },
    ],
  };
  const page = await openRelayed(
    e2e,
    {
      "ht.dockTree.v2": JSON.stringify(tree),
      "ht.tape.symbol.main": SYMBOL,
      "ht.ladder.stepBySymbol": `{"${SYMBOL}":1}`,
    },
    [LADDER_TAP, TAPE_TAP],
  );
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator(".ht-ladder__fg").waitFor({ timeout: 20_000 });
  await page.locator(".ht-tape__canvas").waitFor({ timeout: 20_000 });

  // A moving ladder: once the ladder knows the tick (0.1, from the stand-in's exchange info; its
  // first frames may group rows around an estimate), several different best bids, each below its
  // best ask.
  const fine = (p: { bid: string | null; ask: string | null }) =>
    p.bid !== null && p.ask !== null && p.bid.includes(".");
  await expect
    .poll(
      () =>
        page.evaluate(
          () =>
            new Set(
              window.__ladderTap.painted
                .filter((p) => p.bid !== null && p.ask !== null && p.bid.includes("."))
                .map((p) => p.bid),
            ).size,
        ),
      { timeout: 20_000, interval: 250 },
    )
    .toBeGreaterThanOrEqual(5);
  const books = (await page.evaluate(() => window.__ladderTap.painted)).filter(fine);
  for (const p of books) expect(number(p.bid)).toBeLessThan(number(p.ask));

  // A printing tape: rows with prices within the painted range.
  await expect
    .poll(() => page.evaluate(() => window.__tapeTap.rows.length), { timeout: 20_000 })
    .toBeGreaterThan(3);
  const rows = await page.evaluate(() => window.__tapeTap.rows);
  const low = Math.min(...books.map((p) => number(p.bid))) * 0.99;
  const high = Math.max(...books.map((p) => number(p.ask))) * 1.01;
  for (const r of rows) {
    expect(number(r.price)).toBeGreaterThan(low);
    expect(number(r.price)).toBeLessThan(high);
  }
  await expect
    .poll(() => page.getByTestId("demo-market").textContent(), { timeout: 5_000 })
    .toBe("DEMO MARKET");
  await page.close();
}, 90_000);

it("a ladder entry fills as the market trades through it, and the position shows with its stop", async () => {
  await e2e.testbed.control({
    op: "add_account",
    api_key: KEY,
    secret: SECRET,
    futures_wallet: "10000",
  });
  const stored = await e2e.core.invoke("set_api_keys", {
    apiKey: KEY,
    apiSecret: SECRET,
    testnet: false,
    symbol: SYMBOL,
  });
  expect(stored).toEqual({ ok: null });

  const calls: SentCommand[] = [];
  const page = await openRelayed(
    e2e,
    {
      "ht.firstRunTips.seen.v1": "1",
      "ht.dockTree.v2": JSON.stringify({
        type: "stack",
        id: "A",
        panels: [LADDER],
        active: LADDER,
      }),
      "ht.ladder.stepBySymbol": `{"${SYMBOL}":1}`,
      // A stop 0.5 % away: the demo market's bursts move it 0.05 % or more, and a stop 0.1 % away
      // was now and then hit before the test read it back.
      "ht.slBasis": '{"mode":"pctPrice","value":0.5}',
      "ht.panelSettings.v1": JSON.stringify({
        trade: { oneClickArm: true, oneClickArmTimeoutSec: 60 },
      }),
    },
    [LADDER_TAP],
    noteCommands(e2e.core, calls),
  );
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator(".ht-ladder__fg").waitFor({ timeout: 20_000 });
  // Rows at the coin's tick: its filters have reached the page (a click before would be refused).
  await expect.poll(() => bidRow(page, 2, true), WAIT).not.toBeNull();
  await buyAtBidRow(page, 2, () => calls.some((c) => c.cmd === "place_order"));
  expect(calls.filter((c) => c.cmd === "place_order").length).toBe(1);
  const order = calls.find((c) => c.cmd === "place_order")?.args as Record<string, number>;
  expect(order).toMatchObject({ symbol: SYMBOL, side: "BUY", orderType: "LIMIT" });
  expect(order.sl).toBeLessThan(order.price);

  // The market heads down through the limit price, to a third of the way to the stop.
  await e2e.testbed.control({
    op: "move_market",
    product: "futures",
    symbol: SYMBOL,
    price: (order.price - (order.price - order.sl) / 3).toFixed(1),
  });
  await expect.poll(() => account.positionAmount(SYMBOL), WAIT).toBeGreaterThan(0);

  const card = page.locator(".ht-posbar");
  await expect.poll(() => card.getAttribute("data-side"), WAIT).toBe("LONG");
  await expect
    .poll(() => card.locator(".ht-posbar__cell--sl").getAttribute("title"), WAIT)
    .toMatch(/^SL: /);
  const stops = async () =>
    (
      (await account.signed("/fapi/v1/openAlgoOrders", { symbol: SYMBOL })) as {
        orderType: string;
      }[]
    ).filter((o) => o.orderType === "STOP_MARKET").length;
  await expect.poll(stops, WAIT).toBe(1);
  await page.close();
}, 120_000);
