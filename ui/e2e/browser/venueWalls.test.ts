// End to end on walls off Binance's futures book: the testbed runs a synthetic BTCUSDT on every
// venue, our service (halvern-service) scans each venue's book, streams its walls on /ws and
// names the coin's venues, the real core feeds the ladder, and the built pages show
// - a wall parked in OKX's book in the radar, on its venue; its row opens the coin on OKX, where
//   the ladder paints the wall;
// - a wall parked in Binance's spot book in the radar, as a spot wall.

import type { Page } from "playwright-core";
import { WebSocket } from "undici";
import { beforeAll, expect, it } from "vitest";
import { relayToPage } from "../relay/coreRelay";
import { endpointTable, endToEnd, SIGNED_IN, startCoreIn } from "../relay/endToEnd";
import { signUp, startService } from "../relay/service";
import { startSyntheticTestbed } from "../relay/testbed";
import { LADDER_TAP } from "../shared/ladderTap";
import { seedStorage } from "./harness";

const SYMBOL = "BTCUSDT";
const OKX_SWAP = "BTC-USDT-SWAP";
// The radar shows a new list every 30 s.
const LISTED = { timeout: 75_000 };
// How far from the touch the walls rest, as a fraction of the price.
const WALL_AWAY = 0.01;

let token = "";
let scannerOrigin = "";

const e2e = endToEnd("ht-venue-walls-e2e-", async (e) => {
  e.testbed = await startSyntheticTestbed(e.endpoints, [SYMBOL], 7, 1, e.server.origin);
  const [child, origin] = await startService(e.scratch, e.endpoints, [e.server.origin]);
  e.service = child;
  const table = endpointTable(e);
  e.origins["binance.futures.rest"] = table["binance.futures.rest"]!;
  e.origins["binance.spot.rest"] = table["binance.spot.rest"]!;
  // The venue map and the scanner's stream both come from our service.
  e.origins["service.api"] = origin;
  e.origins["service.site"] = origin;
  e.origins["service.site.ws"] = origin.replace(/^http/, "ws");
  scannerOrigin = origin;
  token = await signUp(origin, "walls");
  e.core = startCoreIn(e);
});

let okxWall = 0;
let spotWall = 0;
let page: Page;

/** The best bid of a Binance book as its stand-in holds it. */
async function binanceBestBid(product: string): Promise<number> {
  const book = (await e2e.testbed.control({ op: "book", product, symbol: SYMBOL })) as {
    bids: string[][];
  };
  return Number(book.bids[0]![0]);
}

/** OKX's best bid for the swap, from its public REST book as the venue serves it. */
async function okxBestBid(): Promise<number> {
  const rest = endpointTable(e2e)["okx.rest"]!;
  const res = await fetch(`${rest}/api/v5/market/books?instId=${OKX_SWAP}&sz=1`);
  const body = (await res.json()) as { data: { bids: string[][] }[] };
  return Number(body.data[0]!.bids[0]![0]);
}

/** Resolves once the scanner's OKX frames report the parked wall with a lifetime of at least
 *  `sec` seconds. */
