// The dock's trading panels in the built pages with a scripted core: a `positionUpdate` becomes a
// row of the positions panel, a resting-order snapshot a card of the open-orders panel, holding
// "Flat" sends the coin's flatten, and a connected exchange link at start shows its toast.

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

describe("the dock's trading panels", () => {
  it("list the account across coins and flatten a position on a hold", async () => {
    const page = await openWithFakeCore(ui.browser, CORE);
    await page.goto(`${ui.server.origin}/index.html`);
    await page.locator(".ht-dock").waitFor({ timeout: 20_000 });
    await resetStorage(page, {
      "ht.firstRunTips.seen.v1": "1",
      "ht.dockTree.v2": JSON.stringify(TREE),
    });
    await page.reload();
    await page.locator(".ht-pospanel").waitFor({ timeout: 10_000 });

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

    const flat = row.getByRole("button", { name: "Flat" });
    const box = await flat.boundingBox();
    if (!box) throw new Error("no Flat button");
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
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
});
