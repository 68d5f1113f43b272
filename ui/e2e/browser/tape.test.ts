// The tape panel in the built pages with the fake core: a pinned coin gets its own feed, only its
// own coin's and venue's prints are shown (merged runs newest first), the dollar filter hides
// small prints, and unpinning ends the feed.

import { expect, it } from "vitest";
import { TAPE_TAP } from "../shared/tapeTap";
import { openWithFakeCore, pagesPerFile, seedStorage } from "./harness";

const ui = pagesPerFile();

const CORE = `{
  lock_status: () => ({ enabled: false, unlocked: true }),
  get_session: () => ({ token: "t-1", user: { id: 1 } }),
  installer_language: () => "en",
  subscribe_symbol: () => null,
  unsubscribe_symbol: () => null,
}`;

const print = (
  symbol: string,
  price: number,
  qty: number,
  sell: boolean,
  ts: number,
  venue = "binance",
) => ({
  symbol,
  venue,
  price,
  qty,
  isBuyerMaker: sell,
  ts,
  orderType: "",
});

it("shows its own coin's prints, filters small ones and drops its feed when unpinned", async () => {
  const page = await openWithFakeCore(ui.browser, CORE);
  await page.addInitScript({ content: TAPE_TAP });
  await page.addInitScript({
    content: seedStorage({
      "ht.dockTree.v2": JSON.stringify({
        type: "stack",
        id: "A",
        panels: ["tape"],
        active: "tape",
      }),
      "ht.tape.symbol.main": "BTCUSDT",
      // No coin open in the window: unpinning leaves the tape without a coin to follow.
      "ht.symbolTabs": "[]",
    }),
  });
  await page.goto(`${ui.server.origin}/index.html`);
  await page.locator(".ht-tape__canvas").waitFor({ timeout: 20_000 });
  await expect
    .poll(() => page.evaluate(() => window.__htFakeIpc!.calls.map((c) => c.command)))
    .toContain("subscribe_symbol");

  const t = Date.UTC(2024, 0, 2, 12, 0, 0);
  await page.evaluate(
    (batch) => window.__htFakeIpc!.emit("tapeTrade", batch),
    [
      print("BTCUSDT", 100_000, 0.005, false, t),
      print("BTCUSDT", 100_000, 0.01, false, t + 1),
      print("BTCUSDT", 100_001, 0.5, true, t + 2),
      print("BTCUSDT", 99_000, 9, true, t + 3, "bybit"), // another venue's feed
      print("ETHUSDT", 4000, 1, false, t + 4), // another coin
      print("BTCUSDT", 100_000, 0.02, false, t + 5),
    ],
  );
  const rows = () =>
    page.evaluate(() =>
      window.__tapeTap.rows.map((r) => `${r.price.replace(/\u2009/g, "")} ${r.qty}`),
    );
  await expect
    .poll(rows, { timeout: 5000 })
    .toEqual(["100000 0.020", "100001 0.500", "100000 0.015"]);

  // Hide prints under $1,000: the 0.015 row (two prints of $500 and $1,000) keeps its $1,000 print.
  await page.getByLabel("Hide trades below, $").fill("1000");
  await expect
    .poll(rows, { timeout: 5000 })
    .toEqual(["100000 0.020", "100001 0.500", "100000 0.010"]);

  await page.getByRole("button", { name: "Follow the active coin" }).click();
  await expect
    .poll(() =>
      page.evaluate(() =>
        window
          .__htFakeIpc!.calls.filter((c) => c.command.endsWith("subscribe_symbol"))
          .map((c) => `${c.command} ${String(c.args.symbol)} ${String(c.args.venue)}`),
      ),
    )
    .toEqual(["subscribe_symbol BTCUSDT binance", "unsubscribe_symbol BTCUSDT binance"]);
  await expect
    .poll(() => page.evaluate(() => localStorage.getItem("ht.tape.symbol.main")))
    .toBeNull();
  await page.close();
});
