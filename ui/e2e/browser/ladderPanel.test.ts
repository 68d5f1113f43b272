// The ladder panel in the built pages. The one-click arm gate: with "Require ARM for one-click"
// on, a ladder click is blocked with the "Not armed" notice until ARM is pressed, one press lets
// exactly one click through (which places a limit order through the core), and it disarms. The
// footprint column: the coin's cluster buckets give the area its width and its cells. A key
// rebound in the settings window's key map moves the ladder's market buy to it at once. Two windows
// entering positions in two coins both keep their R-basis records.

import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { bidRow, LADDER_TAP } from "../shared/ladderTap";
import { setLadderSize } from "../shared/orderOverlay";
import { recordedBookEvents } from "../shared/recorded";
import { openWithFakeCore, pagesPerFile, resetStorage } from "./harness";

const ui = pagesPerFile();

const CORE = `{
  lock_status: () => ({ enabled: false, unlocked: true }),
  get_session: () => ({ token: "t-1", user: { id: 1 } }),
  installer_language: () => "en",
  subscribe_symbol: () => null,
  unsubscribe_symbol: () => null,
  place_order: () => ({ orderId: "ht-1", slStatus: "pending_fill" }),
  flatten: () => null,
  modify_sl: () => null,
}`;

const SYMBOL = "SUSHIUSDT";
const PANEL = `ladder:${SYMBOL}:inst1`;
const TREE = { type: "stack", id: "A", panels: [PANEL], active: PANEL };

async function openArmedLadder(trade: object = { oneClickArm: true }): Promise<Page> {
  const page = await openWithFakeCore(ui.browser, CORE);
  // The symbol's filters, without which no order is sent.
  await page.route(
    (url) => url.pathname === "/fapi/v1/exchangeInfo",
    (route) =>
      route.fulfill({
        contentType: "application/json",
        body: JSON.stringify({
          symbols: [
            {
              symbol: SYMBOL,
              contractType: "PERPETUAL",
              status: "TRADING",
              baseAsset: "SUSHI",
              filters: [
                { filterType: "PRICE_FILTER", tickSize: "0.001" },
                { filterType: "LOT_SIZE", stepSize: "0.01", minQty: "0.01" },
                // A minimum the ladder's small test orders meet.
                { filterType: "MIN_NOTIONAL", notional: "0.001" },
              ],
            },
          ],
        }),
      }),
  );
  await page.addInitScript({ content: LADDER_TAP });
  await page.goto(`${ui.server.origin}/index.html`);
  await page.locator(".ht-dock").waitFor({ timeout: 20_000 });
  await resetStorage(page, {
    // The first-run card sits over the workspace's bottom right, where the clicks land.
    "ht.firstRunTips.seen.v1": "1",
    "ht.dockTree.v2": JSON.stringify(TREE),
    "ht.ladder.stepBySymbol": JSON.stringify({ SUSHIUSDT: 1 }),
    "ht.panelSettings.v1": JSON.stringify({
      trade: { oneClickArmTimeoutSec: 60, ...trade },
    }),
  });
  await page.reload();
  await page.locator(".ht-ladder__fg").waitFor({ timeout: 10_000 });
  return page;
}

/** The y of the first bid row of the newest grid frame, in canvas px. */
const bidRowY = async (page: Page): Promise<number | null> => (await bidRow(page, 0))?.y ?? null;

const sentClicks = (page: Page) =>
  page.evaluate(
    () => (window.__htFakeIpc?.calls ?? []).filter((c) => c.command === "place_order").length,
  );

describe("the one-click arm gate", () => {
  it("blocks a ladder click until ARM is pressed, lets one through, then disarms", async () => {
    const page = await openArmedLadder();
    await page.evaluate((list) => {
      for (const e of list) window.__htFakeIpc?.emit(e.event, e.payload);
    }, recordedBookEvents(SYMBOL));
    await expect.poll(() => bidRowY(page)).not.toBeNull();
    const y = (await bidRowY(page)) as number;
    const box = await page.locator(".ht-ladder__fg").boundingBox();
    if (!box) throw new Error("no ladder");
    // Inside the depth cell, left of the price and MY columns.
    const click = () => page.mouse.click(box.x + box.width - 150, box.y + y);
    const arm = page.getByRole("button", { name: "ARM" });

    await click();
    const lane = page.locator(".ht-toast-lane--panel");
    await expect.poll(() => lane.textContent()).toContain("Not armed");
    expect(await lane.textContent()).toContain("Press ARM to place a ladder order.");
    expect(await sentClicks(page)).toBe(0);

    await arm.click();
    await expect.poll(() => arm.getAttribute("aria-pressed")).toBe("true");
    await click();
    await expect.poll(() => sentClicks(page)).toBe(1);
    await expect.poll(() => arm.getAttribute("aria-pressed")).toBe("false");

    await click();
    await expect.poll(() => lane.locator(".ht-toast").count()).toBe(2);
    expect(await sentClicks(page)).toBe(1);
    await page.close();
  });
});

