// A link opened while the terminal runs, in the real program and its engine: the desktop starts the
// program a second time with the link, the second start hands it to the running one and ends, and
// the signed-in main window shows the linked coin at the linked interval. The engine the program
// ships with parses links of an unknown scheme differently from Node, so only this test shows what
// the trader gets. A coin "SYMBOL" that misread links once left in the stored tabs is dropped.
//
// The terminal runs as the offline demo (stand-ins, our service, signed in), so the chart has
// candles to show.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startTerminal } from "./terminal.js";

const DEMO = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "scripts", "demo");

let terminal;
before(async () => {
  terminal = await startTerminal({ launcher: DEMO, env: { HT_DEMO_SEED: "5" } });
});
after(async () => {
  await terminal?.browser.disconnect();
  await terminal?.stop();
});

test("a link sent to the running terminal opens its coin and interval in the main window", async () => {
  const { page } = terminal;
  await page.waitForSelector(".ht-rail", { timeout: 30000 });
  // Storage as an earlier run with misread links left it: the coin "SYMBOL" open and active.
  await page.evaluate(() => {
    localStorage.setItem("ht.firstRunTips.seen.v1", "1");
    localStorage.setItem("ht.lastSymbol", "SYMBOL");
    localStorage.setItem("ht.symbolTabs", JSON.stringify(["BTCUSDT", "SYMBOL"]));
  });
  await page.reload();
  await page.waitForSelector(".ht-rail", { timeout: 30000 });
  const stored = () =>
    page.evaluate(() => ({
      symbol: localStorage.getItem("ht.lastSymbol"),
      tabs: JSON.parse(localStorage.getItem("ht.symbolTabs") ?? "null"),
    }));
  assert.deepEqual(await stored(), { symbol: "BTCUSDT", tabs: ["BTCUSDT"] });
  // The page asked for links at its first render; a call answered now was sent after that
  // request, so the shell has registered it.
  await page.evaluate(() => window.__htIpc.invoke("window:is_visible"));

  const second = await terminal.startAgain(["halvern://symbol/ETHUSDT?tf=5m"]);
  assert.equal(second.code, 0, second.output);

  const chart = await page.waitForSelector('.ht-chart[data-symbol="ETHUSDT"]', { timeout: 30000 });
  assert.equal(await chart.evaluate((e) => e.dataset.interval), "5m");
  assert.deepEqual(await stored(), { symbol: "ETHUSDT", tabs: ["BTCUSDT", "ETHUSDT"] });
  // The trader sees it: the chart's interval bar marks 5m.
  const marked = await page.$eval(".ht-chart__tf--on", (e) => e.textContent);
  assert.equal(marked, "5m");
  const dir = process.env.HT_SCREENSHOT_DIR ?? ".";
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, "deep-link.png") });
});

test("a link's custom width is the chart's, and one naming an interval the chart does not know still opens its coin", async () => {
  const { page } = terminal;
  const chartOf = (symbol) =>
    page.waitForSelector(`.ht-chart[data-symbol="${symbol}"]`, { timeout: 30000 });
  for (const [link, symbol, interval] of [
    ["halvern://symbol/SOLUSDT?tf=custom:7", "SOLUSDT", "custom:7"],
    // The chart keeps the width it showed.
    ["halvern://symbol/BTCUSDT?tf=7x", "BTCUSDT", "custom:7"],
  ]) {
    const second = await terminal.startAgain([link]);
    assert.equal(second.code, 0, second.output);
    const chart = await chartOf(symbol);
    assert.equal(await chart.evaluate((e) => e.dataset.interval), interval, link);
  }
  assert.equal(
    await page.evaluate(() => document.body.textContent.includes("Link not opened")),
    false,
  );
});
