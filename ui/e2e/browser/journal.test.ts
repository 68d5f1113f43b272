// End to end, the History section of the built pages in Chromium, relayed to the real core
// (halvern-core), over our service (halvern-service) and the testbed's Binance USD-M stand-in: the
// journal the service keeps is listed with its R, filtered, a tag added on the page reaches the
// service, the calendar puts the close on its day, the CSV export downloads, the trade chart
// draws the stand-in's candles around the trade, and "JUMP → CHART" opens the terminal's chart
// over the trade with its entry and exit marked.

import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { expect, it } from "vitest";
import { relayToPage } from "../relay/coreRelay";
import { SIGNED_IN, endpointTable, endToEnd, startCoreIn } from "../relay/endToEnd";
import { signUp, startService } from "../relay/service";
import { startRecordedTestbed } from "../relay/testbed";
import { seedStorage } from "./harness";

const SYMBOL = "BTCUSDT";
const WAIT = { timeout: 30_000, interval: 250 };

let serviceOrigin = "";
let rest = "";
const e2e = endToEnd("ht-journal-e2e-", async (e) => {
  e.testbed = await startRecordedTestbed(e.endpoints);
  rest = endpointTable(e)["binance.futures.rest"]!;
  const [child, origin] = await startService(join(e.scratch, "service"), e.endpoints, [
    e.server.origin,
  ]);
  e.service = child;
  serviceOrigin = origin;
  e.origins["service.api"] = origin;
  const withService = join(e.scratch, "core-endpoints.json");
  writeFileSync(withService, JSON.stringify({ ...endpointTable(e), "service.api": origin }));
  e.core = startCoreIn(e, withService);
});

