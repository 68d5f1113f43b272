// The dock's trading panels in the built pages with a scripted core: a `positionUpdate` becomes a
// row of the positions panel, a resting-order snapshot a card of the open-orders panel, holding
// "Flat" sends the coin's flatten, and a connected exchange link at start shows its toast. A coin
// whose stop rests shows it whether or not a ladder of it is open, and a refused list action is
// shown to the trader with the core's text.

import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openWithFakeCore, pagesPerFile, resetStorage } from "./harness";

const ui = pagesPerFile();

const CORE = `{
  lock_status: () => ({ enabled: false, unlocked: true }),
  get_session: () => ({ token: "t-1", user: { id: 1 } }),
  installer_language: () => "en",
  exchange_links: () => [{ venue: "binance", state: "connected", testnet: true, detail: "" }],
  flatten: () => null,
}`;

// A core that refuses cancelling, as the venue does when rate-limited.
const REFUSING_CORE = CORE.replace(
  "flatten: () => null,",
  `flatten: () => null,
  cancel_all: () => {
    throw "binance -1003: Too many requests; current limit is 2400 requests per minute.";
  },`,
);

const stack = (id: string, panel: string) => ({
  type: "stack",
  id,
  panels: [panel],
  active: panel,
});
const TREE = {
  type: "split",
  id: "S",
  orientation: "row",
  children: [stack("A", "positions"), stack("B", "orders")],
  sizes: [0.5, 0.5],
};

/** A page with the scripted `core` whose dock shows the positions and open-orders panels side by
 *  side, both drawn. */
async function openPanels(core: string): Promise<Page> {
  const page = await openWithFakeCore(ui.browser, core);
  await page.goto(`${ui.server.origin}/index.html`);
  await page.locator(".ht-dock").waitFor({ timeout: 20_000 });
  await resetStorage(page, {
    "ht.firstRunTips.seen.v1": "1",
    "ht.dockTree.v2": JSON.stringify(TREE),
  });
  await page.reload();
  await page.locator(".ht-pospanel").waitFor({ timeout: 10_000 });
  await page.locator(".ht-oopanel").waitFor({ timeout: 10_000 });
  return page;
}

/** Presses the mouse on the middle of the button `name` within `scope` and keeps it down: the
 *  panels act on a hold. */
async function holdButton(page: Page, scope: Page | Locator, name: string): Promise<void> {
  const box = await scope.getByRole("button", { name }).boundingBox();
  if (!box) throw new Error(`no ${name} button`);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
}

describe("the dock's trading panels", () => {
  it("list the account across coins and flatten a position on a hold", async () => {
    const page = await openPanels(CORE);

    await expect
      .poll(() => page.locator(".ht-toast-lane").first().textContent())
      .toContain("Connected to Binance testnet");
    expect(await page.locator(".ht-pospanel").textContent()).toContain("No open positions");
    expect(await page.locator(".ht-oopanel").textContent()).toContain("Nothing open");

    await page.evaluate((now) => {
      const fake = window.__htFakeIpc;
      fake?.emit("positionUpdate", {
        symbol: "BTCUSDT",
        size: 0.5,
        entry: 100,
        unrealizedPnl: 10,
        liqPrice: 80,
      });
      fake?.emit("openOrdersSnapshot", [
        {
          kind: "limit",
          symbol: "ETHUSDT",
          clientId: "ht-9",
          orderType: "LIMIT",
          side: "BUY",
          price: 50,
          qty: 1,
          filledQty: 0,
          time: now,
        },
      ]);
    }, Date.now());

    const row = page.locator(".ht-pospanel tbody tr");
    await expect.poll(() => row.count()).toBe(1);
    // The implied mark is 100 + 10 / 0.5 = 120; liquidation at 80 lies a third below it.
    expect(await row.textContent()).toContain("80.00 (33.3%)");
    const cards = page.locator(".ht-oopanel__hd");
    await expect.poll(() => cards.count()).toBe(2);
    expect(await cards.nth(0).textContent()).toContain("BTCUSDT");
    expect(await cards.nth(1).textContent()).toContain("1 orders");

    await holdButton(page, row, "Flat");
    const flattens = () =>
      page.evaluate(() =>
        (window.__htFakeIpc?.calls ?? [])
          .filter((c) => c.command === "flatten")
          .map((c) => c.args.symbol),
      );
    await expect.poll(flattens).toEqual(["BTCUSDT"]);
    await page.mouse.up();
    await page.close();
  });

  it("shows a coin's resting stop without a ladder, and a refused action as a notification", async () => {
    const page = await openPanels(REFUSING_CORE);

    await page.evaluate((now) => {
      const fake = window.__htFakeIpc;
      fake?.emit("positionUpdate", {
        symbol: "BTCUSDT",
        size: 0.5,
        entry: 100,
        unrealizedPnl: 0,
        liqPrice: 0,
      });
      fake?.emit("openOrdersSnapshot", [
        {
          kind: "algo",
          symbol: "BTCUSDT",
          clientId: "ht-s",
          orderType: "STOP_MARKET",
          side: "SELL",
          price: 95,
          qty: 0,
          filledQty: 0,
          time: now,
        },
      ]);
    }, Date.now());
    const card = page.locator(".ht-oopanel__hd", { hasText: "BTCUSDT" });
    await expect.poll(() => card.textContent()).toContain("SL 95.00");
    expect(await card.textContent()).not.toContain("none");

    await card.click();
    await holdButton(page, page, "Cancel orders");
    const lane = page.locator(".ht-toast-lane--window");
    await expect.poll(() => lane.textContent()).toContain("Could not cancel the orders");
    await page.mouse.up();
    expect(await lane.textContent()).toContain(
      "binance -1003: Too many requests; current limit is 2400 requests per minute.",
    );
    await page.close();
  });
});
