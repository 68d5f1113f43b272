// End to end: the real core (halvern-core) relayed to the built pages in Chromium, our service
// (halvern-service) and the testbed's Binance USD-M stand-in. A chart of BTCUSDT at 1m loads its
// candles from the core: the stand-in refuses the core's direct request with 429, so the core
// cools Binance down and asks the service, which answers from the stand-in. Then a recorded
// trade stream (the recorded SUSHIUSDT prints, played as BTCUSDT prints on the @trade stream the
// core reads, at the price level the stand-in's candles stand at) moves the last bar's close,
// high and low exactly as the prints say.

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import { endpointTable, endToEnd, openRelayed, startCoreIn } from "../relay/endToEnd";
import { startService } from "../relay/service";
import { startRecordedTestbed } from "../relay/testbed";
import { recordedTrades } from "../shared/recorded";

const SYMBOL = "BTCUSDT";
const PANEL = `chart:${SYMBOL}:inst1`;
const e2e = endToEnd("ht-chart-e2e-", async (e) => {
  e.testbed = await startRecordedTestbed(e.endpoints);
  const [child, origin] = await startService(e.scratch, e.endpoints);
  e.service = child;
  const withService = join(e.scratch, "core-endpoints.json");
  writeFileSync(withService, JSON.stringify({ ...endpointTable(e), "service.api": origin }));
  e.core = startCoreIn(e, withService);
});

interface Bar {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
}

const parseBar = (text: string | null): Bar | null => {
  if (!text) return null;
  const [time, open, high, low, close] = text.split(",").map(Number);
  return { time: time!, open: open!, high: high!, low: low!, close: close! };
};

it("a BTCUSDT 1m chart loads its candles from the core and follows the recorded prints", async () => {
  const trades = recordedTrades("SUSHIUSDT");
  const mark = trades[0]!.priceText;
  await e2e.testbed.control({
    op: "add_symbol",
    product: "futures",
    symbol: SYMBOL,
    base: "BTC",
    quote: "USDT",
    tick: "0.001",
    step: "1",
  });
  await e2e.testbed.control({ op: "set_mark", product: "futures", symbol: SYMBOL, price: mark });
  await e2e.testbed.control({
    op: "set_depth",
    product: "futures",
    symbol: SYMBOL,
    body: { lastUpdateId: 1, E: Date.now(), T: Date.now(), bids: [[mark, "5"]], asks: [] },
  });

  // The core's direct request is refused once; the service's own request to the stand-in is not.
  await e2e.testbed.control({
    op: "fault",
    scope: "binance.futures.rest",
    method: "GET",
    path: "/fapi/v1/klines",
    action: "respond",
    status: 429,
    body: { code: -1003, msg: "Too many requests." },
    times: 1,
  });

  const page = await openRelayed(e2e, {
    "ht.dockTree.v2": JSON.stringify({ type: "stack", id: "A", panels: [PANEL], active: PANEL }),
  });
  await page.goto(`${e2e.server.origin}/index.html`);
  const chart = page.locator(".ht-chart__plot");
  await chart.waitFor({ timeout: 20_000 });
  const lastBar = async () => parseBar(await chart.getAttribute("data-last-bar"));

  // The candles the service fetched from the stand-in: flat bars at its mark price, the forming
  // minute left out, so the newest bar is a closed minute at most a few minutes old.
  await expect.poll(lastBar, { timeout: 20_000 }).not.toBeNull();
  const loaded = (await lastBar())!;
  const nowMinute = Math.floor(Date.now() / 60_000) * 60;
  expect(loaded.close).toBe(Number(mark));
  expect(loaded.time % 60).toBe(0);
  expect(nowMinute - loaded.time).toBeLessThanOrEqual(180);

  // The prints are stamped two minutes ahead, so a refresh of the stand-in's closed minutes can
  // never cover the bar they form, whatever the wall clock does during the test.
  const bucket = nowMinute + 120;
  const publish = (price: string, qty: string, isBuyerMaker: boolean, i: number) =>
    e2e.testbed.control({
      op: "publish",
      product: "futures",
      stream: `${SYMBOL.toLowerCase()}@trade`,
      data: {
        e: "trade",
        E: bucket * 1000 + i,
        T: bucket * 1000 + i,
        s: SYMBOL,
        t: i + 1,
        p: price,
        q: qty,
        X: "MARKET",
        m: isBuyerMaker,
      },
    });
  // The core's stream may still be connecting: a print at the mark price is repeated until the
  // chart shows it. It changes neither the high nor the close the recorded prints will make.
  let probes = 0;
  await expect
    .poll(
      async () => {
        await publish(mark, "0.001", false, probes++);
        return (await lastBar())?.time;
      },
      { timeout: 20_000, interval: 300 },
    )
    .toBe(bucket);

  for (const [i, t] of trades.entries())
    await publish(t.priceText, t.qtyText, t.isBuyerMaker, 1000 + i);
  const prices = [Number(mark), ...trades.map((t) => t.price)];
  const want = {
    time: bucket,
    open: Number(mark),
    high: Math.max(...prices),
    low: Math.min(...prices),
    close: trades[trades.length - 1]!.price,
  };
  await expect.poll(lastBar, { timeout: 20_000, interval: 200 }).toEqual(want);
  await page.close();
}, 90_000);
