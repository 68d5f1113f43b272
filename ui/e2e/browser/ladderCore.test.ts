// End to end: the testbed replays the recorded USD-M stream at its recorded pace, the real core
// (halvern-core) subscribes to SUSHIUSDT there and is relayed to the built pages in Chromium, and
// whenever the page's ladder paints a book whose update id is that of a recorded bookTicker
// frame, its best bid and best ask rows show that frame's prices.

import { expect, it } from "vitest";
import { endpointTable, endToEnd, openRelayed, startCoreIn } from "../relay/endToEnd";
import { LADDER_TAP, type PaintedBest } from "../shared/ladderTap";
import { recordedBookEvents, recordedTickers } from "../shared/recorded";
import { startRecordedTestbed } from "../relay/testbed";

const SYMBOL = "SUSHIUSDT";
const PANEL = `ladder:${SYMBOL}:inst1`;

const e2e = endToEnd("ht-ladder-e2e-", async (e) => {
  e.testbed = await startRecordedTestbed(e.endpoints);
  expect(endpointTable(e)["binance.futures.ws"]).toMatch(/^ws:\/\/127\.0\.0\.1:/);
  e.core = startCoreIn(e);
});

it("the ladder's best bid and ask rows show the recorded bookTicker prices at the same update ids", async () => {
  const page = await openRelayed(
    e2e,
    {
      "ht.dockTree.v2": JSON.stringify({ type: "stack", id: "A", panels: [PANEL], active: PANEL }),
      "ht.ladder.stepBySymbol": '{"SUSHIUSDT":1}',
    },
    [LADDER_TAP],
  );
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator(".ht-ladder__fg").waitFor({ timeout: 20_000 });

  // The recording lasts about 30 s; wait until the page has painted its last depth update.
  const events = recordedBookEvents(SYMBOL);
  const lastSeq = events[events.length - 1]?.payload.seq ?? 0;
  await expect
    .poll(() => page.evaluate(() => window.__ladderTap.painted.at(-1)?.seq ?? 0), {
      timeout: 50_000,
      interval: 500,
    })
    .toBeGreaterThanOrEqual(lastSeq);

  const painted: PaintedBest[] = await page.evaluate(() => window.__ladderTap.painted);
  const tickers = recordedTickers(SYMBOL);
  const met = new Set<number>();
  for (const p of painted) {
    const ticker = p.seq === null ? undefined : tickers.get(p.seq);
    if (!ticker || p.seq === null) continue;
    met.add(p.seq);
    expect({ seq: p.seq, bid: Number(p.bid), ask: Number(p.ask) }).toEqual({
      seq: p.seq,
      bid: ticker.bid,
      ask: ticker.ask,
    });
  }
  // The recording holds 12 meetings of a depth update and a bookTicker after the snapshot; the
  // core emits one book event per 50 ms tick, so a tick that merged two frames can hide one.
  expect(met.size).toBeGreaterThanOrEqual(10);
  await page.close();
}, 90_000);