async function service(token: string, method: string, path: string, body?: unknown) {
  const res = await fetch(serviceOrigin + path, {
    method,
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  expect(res.status, `${method} ${path}: ${text}`).toBe(200);
  return JSON.parse(text) as Record<string, unknown>;
}

/** The pages signed in, in the History section; `first` runs in the terminal before that. */
async function openHistory(token: string, first?: (page: Page) => Promise<void>): Promise<Page> {
  const page = await e2e.browser.context.newPage();
  await relayToPage(page, e2e.core, {
    ...SIGNED_IN,
    get_session: { token, user: { id: 1, nickname: "Ann" } },
  });
  await page.addInitScript({ content: seedStorage({ "ht.firstRunTips.seen.v1": "1" }) });
  // The pages read the venue's candles directly: here, from the stand-in.
  await page.route(
    (url) => url.hostname === "fapi.binance.com",
    async (route) => {
      const url = new URL(route.request().url());
      const res = await fetch(`${rest}${url.pathname}${url.search}`);
      await route.fulfill({
        status: res.status,
        headers: { "Access-Control-Allow-Origin": "*", "Content-Type": "application/json" },
        body: await res.text(),
      });
    },
  );
  await page.goto(`${e2e.server.origin}/index.html`);
  try {
    await first?.(page);
    await page.locator('.ht-rail__btn[data-rail-id="history"]').click({ timeout: 20_000 });
  } catch (failure) {
    await page.screenshot({ path: join(e2e.scratch, "..", "ht-journal-e2e.png") });
    throw failure;
  }
  return page;
}

it("lists the journal, filters it, sends a tag edit, shows the day and the chart, exports CSV", async () => {
  await e2e.testbed.control({
    op: "add_symbol",
    product: "futures",
    symbol: SYMBOL,
    base: "BTC",
    quote: "USDT",
    tick: "0.1",
    step: "0.001",
  });
  await e2e.testbed.control({ op: "set_mark", product: "futures", symbol: SYMBOL, price: "100" });
  const token = await signUp(serviceOrigin, "journal");
  const close = Date.now() - 20 * 60_000;
  const open = close - 30 * 60_000;
  const row = {
    extId: `t-${SYMBOL}-${close}-1000`,
    symbol: SYMBOL,
    side: "LONG",
    entry: 100,
    exit: 110,
    sizeUsd: 100,
    pnlUsd: 10,
    pnlPct: 10,
    openTime: open,
    closeTime: close,
    holdSec: 1800,
    rMultiple: 2,
    tags: "terminal,breakout",
    note: "=1+1",
  };
  await service(token, "POST", "/trades", row);
  await service(token, "POST", "/trades", {
    ...row,
    extId: "t-ETHUSDT-old",
    symbol: "ETHUSDT",
    side: "SHORT",
    pnlUsd: -4,
    rMultiple: -1,
    tags: "terminal,chased",
    closeTime: Date.now() - 9 * 86_400_000,
    openTime: Date.now() - 9 * 86_400_000 - 60_000,
  });

  const page = await openHistory(token);
  const rows = page.locator(".hj-row");
  await expect.poll(() => rows.count(), WAIT).toBe(2);
  const detail = page.locator(".hj-detail");
  await expect.poll(() => detail.textContent(), WAIT).toContain("+2.00R");
  expect(await detail.textContent()).toContain("30m");

  // Filters: the losses, then the last 7 days.
  const filters = page.locator(".hj-filters");
  await filters.getByRole("button", { name: "LOSS", exact: true }).click();
  await expect.poll(() => rows.count(), WAIT).toBe(1);
  await filters.getByRole("button", { name: "ALL", exact: true }).click();
  await expect.poll(() => rows.count(), WAIT).toBe(2);
  const period = filters.locator(".hj-period");
  for (let i = 0; i < 5; i++) await period.click();
  await expect.poll(() => period.textContent(), WAIT).toBe("7D · 1");

  // A tag added here is the service's.
  await page.getByRole("button", { name: "+ ADD" }).click();
  await page.getByPlaceholder("tag…").fill("retest");
  await page.getByPlaceholder("tag…").press("Enter");
  await expect
    .poll(async () => {
      const got = await service(token, "GET", "/trades?days=365&limit=200");
      return (got.trades as { extId: string; tags: string }[]).find((t) => t.extId === row.extId)
        ?.tags;
    }, WAIT)
    .toBe("breakout,retest");

  // The trade chart: the stand-in's candles around the trade, on one-minute bars.
  const plot = page.locator(".hj-chart__plot");
  await expect.poll(() => plot.getAttribute("data-candles"), WAIT).not.toBeNull();
  expect(Number(await plot.getAttribute("data-candles"))).toBeGreaterThan(100);
  expect(await plot.getAttribute("data-interval")).toBe("1m");
  expect(await plot.locator("canvas").count()).toBeGreaterThan(0);

  // The CSV of the filtered trades, with the note kept from running as a formula.
  const [download] = await Promise.all([
    page.waitForEvent("download"),
    page.getByRole("button", { name: "⇩ CSV" }).click(),
  ]);
  expect(download.suggestedFilename()).toMatch(/^halvern_journal_\d{4}-\d{2}-\d{2}\.csv$/);
  const csv = readFileSync((await download.path())!, "utf8");
  expect(csv.startsWith("\ufeffsymbol,side,status,size,leverage,entry,exit,pnl_usd")).toBe(true);
  expect(csv).toContain("'=1+1");

  // The calendar puts the close on its local day.
  await page.getByRole("tab", { name: "Calendar" }).click();
  const d = new Date(close);
  const day = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
  const cell = page.locator(`[data-day="${day}"]`);
  await expect.poll(() => cell.textContent(), WAIT).toContain("+10.00 $");
  await cell.click();
  await expect.poll(() => page.locator(".hj-cal__day").textContent(), WAIT).toContain("1 trades");
  await page.close();
}, 120_000);

it("reads every close's R in the list, a break-even close as 0 R, and paper closes apart from the real figures", async () => {
  const token = await signUp(serviceOrigin, "journal-r");
  const close = Date.now() - 10 * 60_000;
  const base = {
    symbol: SYMBOL,
    side: "LONG",
    entry: 100,
    sizeUsd: 100,
    openTime: close - 5 * 60_000,
    tags: "terminal",
  };
  await service(token, "POST", "/trades", {
    ...base,
    extId: "t-target",
    exit: 110,
    pnlUsd: 10,
    pnlPct: 10,
    closeTime: close,
    holdSec: 300,
    rMultiple: 2,
  });
  await service(token, "POST", "/trades", {
    ...base,
    extId: "t-even",
    exit: 100,
    pnlUsd: 0,
    pnlPct: 0,
    closeTime: close - 1000,
    holdSec: 299,
    rMultiple: 0,
  });
  // A position synced from the venue's fills: no stop is known, its hold time follows its times.
  await service(token, "POST", "/trades", {
    ...base,
    extId: "bnc_BTCUSDT_1",
    exit: 95,
    pnlUsd: -5,
    pnlPct: -5,
    closeTime: close - 2000,
    tags: "binance",
  });
  await service(token, "POST", "/trades", {
    ...base,
    extId: "p-BTCUSDT-1-1",
    exit: 130,
    pnlUsd: 30,
    pnlPct: 30,
    closeTime: close - 3000,
    holdSec: 120,
    rMultiple: 6,
    tags: "",
    source: "paper",
  });

  const page = await openHistory(token);
  const rows = page.locator(".hj-row");
  await expect.poll(() => rows.count(), WAIT).toBe(4);
  const rColumn = () => page.locator(".hj-row .hj-r").allTextContents();
  expect(await rColumn()).toEqual(["+2.00R", "+0.00R", "—", "+6.00R"]);
  // The trader reads why it is unknown.
  expect(await page.locator('[data-id="bnc_BTCUSDT_1"] .hj-r').getAttribute("title")).toBe(
    "No stop was recorded for this trade",
  );
  const badges = await page
    .locator(".hj-row")
    .evaluateAll((list) => list.map((r) => r.querySelector(".hj-badge")?.textContent ?? ""));
  expect(badges).toEqual(["BNC", "BNC", "BNC", "PAPER"]);

  // The real account's figures leave the paper close out.
  const head = page.locator(".hj-head");
  expect(await head.textContent()).toContain("3 closed · winrate 33%");
  expect(await head.textContent()).toContain("1 paper, outside these figures");
  expect(await page.locator(".hj-figs").textContent()).toContain("+5.00 $");

  await page.locator('[data-id="t-even"]').click();
  const detail = page.locator(".hj-detail");
  await expect.poll(() => detail.textContent(), WAIT).toContain("+0.00R");
  expect(await detail.textContent()).toContain("5m");
  await page.locator('[data-id="bnc_BTCUSDT_1"]').click();
  await expect.poll(() => detail.textContent(), WAIT).toContain("HOLD5m");
  await page.locator('[data-id="p-BTCUSDT-1-1"]').click();
  await expect.poll(() => detail.textContent(), WAIT).toContain("Paper trade");
  expect(await detail.textContent()).not.toContain("Loaded from Binance");
  await page.close();
}, 120_000);

it("JUMP → CHART opens the terminal's chart over the trade with its entry and exit marked, at the timeframe the trader chose", async () => {
  const symbol = "ETHUSDT";
  await e2e.testbed.control({
    op: "add_symbol",
    product: "futures",
    symbol,
    base: "ETH",
    quote: "USDT",
    tick: "0.01",
    step: "0.001",
  });
  await e2e.testbed.control({ op: "set_mark", product: "futures", symbol, price: "2000" });
  const token = await signUp(serviceOrigin, "journal-jump");
  // Two months back: on 15-minute bars further than the chart's own history loads (5,000 bars).
  const quarter = 15 * 60_000;
  const close = Math.floor((Date.now() - 60 * 86_400_000) / quarter) * quarter + 5 * 60_000;
  const open = close - 3 * 3_600_000;
  await service(token, "POST", "/trades", {
    extId: "t-ETHUSDT-jump",
    symbol,
    side: "SHORT",
    entry: 2000.5,
    exit: 1999.5,
    sizeUsd: 2000,
    pnlUsd: 1,
    pnlPct: 0.05,
    openTime: open,
    closeTime: close,
    holdSec: 10_800,
    rMultiple: 1,
    tags: "terminal",
  });

  const chart = (page: Page) => page.locator(".ht-dock__panel[data-panel-id='chart'] .ht-chart");
  const page = await openHistory(token, async (p) => {
    await p.getByRole("button", { name: "Chart", exact: true }).click({ timeout: 20_000 });
    await p.locator('.ht-chart__tf[title="15m"]').first().click({ timeout: 20_000 });
    await expect.poll(() => chart(p).getAttribute("data-interval"), WAIT).toBe("15m");
  });
  await page.locator('[data-id="t-ETHUSDT-jump"]').click();
  await page.getByRole("button", { name: "JUMP → CHART" }).click();

  await expect.poll(() => chart(page).getAttribute("data-symbol"), WAIT).toBe(symbol);
  expect(await chart(page).getAttribute("data-interval")).toBe("15m");
  const marks = chart(page).locator(".ht-trademarks");
  const mark = (kind: string) => marks.locator(`[data-trade-mark="${kind}"]`);
  await expect.poll(() => mark("exit").count(), { timeout: 60_000, interval: 250 }).toBe(1);
  // Each on the bar it filled in, at its price.
  const bar = (ms: number) => String(Math.floor(ms / quarter) * (quarter / 1000));
  expect(await mark("entry").getAttribute("data-time")).toBe(bar(open));
  expect(await mark("exit").getAttribute("data-time")).toBe(bar(close));
  expect(await mark("entry").getAttribute("data-price")).toBe("2000.5");
  expect(await mark("exit").getAttribute("data-price")).toBe("1999.5");
  // The view is the trade's, not now's: both marks inside the plot, the trade across a good part
  // of it.
  await expect
    .poll(async () => {
      const width = (await marks.boundingBox())?.width ?? 0;
      const entryX = Number(await mark("entry").getAttribute("data-x"));
      const exitX = Number(await mark("exit").getAttribute("data-x"));
      return entryX > 0 && exitX < width && exitX - entryX > 0.15 * width;
    }, WAIT)
    .toBe(true);
  await page.close();
}, 150_000);