describe("a key rebound in the settings' key map", () => {
  it("moves the ladder's market buy to the new key at once", async () => {
    // Market keys send at once.
    const page = await openArmedLadder({ oneClickArm: false, confirmMarket: false });
    await page.evaluate((list) => {
      for (const e of list) window.__htFakeIpc?.emit(e.event, e.payload);
    }, recordedBookEvents(SYMBOL));
    await expect.poll(() => bidRowY(page)).not.toBeNull();
    const box = (await page.locator(".ht-ladder__fg").boundingBox())!;
    const overLadder = () => page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const markets = () =>
      page.evaluate(
        () =>
          (window.__htFakeIpc?.calls ?? []).filter(
            (c) => c.command === "place_order" && c.args.orderType === "MARKET",
          ).length,
      );
    await setLadderSize(page, 1);
    // Parked over the ladder without a click: it claims the keys.
    await overLadder();
    await page.locator("body").focus();
    await page.keyboard.press("m");
    await expect.poll(markets).toBe(1);

    await page.locator(".ht-menubar__btn", { hasText: "Settings" }).first().click();
    await page
      .locator(".ht-menubar__item", { hasText: /^Hotkeys/ })
      .first()
      .click();
    await page.locator(".ht-settings-mid").waitFor({ timeout: 20_000 });
    // The key map's card folds when the window is short.
    await page.locator(".ht-setcard__hd", { hasText: "Key map" }).click();
    const row = page.locator('.ht-hotkey-row[data-action="market"]');
    await row.locator(".ht-hotkey-row__bind").click();
    await page.keyboard.down("KeyN");
    await page.keyboard.up("KeyN");
    await expect.poll(() => row.locator(".ht-hotkey-row__bind").textContent()).toBe("n");
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".ht-settings-mid").count()).toBe(0);

    // The old key first: an order of it would be sent before the new key's.
    await overLadder();
    await page.locator("body").focus();
    await page.keyboard.press("m");
    await page.keyboard.press("n");
    await expect.poll(markets).toBeGreaterThanOrEqual(2);
    expect(await markets()).toBe(2);
    await page.close();
  });
});

describe("the footprint column", () => {
  it("takes two columns of the split width from two slices of cluster buckets", async () => {
    const page = await openArmedLadder();
    await page.evaluate((list) => {
      for (const e of list) window.__htFakeIpc?.emit(e.event, e.payload);
    }, recordedBookEvents(SYMBOL));
    await expect.poll(() => bidRowY(page)).not.toBeNull();
    const frame = await page.evaluate(() => {
      const tap = window.__ladderTap;
      return tap.frames[tap.ids[tap.ids.length - 1] ?? ""];
    });
    const mid = Number(
      (frame?.rows as { priceText: string }[])[Math.floor(Number(frame?.rowsVisible) / 2)]
        ?.priceText,
    );
    const now = Math.floor(Date.now() / 60_000) * 60;
    const bin = (start: number) => ({
      bucket_start: start,
      bin_size: 0.001,
      open: mid,
      close: mid,
      clusters: { [String(Math.round(mid / 0.001))]: { buy_vol: 500, sell_vol: 200 } },
    });
    await page.evaluate((payload) => window.__htFakeIpc?.emit("clusterUpdate", payload), {
      symbol: SYMBOL,
      candles: [bin(now - 60), bin(now)],
    });
    const last = () =>
      page.evaluate(() => {
        const tap = window.__ladderTap;
        const f = tap.frames[tap.ids[tap.ids.length - 1] ?? ""];
        const rows = (f?.rows ?? []) as { cl: unknown[] }[];
        return {
          clW: (f as unknown as { clW?: number } | undefined)?.clW,
          withCells: rows.filter((r) => r.cl.length > 0).length,
        };
      });
    await expect.poll(async () => (await last()).clW).toBeCloseTo(81.6, 5);
    expect((await last()).withCells).toBe(1);
    await page.close();
  });
});

