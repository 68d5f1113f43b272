// End to end on the venues besides Binance: the testbed's OKX and Bybit public websockets stream
// the synthetic BTCUSDT and ETHUSDT, the real core (halvern-core) subscribes to them for the
// coins whose exchange pick is OKX and Bybit, and in the built pages an OKX ladder with its tape
// and a Bybit ladder beside it both paint their live books at once.

import type { Page } from "playwright-core";
import { expect, it } from "vitest";
import { noteCommands, type SentCommand } from "../relay/coreRelay";
import { endpointTable, endToEnd, openRelayed, startCoreIn } from "../relay/endToEnd";
import { startSyntheticTestbed } from "../relay/testbed";
import { LADDER_TAP } from "../shared/ladderTap";
import { TAPE_TAP } from "../shared/tapeTap";

const OKX_COIN = "BTCUSDT"; // about 60 000 on the synthetic market
const BYBIT_COIN = "ETHUSDT"; // about 3 000
// No service runs here: the one answer the pages need from it, the coins' listings, comes from
// the test at an origin nothing listens on.
const SERVICE = "http://127.0.0.1:9";

const e2e = endToEnd("ht-venue-feeds-e2e-", async (e) => {
  e.testbed = await startSyntheticTestbed(
    e.endpoints,
    [OKX_COIN, BYBIT_COIN],
    7,
    4,
    e.server.origin,
  );
  const table = endpointTable(e);
  expect(table["okx.ws"]).toMatch(/^ws:\/\/127\.0\.0\.1:/);
  expect(table["bybit.ws"]).toMatch(/^ws:\/\/127\.0\.0\.1:/);
  // The pages read the coins' universe from the venue before they ask for the listings.
  e.origins["binance.futures.rest"] = table["binance.futures.rest"]!;
  e.origins["binance.spot.rest"] = table["binance.spot.rest"]!;
  e.origins["service.api"] = SERVICE;
  e.core = startCoreIn(e);
});

async function answerListings(page: Page): Promise<void> {
  await page.route(`${SERVICE}/**`, (route) =>
    new URL(route.request().url()).pathname === "/market/venues"
      ? route.fulfill({
          json: { venues: {}, listings: { [OKX_COIN]: ["okx"], [BYBIT_COIN]: ["bybit"] } },
        })
      : route.fulfill({ status: 404, json: { error: "not here" } }),
  );
}

const number = (text: string | null): number => Number((text ?? "").replace(/[\u2009,]/g, ""));

it("an OKX ladder and tape and a Bybit ladder stream from the venues' sockets at once", async () => {
  const okxLadder = `ladder:${OKX_COIN}:inst1`;
  const bybitLadder = `ladder:${BYBIT_COIN}:inst2`;
  const tree = {
    type: "split",
    id: "root",
    orientation: "row",
    sizes: [0.35, 0.35, 0.3],
    children: [
      { type: "stack", id: "A", panels: [okxLadder], active: okxLadder },
      { type: "stack", id: "B", panels: [bybitLadder], active: bybitLadder },
      { type: "stack", id: "C", panels: ["tape"], active: "tape" },
    ],
  };
  const calls: SentCommand[] = [];
  const page = await openRelayed(
    e2e,
    {
      "ht.dockTree.v2": JSON.stringify(tree),
      "ht.symbolVenue.v1": JSON.stringify({ [OKX_COIN]: "okx", [BYBIT_COIN]: "bybit" }),
      "ht.tape.symbol.main": OKX_COIN,
      "ht.ladder.stepBySymbol": JSON.stringify({ [OKX_COIN]: 1, [BYBIT_COIN]: 1 }),
    },
    [LADDER_TAP, TAPE_TAP],
    noteCommands(e2e.core, calls),
  );
  await answerListings(page);
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator(".ht-tape__canvas").waitFor({ timeout: 20_000 });

  // The core was asked for each coin's feed on its picked venue. A panel that opened before the
  // coins' listings arrived started on the base listing, and gives that feed back: from then on
  // the panels take only the picked venue's events.
  const held = () => {
    const count = new Map<string, number>();
    for (const c of calls) {
      const key = `${String(c.args.symbol)}@${String(c.args.venue ?? "binance")}`;
      const step = c.cmd === "subscribe_symbol" ? 1 : c.cmd === "unsubscribe_symbol" ? -1 : 0;
      count.set(key, (count.get(key) ?? 0) + step);
    }
    return [...count]
      .filter(([, n]) => n > 0)
      .map(([key]) => key)
      .sort();
  };
  await expect
    .poll(held, { timeout: 20_000, interval: 250 })
    .toEqual([`${OKX_COIN}@okx`, `${BYBIT_COIN}@bybit`].sort());

  // Both ladders paint a moving book at the same time: per surface, several best bids below
  // their best asks, one surface around each coin's price.
  const bests = () =>
    page.evaluate(() =>
      Object.values(window.__ladderTap.frames).map((f) => {
        const rows = f.rows as { priceText: string; priceHi: { bid: boolean; ask: boolean } }[];
        return {
          bid: rows.find((r) => r.priceHi.bid)?.priceText ?? null,
          ask: rows.find((r) => r.priceHi.ask)?.priceText ?? null,
        };
      }),
    );
  const seen = { okx: new Set<number>(), bybit: new Set<number>() };
  await expect
    .poll(
      async () => {
        for (const b of await bests()) {
          if (b.bid === null || b.ask === null) continue;
          const bid = number(b.bid);
          // Rows grouped wider than the spread show the best bid and ask on one row.
          expect(bid).toBeLessThanOrEqual(number(b.ask));
          if (bid > 30_000 && bid < 90_000) seen.okx.add(bid);
          if (bid > 1_500 && bid < 4_500) seen.bybit.add(bid);
        }
        return Math.min(seen.okx.size, seen.bybit.size);
      },
      { timeout: 30_000, interval: 250 },
    )
    .toBeGreaterThanOrEqual(3);

  // The tape prints the OKX coin's trades, in base units at its price.
  await expect
    .poll(() => page.evaluate(() => window.__tapeTap.rows.length), { timeout: 20_000 })
    .toBeGreaterThan(3);
  for (const r of await page.evaluate(() => window.__tapeTap.rows)) {
    expect(number(r.price)).toBeGreaterThan(30_000);
    expect(number(r.price)).toBeLessThan(90_000);
  }
  // Nothing on the screen says a feed is not available.
  expect(await page.getByText("not available", { exact: false }).count()).toBe(0);
  await page.close();
}, 90_000);
