// End to end on the offline demo's market with our service's market scanner: the testbed runs a
// synthetic BTCUSDT, the service scans it and streams walls and impulses on its /ws, the real core
// feeds the ladder, and the built pages show
// - a wall parked at the stand-in in the radar list; its row opens the coin with the ladder at the
//   wall's price, where the ladder paints the wall row and its tooltip on hover;
// - the screener's wall count and the distance to a seeded chart alert;
// - a bot that the test starts at the stand-in, as the ladder detects it, in the screener;
// - an impulse when the test moves the market;
// - and a coin hidden from the screener gone from the radar too, back again from its gear.

import type { Page } from "playwright-core";
import { WebSocket } from "undici";
import { beforeAll, expect, it } from "vitest";
import { endpointTable, endToEnd, openRelayed, startCoreIn } from "../relay/endToEnd";
import { startService } from "../relay/service";
import { startSyntheticTestbed } from "../relay/testbed";
import { LADDER_TAP } from "../shared/ladderTap";

const SYMBOL = "BTCUSDT";
const WAIT = { timeout: 60_000, interval: 250 };

const e2e = endToEnd("ht-radar-e2e-", async (e) => {
  e.testbed = await startSyntheticTestbed(e.endpoints, [SYMBOL], 7, 1, e.server.origin);
  const [child, origin] = await startService(e.scratch, e.endpoints, [e.server.origin]);
  e.service = child;
  const table = endpointTable(e);
  e.origins["binance.futures.rest"] = table["binance.futures.rest"]!;
  e.origins["binance.spot.rest"] = table["binance.spot.rest"]!;
  e.origins["service.site"] = origin;
  scannerOrigin = origin;
  // The scanner's stream is the site's websocket form, which the program's policy names beside
  // the site (the pages ignore this entry's name; the served policy takes its origin).
  e.origins["service.site.ws"] = origin.replace(/^http/, "ws");
  e.core = startCoreIn(e);
});

const futures = { symbol: SYMBOL, product: "futures" };
let wallPrice = 0;
let scannerOrigin = "";
let page: Page;

async function bestBid(): Promise<number> {
  const book = (await e2e.testbed.control({ op: "book", ...futures })) as { bids: string[][] };
  return Number(book.bids[0]![0]);
}

/** Resolves once the scanner's stream reports the parked wall with a lifetime of at least
 *  `sec` seconds. */
function scannerWallAged(sec: number, timeoutMs = 90_000): Promise<void> {
  const ws = new WebSocket(`${scannerOrigin.replace(/^http/, "ws")}/ws`);
  let last = "nothing yet";
  return new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => {
      ws.close();
      reject(new Error(`the parked wall did not rest ${sec} s; last seen: ${last}`));
    }, timeoutMs);
    ws.onmessage = (event) => {
      const frame = JSON.parse(String(event.data)) as {
        type: string;
        data?: { price: number; lifetime_sec: number }[];
      };
      if (frame.type !== "global_update") return;
      const wall = frame.data?.find((w) => Math.abs(w.price - wallPrice) < 1e-6);
      last = wall ? `${wall.lifetime_sec} s` : "not in the frame";
      if (wall && wall.lifetime_sec >= sec) {
        clearTimeout(timer);
        ws.close();
        resolve();
      }
    };
  });
}

beforeAll(async () => {
  // A wall far larger than anything the synthetic makers rest, one percent under the touch: the
  // stand-in's market walks a few hundred dollars in a few minutes, in bursts that trade through
  // whatever rests in their way, and a nearer wall was now and then eaten while its lifetime grew.
  const bid = await bestBid();
  wallPrice = Math.round(bid * 0.99 * 10) / 10;
  const park = (price: number, qty: string) =>
    e2e.testbed.control({ op: "park_wall", ...futures, side: "bid", price: price.toFixed(1), qty });
  // Two lesser walls beside it: the ladder singles out a wall against the median of the coin's
  // walls, which one or two walls alone never beat; and the scanner judges each level against the
  // spread of all levels near the mid, so the lesser ones must stay within a few times of it.
  await park(wallPrice, "600");
  await park(wallPrice + 5, "100");
  await park(wallPrice - 5, "100");

  const tree = {
    type: "split",
    id: "root",
    orientation: "row",
    sizes: [0.4, 0.35, 0.25],
    children: [
      { type: "stack", id: "A", panels: ["radar"], active: "radar" },
      { type: "stack", id: "B", panels: ["ladder"], active: "ladder" },
      { type: "stack", id: "C", panels: ["watchlist"], active: "watchlist" },
    ],
  };
  page = await openRelayed(
    e2e,
    {
      "ht.dockTree.v2": JSON.stringify(tree),
      "ht.ladder.stepBySymbol": `{"${SYMBOL}":1}`,
      // An armed alert 1 % above the market, drawn on the chart earlier.
      "ht.chart.drawings": JSON.stringify({
        [SYMBOL]: [{ id: "al-1", tool: "alert", points: [{ time: 1, price: bid * 1.01 }] }],
      }),
    },
    [LADDER_TAP],
  );
  await page.setViewportSize({ width: 1600, height: 900 });
  await page.goto(`${e2e.server.origin}/index.html`);
}, 60_000);

const radarRow = () =>
  page.locator(".ht-radar tbody tr", { hasText: wallPrice.toFixed(2) }).first();