function okxWallAged(sec: number, timeoutMs = 90_000): Promise<void> {
  const ws = new WebSocket(`${scannerOrigin.replace(/^http/, "ws")}/ws`);
  let last = "nothing yet";
  return new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => {
      ws.close();
      reject(new Error(`the OKX wall did not rest ${sec} s; last seen: ${last}`));
    }, timeoutMs);
    ws.onmessage = (event) => {
      const frame = JSON.parse(String(event.data)) as {
        type: string;
        data?: { price: number; lifetime_sec: number }[];
      };
      if (frame.type !== "global_update_okx") return;
      const wall = frame.data?.find((w) => Math.abs(w.price - okxWall) < 1e-6);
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
  // A wall far larger than the makers' levels, two lesser ones beside it (the scanner judges a
  // level against the spread of the levels near the mid), one percent from the touch: the
  // stand-in's market walks a few hundred dollars in a few minutes, in bursts that trade through
  // whatever rests in their way, and a wall nearer than that was now and then eaten before the
  // radar's next list. Sizes in BTC, which OKX's book shows as contracts of 0.01 BTC.
  const okxBid = await okxBestBid();
  okxWall = Math.round(okxBid * (1 - WALL_AWAY) * 10) / 10;
  const spotBid = await binanceBestBid("spot");
  spotWall = Math.round(spotBid * (1 + WALL_AWAY) * 100) / 100;
  const walls = [
    { product: "okx", symbol: OKX_SWAP, side: "bid", price: okxWall, places: 1 },
    { product: "spot", symbol: SYMBOL, side: "ask", price: spotWall, places: 2 },
  ];
  for (const { price, places, ...wall } of walls) {
    for (const [offset, qty] of [
      [0, "600"],
      [5, "100"],
      [-5, "100"],
    ] as const) {
      await e2e.testbed.control({
        op: "park_wall",
        ...wall,
        price: (price + offset).toFixed(places),
        qty,
      });
    }
  }

  const tree = {
    type: "split",
    id: "root",
    orientation: "row",
    sizes: [0.5, 0.5],
    children: [
      { type: "stack", id: "A", panels: ["radar"], active: "radar" },
      { type: "stack", id: "B", panels: ["ladder"], active: "ladder" },
    ],
  };
  page = await e2e.browser.context.newPage();
  await relayToPage(page, e2e.core, { ...SIGNED_IN, get_session: { token, user: { id: 1 } } });
  await page.addInitScript({ content: LADDER_TAP });
  await page.addInitScript({
    content: seedStorage({
      "ht.firstRunTips.seen.v1": "1",
      "ht.dockTree.v2": JSON.stringify(tree),
      "ht.ladder.stepBySymbol": `{"${SYMBOL}":1}`,
    }),
  });
  await page.setViewportSize({ width: 1600, height: 900 });
  await page.goto(`${e2e.server.origin}/index.html`);
}, 60_000);

const radarRow = (price: string) => page.locator(".ht-radar tbody tr", { hasText: price }).first();
/** The cells of the wall's row, once the radar lists it: read again until they are there, since
 *  the radar draws its rows anew with every list. */
async function radarCells(price: string): Promise<string[]> {
  let cells: string[] = [];
  await expect
    .poll(
      async () => (cells = await radarRow(price).locator("td").allTextContents()).length,
      LISTED,
    )
    .toBeGreaterThan(4);
  return cells;
}

it("the radar lists the wall of OKX's book on OKX, and its row opens the coin's ladder on OKX painting the wall", async () => {
  const cells = await radarCells(okxWall.toFixed(2));
  expect(cells.slice(0, 4)).toEqual([SYMBOL, "OKX", "BID", okxWall.toFixed(2)]);
  expect(Number(cells[4]!.replace(/,/g, ""))).toBeGreaterThan(35_000_000);

  // The ladder marks a wall that has rested 45 s: open the row once the scanner says so. The
  // main window places a listed coin: the row arms it, a press on the ladder opens it there, at
  // the wall's price, on the exchange the wall was seen on.
  await okxWallAged(45);
  await radarRow(okxWall.toFixed(2)).click();
  await page.locator(".ht-placepill").waitFor({ timeout: 10_000 });
  const target = (await page.locator(".ht-ladder__fg").first().boundingBox())!;
  await page.mouse.click(target.x + target.width * 0.5, target.y + target.height * 0.5);
  await page
    .locator(`.ht-ladder-panel[data-symbol="${SYMBOL}"][data-venue="okx"]`)
    .waitFor({ timeout: 20_000 });
  const wallRows = () =>
    page.evaluate(() => {
      const tap = window.__ladderTap;
      const f = tap.frames[tap.ids[tap.ids.length - 1] ?? ""];
      const rows = (f?.rows ?? []) as { priceText: string; wallAge: string | null }[];
      return rows
        .filter((r) => r.wallAge !== null)
        .map((r) => Number(r.priceText.replace(/[^0-9.]/g, "")));
    });
  await expect
    .poll(wallRows, { timeout: 6000, interval: 100 })
    .toSatisfy((prices: number[]) => prices.some((p) => Math.abs(p - okxWall) < 0.05));
}, 180_000);

it("the radar lists the wall of Binance's spot book as a spot wall", async () => {
  const cells = await radarCells(spotWall.toFixed(2));
  expect(cells.slice(0, 4)).toEqual([SYMBOL, "SPOT", "ASK", spotWall.toFixed(2)]);
  await page.close();
}, 90_000);
