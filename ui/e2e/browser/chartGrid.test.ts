// End to end: the real core (halvern-core) relayed to the built pages in Chromium, our service
// (halvern-service) and the testbed's stand-ins. The dock holds the base ladder beside the chart
// grid and the watchlist; the grid's four default coins are listed on the Binance stand-in, so
// every cell's instance chart loads its candles through the core. The window's coin picked in the
// watchlist draws its cell focused; "↗" hands a cell's coin to the window (the base ladder
// follows) where a plain click in a cell does not; a cell's rail draws a level, switches the
// style and the interval (a custom one framing its forming bar, zoomed straight from its own view)
// and places the anchored VWAP; a narrow cell's wrapped top strip ends at the price axis; a
// dragged column boundary is still there after a reload; the palette's comparison says "Not
// listed on OKX" for a coin the OKX stand-in does not carry; and the ladders mode shows its own
// twelve books.

import { expect, it } from "vitest";
import { endpointTable, endToEnd, openRelayed, startCoreIn } from "../relay/endToEnd";
import { startService } from "../relay/service";
import { listMarkedCoins, startRecordedTestbed } from "../relay/testbed";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

const COINS = [
  { symbol: "BTCUSDT", base: "BTC", mark: "60000.0" },
  { symbol: "ETHUSDT", base: "ETH", mark: "3000.00" },
  { symbol: "SOLUSDT", base: "SOL", mark: "150.000" },
  { symbol: "BNBUSDT", base: "BNB", mark: "600.000" },
];

const EXCHANGE_INFO = {
  symbols: COINS.map((c) => ({
    symbol: c.symbol,
    baseAsset: c.base,
    quoteAsset: "USDT",
    contractType: "PERPETUAL",
    status: "TRADING",
    filters: [],
  })),
};

const e2e = endToEnd("ht-grid-e2e-", async (e) => {
  e.testbed = await startRecordedTestbed(e.endpoints);
  const [child, origin] = await startService(e.scratch, e.endpoints);
  e.service = child;
  const table = endpointTable(e);
  const withService = join(e.scratch, "core-endpoints.json");
  writeFileSync(withService, JSON.stringify({ ...table, "service.api": origin }));
  e.origins["service.api"] = origin;
  e.core = startCoreIn(e, withService);
});

const TREE = {
  type: "split",
  id: "root",
  orientation: "row",
  sizes: [0.25, 0.55, 0.2],
  children: [
    { type: "stack", id: "A", panels: ["ladder"], active: "ladder" },
    { type: "stack", id: "B", panels: ["grid"], active: "grid" },
    { type: "stack", id: "C", panels: ["watchlist"], active: "watchlist" },
  ],
};

