// End to end: the real core (halvern-core) relayed to the built pages in Chromium, our service's
// market scanner (halvern-service) and the testbed's Binance stand-in. A full grid of twelve
// charts on three coins holds one core subscription per coin, shared with the window's own
// ladder and session of its coin, and one scanner stream for the whole window: read back from
// the commands the page sent to the core and from the sockets the browser opened. Removing a
// coin's cells gives its subscription back with the last one only; switching a cell's coin
// moves its share to the new coin.

import type { Page } from "playwright-core";
import { expect, it } from "vitest";
import { noteCommands, type SentCommand } from "../relay/coreRelay";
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

let siteOrigin = "";

const e2e = endToEnd("ht-gridfeeds-e2e-", async (e) => {
  e.testbed = await startRecordedTestbed(e.endpoints);
  const [child, origin] = await startService(e.scratch, e.endpoints, [e.server.origin]);
  e.service = child;
  siteOrigin = origin;
  const table = endpointTable(e);
  const withService = join(e.scratch, "core-endpoints.json");
  writeFileSync(withService, JSON.stringify({ ...table, "service.api": origin }));
  // The page's scanner stream comes from the site; its own service calls stay off this
  // service, which knows no account of the test's made-up session.
  e.origins["service.site"] = origin;
  // The scanner's stream is the site's websocket form, which the policy names beside the site.
  e.origins["service.site.ws"] = origin.replace(/^http/, "ws");
  e.core = startCoreIn(e, withService);
});

const TREE = {
  type: "split",
  id: "root",
  orientation: "row",
  sizes: [0.2, 0.8],
  children: [
    { type: "stack", id: "A", panels: ["ladder"], active: "ladder" },
    { type: "stack", id: "B", panels: ["grid"], active: "grid" },
  ],
};

const TWELVE = ["BTCUSDT", "ETHUSDT", "SOLUSDT"].flatMap((s) => [s, s, s, s]);

/** Subscriptions the page holds at the core, by coin and venue: granted or not yet answered
 *  subscribes less unsubscribes. */
function heldFeeds(calls: readonly SentCommand[]): Record<string, number> {
  const held: Record<string, number> = {};
  for (const { cmd, args } of calls) {
    const sign = cmd === "subscribe_symbol" ? 1 : cmd === "unsubscribe_symbol" ? -1 : 0;
    if (sign === 0) continue;
    const key = `${String(args.symbol)}@${typeof args.venue === "string" ? args.venue : "binance"}`;
    held[key] = (held[key] ?? 0) + sign;
    if (held[key] === 0) delete held[key];
  }
  return held;
}

/** The scanner sockets the page opens, each with whether it has closed since. */
function watchScanner(page: Page): { opened: () => number; open: () => number } {
  const sockets: { closed: boolean }[] = [];
  const stream = `${siteOrigin.replace(/^http/, "ws")}/ws`;
  page.on("websocket", (ws) => {
    if (ws.url() !== stream) return;
    const entry = { closed: false };
    sockets.push(entry);
    ws.on("close", () => (entry.closed = true));
  });
  return {
    opened: () => sockets.length,
    open: () => sockets.filter((s) => !s.closed).length,
  };
}

it("twelve charts on three coins hold three feed subscriptions and one scanner stream; the last cell of a coin gives its feed back; a switched cell moves its share", async () => {
  await listMarkedCoins(e2e.testbed, COINS);

  const calls: SentCommand[] = [];
  const page = await openRelayed(
    e2e,
    {
      "ht.dockTree.v2": JSON.stringify(TREE),
      "ht.lastSymbol": "BTCUSDT",
      "ht.symbolTabs": '["BTCUSDT"]',
      "ht.grid.symbols": JSON.stringify(TWELVE),
      "ht.grid.cols": "4",
    },
    [],
    noteCommands(e2e.core, calls),
  );
  const scanner = watchScanner(page);
  await page.goto(`${e2e.server.origin}/index.html`);
  const cells = page.locator(".ht-grid__cell");
  await expect.poll(() => cells.count(), { timeout: 20_000 }).toBe(12);
  // Every chart runs: each drew the candles the core loaded for its coin.
  await expect
    .poll(() => page.locator(".ht-grid .ht-chart__plot[data-last-bar]").count(), {
      timeout: 30_000,
    })
    .toBe(12);
  // The window's coin (BTC, on the base ladder) shares its subscription with the grid's.
  await expect
    .poll(() => heldFeeds(calls), { timeout: 10_000 })
    .toEqual({
      "BTCUSDT@binance": 1,
      "ETHUSDT@binance": 1,
      "SOLUSDT@binance": 1,
    });
  expect(calls.filter((c) => c.cmd === "subscribe_symbol")).toHaveLength(3);
  await expect.poll(scanner.open, { timeout: 10_000 }).toBe(1);
  expect(scanner.opened()).toBe(1);

  // Removing SOL's cells one by one keeps its feed until the last one goes.
  const removeLast = (symbol: string) =>
    page
      .locator(`.ht-grid__cell[data-symbol="${symbol}"]`)
      .last()
      .locator('.ht-grid__head button[title="Remove"]')
      .click();
  for (let left = 3; left >= 1; left--) {
    await removeLast("SOLUSDT");
    await expect
      .poll(() => page.locator('.ht-grid__cell[data-symbol="SOLUSDT"]').count())
      .toBe(left);
  }
  // A session gives its feed back 300 ms after it ends: wait past that before reading.
  await page.waitForTimeout(1000);
  expect(heldFeeds(calls)["SOLUSDT@binance"]).toBe(1);
  await removeLast("SOLUSDT");
  await expect
    .poll(() => heldFeeds(calls), { timeout: 10_000 })
    .toEqual({
      "BTCUSDT@binance": 1,
      "ETHUSDT@binance": 1,
    });

  // An ETH cell switched to BNB: ETH keeps its one subscription for the other three, BNB gets one.
  await page
    .locator('.ht-grid__cell[data-symbol="ETHUSDT"]')
    .first()
    .locator(".ht-grid__head .ht-grid__coin")
    .click();
  const field = page.locator(".ht-grid__pickerInput");
  await field.fill("BNBUSDT");
  await field.press("Enter");
  await expect.poll(() => page.locator('.ht-grid__cell[data-symbol="BNBUSDT"]').count()).toBe(1);
  await expect
    .poll(() => heldFeeds(calls), { timeout: 10_000 })
    .toEqual({
      "BTCUSDT@binance": 1,
      "ETHUSDT@binance": 1,
      "BNBUSDT@binance": 1,
    });
  // The scanner stream stayed the one it was.
  expect(scanner.opened()).toBe(1);
  expect(scanner.open()).toBe(1);
  await page.close();
}, 120_000);