describe("the ladder's position card", () => {
  it("flattens after one confirmation", async () => {
    const page = await openArmedLadder();
    await page.evaluate(
      (symbol) =>
        window.__htFakeIpc?.emit("positionUpdate", {
          symbol,
          size: 10,
          entry: 7.6,
          unrealizedPnl: 0,
          liqPrice: 0,
        }),
      SYMBOL,
    );
    await page.getByRole("button", { name: "Close position at market" }).click();
    await page.getByRole("button", { name: "Close at market", exact: true }).click();
    const flattens = () =>
      page.evaluate(
        () => (window.__htFakeIpc?.calls ?? []).filter((c) => c.command === "flatten").length,
      );
    await expect.poll(flattens).toBe(1);
    expect(await page.getByRole("dialog").count()).toBe(0);
    await page.close();
  });

  it("places protection from the card's stop percent on a position without a stop", async () => {
    const page = await openArmedLadder();
    await page.evaluate(
      (symbol) =>
        window.__htFakeIpc?.emit("positionUpdate", {
          symbol,
          size: 10,
          entry: 8,
          unrealizedPnl: 0,
          liqPrice: 0,
        }),
      SYMBOL,
    );
    await page.getByTitle("Set a stop-loss, % from entry").click();
    await page.getByLabel("Stop-loss, % from entry").fill("0.25");
    await page.keyboard.press("Enter");
    const sent = () =>
      page.evaluate(() =>
        (window.__htFakeIpc?.calls ?? [])
          .filter((c) => c.command === "modify_sl")
          .map((c) => [c.args.entrySide, c.args.newSlPrice]),
      );
    await expect.poll(sent).toEqual([["BUY", 7.98]]);
    await page.close();
  });
});

describe("the R basis of entries across windows", () => {
  const COINS = { SUSHIUSDT: [7.6, 0.001], BTCUSDT: [60_000, 0.1] } as const;
  const ladders = (Object.keys(COINS) as (keyof typeof COINS)[]).map((s) => `ladder:${s}:inst1`);
  const BOTH = {
    type: "split",
    id: "S",
    orientation: "row",
    children: ladders.map((panel, i) => ({
      type: "stack",
      id: `L${i}`,
      panels: [panel],
      active: panel,
    })),
    sizes: [0.5, 0.5],
  };

  /** A window of the two ladders, its core answering for both coins with a one-level book. */
  async function openWindow(seed: boolean): Promise<Page> {
    const page = await openWithFakeCore(ui.browser, CORE);
    await page.route(
      (url) => url.pathname === "/fapi/v1/exchangeInfo",
      (route) =>
        route.fulfill({
          contentType: "application/json",
          body: JSON.stringify({
            symbols: Object.entries(COINS).map(([symbol, [, tick]]) => ({
              symbol,
              contractType: "PERPETUAL",
              status: "TRADING",
              baseAsset: symbol.replace("USDT", ""),
              filters: [
                { filterType: "PRICE_FILTER", tickSize: String(tick) },
                { filterType: "LOT_SIZE", stepSize: "0.001", minQty: "0.001" },
                // A minimum the ladder's small test orders meet.
                { filterType: "MIN_NOTIONAL", notional: "0.001" },
              ],
            })),
          }),
        }),
    );
    await page.goto(`${ui.server.origin}/index.html`);
    await page.locator(".ht-dock").waitFor({ timeout: 20_000 });
    if (seed) {
      await resetStorage(page, {
        "ht.firstRunTips.seen.v1": "1",
        "ht.dockTree.v2": JSON.stringify(BOTH),
        "ht.panelSettings.v1": JSON.stringify({
          ladder: { showMarketButtons: true },
          trade: { confirmMarket: false, oneClickArm: false },
        }),
      });
      await page.reload();
    }
    await expect.poll(() => page.locator(".ht-ladmkt").count(), { timeout: 10_000 }).toBe(2);
    await page.evaluate((coins) => {
      for (const [symbol, [price, tick]] of Object.entries(coins)) {
        window.__htFakeIpc?.emit("bookSnapshot", {
          symbol,
          venue: "binance",
          bids: [[price, 5]],
          asks: [[price + tick, 5]],
          seq: 1,
          ts: Date.now(),
        });
      }
    }, COINS);
    return page;
  }

  /** Buys the coin of the window's `i`-th ladder at market and waits for the core's answer. */
  async function buy(page: Page, i: number, sent: number): Promise<void> {
    const button = page.locator(".ht-ladmkt").nth(i).locator("button").first();
    await expect.poll(() => button.isEnabled()).toBe(true);
    await button.click();
    await expect
      .poll(() =>
        page.evaluate(
          () => (window.__htFakeIpc?.calls ?? []).filter((c) => c.command === "place_order").length,
        ),
      )
      .toBe(sent);
  }

  it("keeps the records that two windows write, each of its own coin", async () => {
    const a = await openWindow(true);
    const b = await openWindow(false);
    await buy(a, 0, 1);
    await buy(b, 1, 1);
    // Window a writes again after b's write, which it never read itself.
    await buy(a, 0, 2);
    const stored = await a.evaluate(
      () =>
        JSON.parse(localStorage.getItem("ht.positionRisk.v1") ?? "{}") as Record<string, unknown>,
    );
    expect(Object.keys(stored).sort()).toEqual(["BTCUSDT", "SUSHIUSDT"]);
    await a.close();
    await b.close();
  });
});