const screenerCell = async (label: string): Promise<string | null> =>
  page.evaluate(
    ([label, coin]) => {
      const root = document.querySelector(".ht-watch:not(.ht-radar)");
      if (!root) return null;
      const col = [...root.querySelectorAll("th")].findIndex((th) => th.textContent === label);
      const row = [...root.querySelectorAll("tbody tr")].find((tr) =>
        tr.querySelector("td")?.textContent?.startsWith(coin),
      );
      return row?.querySelectorAll("td")[col]?.textContent ?? null;
    },
    [label, "BTC"] as const,
  );

it("the radar lists the parked wall, and its row opens the coin with the ladder painting the wall and its tooltip", async () => {
  await radarRow().waitFor({ timeout: 45_000 });
  const cells = await radarRow().locator("td").allTextContents();
  expect(cells.slice(0, 4)).toEqual([SYMBOL, "BINANCE", "BID", wallPrice.toFixed(2)]);
  expect(Number(cells[4]!.replace(/,/g, ""))).toBeGreaterThan(35_000_000);

  // The ladder marks a wall that has rested 45 s: open the row once the scanner says so. The
  // ladder holds the wall's price in view for a few seconds.
  await scannerWallAged(45);
  await radarRow().click();
  // The main window places a listed coin: the row arms it, a press on the ladder opens it there.
  await page.locator(".ht-placepill").waitFor({ timeout: 10_000 });
  const target = (await page.locator(".ht-ladder__fg").first().boundingBox())!;
  await page.mouse.click(target.x + target.width * 0.5, target.y + target.height * 0.5);
  await expect.poll(() => page.locator(".ht-placepill").count(), WAIT).toBe(0);
  await page.locator(`.ht-ladder-panel[data-symbol="${SYMBOL}"]`).waitFor({ timeout: 20_000 });
  const wallRow = () =>
    page.evaluate(() => {
      const tap = window.__ladderTap;
      const f = tap.frames[tap.ids[tap.ids.length - 1] ?? ""];
      const rows = (f?.rows ?? []) as { priceText: string; wallAge: string | null }[];
      const i = rows.findIndex((r) => r.wallAge !== null);
      return i < 0 ? null : { i, price: rows[i]!.priceText, age: rows[i]!.wallAge! };
    });
  await expect.poll(wallRow, { timeout: 6000, interval: 100 }).not.toBeNull();
  const row = (await wallRow())!;
  expect(Number(row.price.replace(/[^0-9.]/g, ""))).toBeCloseTo(wallPrice, 1);

  const fg = page.locator(".ht-ladder__fg").first();
  const box = (await fg.boundingBox())!;
  await page.mouse.move(box.x + box.width * 0.5, box.y + row.i * 20 + 10);
  const tip = page.locator(".ht-ladder__tip", { hasText: "lifetime" });
  await tip.waitFor({ timeout: 10_000 });
  expect(await tip.textContent()).toMatch(/^\$\d+k · z=\d+\.\dlifetime \d+s$/);
}, 180_000);

it("the screener counts the coin's walls and shows the distance to its alert", async () => {
  await expect.poll(() => screenerCell("W"), WAIT).toMatch(/^[1-9]\d*$/);
  const alert = await screenerCell("Alert");
  expect(alert).toMatch(/^\+[01]\.\d%$/);
});

it("a bot run at the stand-in shows in the screener as the ladder detects it", async () => {
  // The stand-in's run replaces the synthetic market's own repeating taker on this coin.
  await e2e.testbed.control({
    op: "start_run",
    ...futures,
    side: "buy",
    qty: "0.250",
    every_ms: 700,
  });
  const botTip = () =>
    page
      .locator(".ht-watch:not(.ht-radar) tbody tr", { hasText: "BTC" })
      .locator("[data-tip*='prints']")
      .getAttribute("data-tip", { timeout: 1000 })
      .catch(() => null);
  await expect
    .poll(botTip, WAIT)
    .toMatch(/^buy, 15K every 0\.7s · \d+ prints · \d+K total \(local\)$/);
  expect(await screenerCell("Bot")).toMatch(/^\d+K$/);
  await e2e.testbed.control({ op: "stop_run", ...futures });
}, 90_000);

it("moving the market shows an impulse in the screener", async () => {
  const bid = await bestBid();
  await e2e.testbed.control({ op: "move_market", ...futures, price: (bid * 1.05).toFixed(1) });
  await expect.poll(() => screenerCell("Imp"), WAIT).toMatch(/^\+\d\.\d$/);
}, 90_000);

it("a coin hidden from the screener leaves the radar too, and the screener's gear shows it again", async () => {
  await page.locator(".ht-watch:not(.ht-radar) tbody tr", { hasText: "BTC" }).first().hover();
  await page.locator('.ht-watch:not(.ht-radar) [aria-label^="Hide BTC "]').first().click();
  await expect.poll(() => screenerCell("W"), WAIT).toBeNull();
  await expect.poll(() => page.locator(".ht-radar tbody tr").count(), WAIT).toBe(0);

  // The screener panel's gear: its hidden coins, where a chip brings the coin back.
  await page
    .locator('.ht-dock__box:has(.ht-watch:not(.ht-radar)) [aria-label="Panel settings"]')
    .click();
  const hub = page.getByRole("dialog", { name: "Screener" });
  await hub.getByRole("button", { name: "Hidden coins" }).click();
  await hub.getByRole("button", { name: /^BTC/ }).click();
  await expect.poll(() => screenerCell("W"), WAIT).not.toBeNull();
  await page.close();
});
