// End to end: the testbed replays the recorded USD-M stream at its recorded pace, the real core
// subscribes to SUSHIUSDT there for a tape pinned to that coin in the built pages, the testbed
// sends the coin's recorded prints on the trade stream the core reads (the recording holds them
// as aggTrade events, a stream the core does not subscribe to), and
// - the tape's last paint lists the recorded prints newest first, merged as the tape merges them;
// - the core's clusterUpdate events, folded into the page's cluster model, hold per minute and price
//   bin exactly the summed buy and sell volume of the recorded prints.

import { expect, it } from "vitest";
import { ClusterModel, parseBucket } from "../../src/market/cluster/clusterModel";
import { filterAndAggregate } from "../../src/terminal/tape/tapeRows";
import { endToEnd, openRelayed, startCoreIn } from "../relay/endToEnd";
import { startRecordedTestbed } from "../relay/testbed";
import { recordedTrades } from "../shared/recorded";
import { TAPE_TAP } from "../shared/tapeTap";

const SYMBOL = "SUSHIUSDT";
/** The core's bin width when the subscriber names none. */
const BIN_SIZE = 0.1;

const e2e = endToEnd("ht-tape-e2e-", async (e) => {
  e.testbed = await startRecordedTestbed(e.endpoints);
  e.core = startCoreIn(e);
});

const number = (text: string | null): number => Number((text ?? "").replace(/\u2009/g, ""));

it("the tape shows the recorded prints in order and the footprint sums them per minute and bin", async () => {
  const model = new ClusterModel();
  let bookSeen = false;
  e2e.core.onEvent((event, payload) => {
    if (event === "bookSnapshot") bookSeen = true;
    // As the page's subscriber applies its own coin's buckets (a feed of the other recorded
    // coins may run in the same core).
    const p = payload as { symbol?: string; candles?: unknown[] };
    if (event !== "clusterUpdate" || p.symbol !== SYMBOL) return;
    model.applyBatch((p.candles ?? []).map(parseBucket).filter((c) => c !== null));
  });
  const page = await openRelayed(
    e2e,
    {
      "ht.dockTree.v2": JSON.stringify({
        type: "stack",
        id: "A",
        panels: ["tape"],
        active: "tape",
      }),
      "ht.tape.symbol.main": SYMBOL,
    },
    [TAPE_TAP],
  );
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator(".ht-tape__canvas").waitFor({ timeout: 20_000 });

  const trades = recordedTrades(SYMBOL);
  // Once the core's feed is live (its first book), the prints go out in their recorded order.
  await expect.poll(() => bookSeen, { timeout: 20_000 }).toBe(true);
  for (const t of trades) {
    await e2e.testbed.control({
      op: "publish",
      product: "futures",
      stream: `${SYMBOL.toLowerCase()}@trade`,
      data: {
        e: "trade",
        E: t.ts,
        T: t.ts,
        s: SYMBOL,
        t: t.id,
        p: t.priceText,
        q: t.qtyText,
        X: "MARKET",
        m: t.isBuyerMaker,
      },
    });
  }
  const want = filterAndAggregate(trades, 0, 0, "price");
  const newest = want[0]!;
  // The recording lasts about 30 s: wait until the newest recorded print tops the tape.
  await expect
    .poll(
      async () => {
        const rows = await page.evaluate(() => window.__tapeTap.rows);
        return rows.length === 0 ? null : [number(rows[0]!.price), number(rows[0]!.qty)];
      },
      { timeout: 50_000, interval: 500 },
    )
    .toEqual([newest.price, Number(newest.qty.toFixed(3))]);

  const painted = await page.evaluate(() => window.__tapeTap.rows);
  expect(painted.length).toBeGreaterThanOrEqual(Math.min(want.length, 20));
  expect(painted.map((r) => [number(r.price), number(r.qty)])).toEqual(
    want.slice(0, painted.length).map((r) => [r.price, Number(r.qty.toFixed(3))]),
  );

  // The footprint: per minute and bin, the recorded buy and sell volume.
  const sums = new Map<string, { buy: number; sell: number }>();
  for (const t of trades) {
    const minute = Math.floor(t.ts / 60_000) * 60;
    const key = `${minute}|${Math.round(t.price / BIN_SIZE)}`;
    const cell = sums.get(key) ?? { buy: 0, sell: 0 };
    if (t.isBuyerMaker) cell.sell += t.qty;
    else cell.buy += t.qty;
    sums.set(key, cell);
  }
  await expect
    .poll(() => model.candles.reduce((n, c) => n + Object.keys(c.clusters).length, 0), {
      timeout: 10_000,
      interval: 200,
    })
    .toBe(sums.size);
  const held = new Map<string, { buy: number; sell: number }>();
  for (const c of model.candles) {
    expect(c.bin_size).toBe(BIN_SIZE);
    for (const [bin, v] of Object.entries(c.clusters)) {
      held.set(`${c.bucket_start}|${bin}`, { buy: v.buy_vol, sell: v.sell_vol });
    }
  }
  expect([...held.keys()].sort()).toEqual([...sums.keys()].sort());
  for (const [key, cell] of sums) {
    expect(held.get(key)!.buy, key).toBeCloseTo(cell.buy, 9);
    expect(held.get(key)!.sell, key).toBeCloseTo(cell.sell, 9);
  }
  await page.close();
}, 90_000);