it("a 2×2 grid of charts loads, follows the window's coin, ↗ hands its coin to the window, a cell's rail draws and switches, the widths survive a reload and the comparison names a venue without the coin", async () => {
  await listMarkedCoins(e2e.testbed, COINS);

  const page = await openRelayed(e2e, {
    "ht.dockTree.v2": JSON.stringify(TREE),
    "ht.lastSymbol": "BTCUSDT",
    "ht.symbolTabs": '["BTCUSDT"]',
  });
  // The palette's universe, as the exchange would answer it (the page reads it from the
  // exchange itself, not through the core).
  await page.route("https://fapi.binance.com/fapi/v1/exchangeInfo", (route) =>
    route.fulfill({
      status: 200,
      contentType: "application/json",
      headers: { "Access-Control-Allow-Origin": "*" },
      body: JSON.stringify(EXCHANGE_INFO),
    }),
  );
  await page.goto(`${e2e.server.origin}/index.html`);
  const cells = page.locator(".ht-grid__cell");
  await expect.poll(() => cells.count(), { timeout: 20_000 }).toBe(4);
  const cell = (symbol: string) => page.locator(`.ht-grid__cell[data-symbol="${symbol}"]`);

  // Every cell's chart drew the candles the core loaded for its coin, at the stand-in's mark.
  for (const c of COINS) {
    const plot = cell(c.symbol).locator(".ht-chart__plot");
    await expect
      .poll(async () => (await plot.getAttribute("data-last-bar"))?.split(",")[4], {
        timeout: 30_000,
      })
      .toBe(String(Number(c.mark)));
  }
  const activeCells = () =>
    page
      .locator('.ht-grid__cell[data-active="true"]')
      .evaluateAll((els) => els.map((e) => e.getAttribute("data-symbol")));
  const ladderSymbol = () => page.locator(".ht-ladder-panel").getAttribute("data-symbol");
  expect(await activeCells()).toEqual(["BTCUSDT"]);

  // The window's coin picked in the watchlist draws its cell focused.
  // The main window places a listed coin: the row arms it, a press on the base ladder opens it.
  await page.locator(".ht-watch tbody tr", { hasText: "SOL" }).first().click();
  await page.locator(".ht-placepill").waitFor({ timeout: 10_000 });
  const target = (await page.locator(".ht-ladder__fg").first().boundingBox())!;
  await page.mouse.click(target.x + target.width * 0.5, target.y + target.height * 0.5);
  await expect.poll(ladderSymbol).toBe("SOLUSDT");
  await expect.poll(activeCells).toEqual(["SOLUSDT"]);

  // A plain click in a cell's chart and header leaves the window's coin alone.
  await cell("BNBUSDT").locator(".ht-chart__plot").click();
  await cell("BNBUSDT")
    .locator(".ht-grid__head")
    .click({ position: { x: 60, y: 5 } });
  expect(await ladderSymbol()).toBe("SOLUSDT");
  expect(await activeCells()).toEqual(["SOLUSDT"]);
  // "↗" makes the cell's coin the window's: the base ladder follows and the cell is focused.
  await cell("ETHUSDT").getByTitle("Open in the terminal").click();
  await expect.poll(ladderSymbol).toBe("ETHUSDT");
  await expect.poll(activeCells).toEqual(["ETHUSDT"]);

  // In a cell, the rail draws a level, switches the style and the interval, and places the
  // anchored VWAP on the bar under the pointer.
  const eth = cell("ETHUSDT");
  const tool = (id: string) => eth.locator(`button[data-tool="${id}"]`);
  const plotBox = async () => (await eth.locator(".ht-chart__plot").boundingBox())!;
  const drawings = () =>
    page.evaluate(() =>
      (
        (
          JSON.parse(localStorage.getItem("ht.chart.drawings") ?? "{}") as Record<
            string,
            { tool: string }[]
          >
        )["ETHUSDT"] ?? []
      ).map((d) => d.tool),
    );
  await tool("horizontal").click();
  let pb = await plotBox();
  await page.mouse.click(pb.x + pb.width / 2, pb.y + pb.height * 0.4);
  await expect.poll(drawings).toEqual(["horizontal"]);
  await expect.poll(() => eth.locator(".ht-drawing").count()).toBe(1);
  await tool("cursor").click();
  expect(await tool("horizontal").getAttribute("aria-pressed")).toBe("false");

  await tool("style-line").click();
  await expect.poll(() => tool("style-line").getAttribute("aria-pressed")).toBe("true");
  expect(await tool("style-candles").getAttribute("aria-pressed")).toBe("false");

  const ethChart = eth.locator(".ht-chart");
  await tool("tf-5m").click();
  await expect.poll(() => ethChart.getAttribute("data-interval")).toBe("5m");
  expect(await cell("BTCUSDT").locator(".ht-chart").getAttribute("data-interval")).toBe("1m");
  // The 5-minute candles arrive: the cell repaints its last bar at the mark.
  await expect
    .poll(
      async () =>
        (await eth.locator(".ht-chart__plot").getAttribute("data-last-bar"))?.split(",")[4],
      {
        timeout: 30_000,
      },
    )
    .toBe("3000");

  await tool("avwap").click();
  expect(await tool("avwap").getAttribute("title")).toBe("Click a candle to anchor…");
  // The press lands in the plotting area proper, clear of the time axis below it.
  pb = (await eth.locator(".u-over").boundingBox())!;
  // The level drawn above moved with the 5-minute scale: the press keeps clear of it, as a press
  // on a drawing selects the drawing.
  const level = await eth.locator(".ht-drawing").boundingBox();
  const middle = pb.y + pb.height * 0.5;
  const clear = level === null || Math.abs(level.y + level.height / 2 - middle) > 30;
  await page.mouse.click(pb.x + pb.width * 0.6, clear ? middle : pb.y + pb.height * 0.85);
  const anchor = () =>
    page.evaluate(
      () =>
        (
          JSON.parse(localStorage.getItem("ht.chart.anchoredVwap") ?? "{}") as Record<
            string,
            number
          >
        )["ETHUSDT"] ?? null,
    );
  await expect.poll(anchor, { timeout: 10_000 }).not.toBeNull();
  // The anchor is a bar of the cell's 5-minute series, and the button now offers to clear it.
  expect((await anchor())! % 300).toBe(0);
  expect(await tool("avwap").getAttribute("title")).toBe("Anchored VWAP — click to clear");

  // "Custom…" asks for the minutes per bar; the cell then aggregates 7-minute bars and frames
  // the forming one.
  await tool("tf-custom").click();
  const minutes = page.getByRole("dialog", { name: "Custom timeframe" }).locator("input");
  await minutes.fill("7");
  await minutes.press("Enter");
  await expect.poll(() => ethChart.getAttribute("data-interval")).toBe("custom:7");
  expect(await tool("tf-custom").textContent()).toBe("×7");
  // The forming frame shows once a bar is a pixel wide or more: zooming in about the plot's right
  // edge straight from the switch's own view keeps the live bar in view (the switch's fit leaves
  // room right of it, short as the folded series is).
  const over = (await eth.locator(".u-over").boundingBox())!;
  await page.mouse.move(over.x + over.width - 4, over.y + over.height * 0.5);
  const forming = eth.locator(".ht-chart__forming");
  await expect
    .poll(
      async () => {
        if ((await forming.count()) === 0) await page.mouse.wheel(0, -400);
        return forming.count();
      },
      { timeout: 30_000 },
    )
    .toBe(1);
  expect(await forming.getAttribute("data-label")).toBe("×7 forming");

  // A dragged column boundary is saved and comes back after a reload.
  const first = cell("BTCUSDT");
  const widthShare = () =>
    page.evaluate(() => {
      const row = document.querySelector(".ht-grid__row")!.getBoundingClientRect().width;
      const c = document.querySelector(".ht-grid__cell")!.getBoundingClientRect().width;
      return Math.round((c / row) * 100) / 100;
    });
  expect(await widthShare()).toBeCloseTo(0.5, 1);
  const splitter = page.locator('.ht-grid .ht-splitter[data-dir="v"]').first();
  const box = (await splitter.boundingBox())!;
  const rows = (await page.locator(".ht-grid__rows").boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + rows.width * 0.2, box.y + box.height / 2, {
    steps: 5,
  });
  await page.mouse.up();
  const saved = await page.evaluate(() => localStorage.getItem("ht.grid.colFracs"));
  const fracs = JSON.parse(saved ?? "[]") as number[];
  expect(fracs).toHaveLength(2);
  expect(fracs[0]).toBeCloseTo(0.7, 1);
  await page.reload();
  await expect.poll(() => cells.count(), { timeout: 20_000 }).toBe(4);
  expect(await page.evaluate(() => localStorage.getItem("ht.grid.colFracs"))).toBe(saved);
  expect(await widthShare()).toBeCloseTo(0.7, 1);
  await first.waitFor();
  // In the narrow column the rails' top strip wraps, and stops where the price axis begins, so
  // the axis's top labels stay readable.
  const narrow = cell("ETHUSDT");
  const strip = (await narrow.locator(".ht-chart__intervals").boundingBox())!;
  const tfButton = (await narrow.locator(".ht-chart__tf").first().boundingBox())!;
  const plotArea = (await narrow.locator(".u-over").boundingBox())!;
  expect(strip.height).toBeGreaterThan(tfButton.height * 1.5);
  expect(strip.x + strip.width).toBeLessThanOrEqual(plotArea.x + plotArea.width + 0.5);

  // The palette's "⇄" opens the comparison: the Binance stand-in charts the coin, the OKX
  // stand-in does not list it.
  await page.locator("body").click({ position: { x: 2, y: 2 } });
  await page.keyboard.press("Control+k");
  const palette = page.getByRole("dialog", { name: "Command palette" });
  await palette.waitFor({ timeout: 5000 });
  await page.keyboard.type("SOLUSDT");
  // The row's "⇄" (an option's children are not buttons to the accessibility tree).
  const compare = palette.locator('.ht-palette__cmp[aria-label="SOLUSDT across all exchanges"]');
  await compare.first().waitFor({ timeout: 20_000 });
  await compare.first().click();
  const tile = (venue: string) => page.locator(`.ht-vcmp__tile[data-venue="${venue}"]`);
  await expect
    .poll(() => tile("okx").getAttribute("data-listing"), { timeout: 20_000 })
    .toBe("unlisted");
  expect(await tile("okx").locator(".ht-vcmp__none").textContent()).toBe("Not listed on OKX");
  await expect
    .poll(() => tile("binance").getAttribute("data-listing"), { timeout: 20_000 })
    .toBe("listed");
  await expect
    .poll(() => tile("binance").locator(".ht-minichart").getAttribute("data-bars"), {
      timeout: 20_000,
    })
    .not.toBe("0");
  await page.keyboard.press("Escape");

  // The ladders mode puts the twelve default books in four columns, from its own keys.
  await page.locator(".ht-grid .ht-seg button", { hasText: "ladders" }).click();
  await expect.poll(() => page.locator(".ht-grid .ht-mini").count()).toBe(12);
  expect(await page.locator(".ht-grid__row").count()).toBe(3);
  expect(await page.evaluate(() => localStorage.getItem("ht.grid.colFracs"))).toBe(saved);
  await page.close();
}, 120_000);
