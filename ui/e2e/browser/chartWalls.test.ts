// End to end on the offline demo's market with our service's market scanner: the testbed runs a
// synthetic BTCUSDT, the service scans it and streams its walls on its /ws, the real core feeds
// the chart's book, and the built pages draw a wall parked at the stand-in on a BTCUSDT chart as a
// live line labelled with its side and size; once the wall is pulled the line turns dashed, ends
// where the wall was last seen and loses its label.

import type { Page } from "playwright-core";
import { beforeAll, expect, it } from "vitest";
import { endpointTable, endToEnd, openRelayed, startCoreIn } from "../relay/endToEnd";
import { startService } from "../relay/service";
import { startSyntheticTestbed } from "../relay/testbed";

const SYMBOL = "BTCUSDT";
const PANEL = `chart:${SYMBOL}:inst1`;
const WAIT = { timeout: 60_000, interval: 250 };

const e2e = endToEnd("ht-chartwalls-e2e-", async (e) => {
  e.testbed = await startSyntheticTestbed(e.endpoints, [SYMBOL], 7, 1, e.server.origin);
  const [child, origin] = await startService(e.scratch, e.endpoints, [e.server.origin]);
  e.service = child;
  const table = endpointTable(e);
  e.origins["binance.futures.rest"] = table["binance.futures.rest"]!;
  e.origins["binance.spot.rest"] = table["binance.spot.rest"]!;
  e.origins["service.site"] = origin;
  // The scanner's stream is the site's websocket form (see radarScreener.test.ts).
  e.origins["service.site.ws"] = origin.replace(/^http/, "ws");
  e.core = startCoreIn(e);
});

const futures = { symbol: SYMBOL, product: "futures" };
let wallPrice = 0;
let page: Page;

beforeAll(async () => {
  // A wall far larger than anything the synthetic makers rest, with two lesser ones beside it so
  // that the scanner, judging each level against the levels near the mid, singles it out; the
  // market is steered a little up so that it rests untouched.
  const book = (await e2e.testbed.control({ op: "book", ...futures })) as { bids: string[][] };
  const bid = Number(book.bids[0]![0]);
  wallPrice = Math.round((bid - 30) * 10) / 10;
  await e2e.testbed.control({ op: "move_market", ...futures, price: (bid + 40).toFixed(1) });
  const park = (price: number, qty: string) =>
    e2e.testbed.control({ op: "park_wall", ...futures, side: "bid", price: price.toFixed(1), qty });
  await park(wallPrice, "600");
  await park(wallPrice + 5, "100");
  await park(wallPrice - 5, "100");

  page = await openRelayed(e2e, {
    "ht.firstRunTips.seen.v1": "1",
    "ht.dockTree.v2": JSON.stringify({ type: "stack", id: "A", panels: [PANEL], active: PANEL }),
  });
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(`${e2e.server.origin}/index.html`);
}, 60_000);

/** The drawn wall at the parked price: its state, line and label as the page has them. */
const drawnWall = () =>
  page.evaluate((price) => {
    const g = [...document.querySelectorAll(".ht-chart__walls g[data-wall]")].find(
      (el) => Math.abs(Number(el.getAttribute("data-wall")!.split("|")[1]) - price) < 1e-6,
    );
    if (!g) return null;
    const line = g.querySelector("line")!;
    const svg = g.closest("svg")!;
    return {
      alive: g.getAttribute("data-alive"),
      x2: Number(line.getAttribute("x2")),
      width: svg.getBoundingClientRect().width,
      dash: line.getAttribute("stroke-dasharray"),
      label: g.querySelector("text")?.textContent ?? null,
    };
  }, wallPrice);

it("a parked wall is a live line to the plot's right edge with its label; pulled, it turns dashed and ends", async () => {
  const chart = page.locator(".ht-chart__plot");
  await chart.waitFor({ timeout: 20_000 });
  await expect.poll(() => chart.getAttribute("data-last-bar"), { timeout: 20_000 }).not.toBeNull();

  await expect.poll(async () => (await drawnWall())?.alive ?? "not drawn", WAIT).toBe("true");
  const live = (await drawnWall())!;
  expect(live.label).toMatch(/^BID \$\d+\.\d{2}M( · z\d+\.\d)?$/);
  // Every label drawn lies whole in the plot, and no two share a pixel.
  const labels = await page.evaluate(() =>
    [...document.querySelectorAll<SVGTextElement>(".ht-chart__walls text")].map((t) => {
      const b = t.getBBox();
      const plot = t.ownerSVGElement!.getBoundingClientRect();
      return {
        x: b.x,
        y: b.y,
        w: b.width,
        h: b.height,
        inPlot: b.x >= 0 && b.x + b.width <= plot.width,
      };
    }),
  );
  expect(labels.map((l) => l.inPlot)).toEqual(labels.map(() => true));
  const overlapping = labels.flatMap((a, i) =>
    labels
      .slice(i + 1)
      .filter((b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h),
  );
  expect(overlapping).toEqual([]);
  expect(live.dash).toBeNull();
  expect(live.x2).toBeCloseTo(live.width, 0);

  await e2e.testbed.control({
    op: "pull_wall",
    ...futures,
    side: "bid",
    price: wallPrice.toFixed(1),
  });
  await expect.poll(async () => (await drawnWall())?.alive ?? "not drawn", WAIT).toBe("false");
  const gone = (await drawnWall())!;
  expect(gone.label).toBeNull();
  expect(gone.dash).toBe("3,3");
  expect(gone.x2).toBeLessThan(gone.width);
}, 150_000);
