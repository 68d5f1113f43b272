// A link naming a layout scenario, sent to the running terminal by a second start as the desktop
// does: the main window is laid out in the scenario, its first column showing the linked coin,
// and the linked interval is the chart's there. The terminal runs as the offline demo (stand-ins,
// our service, signed in).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startTerminal, waitFor } from "./terminal.js";

const DEMO = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "scripts", "demo");

let terminal;
before(async () => {
  terminal = await startTerminal({ launcher: DEMO, env: { HT_DEMO_SEED: "7" } });
  const { page } = terminal;
  await page.waitForSelector(".ht-rail", { timeout: 30000 });
  // The main window as a trader left it: the base ladder and chart of BTCUSDT.
  await page.evaluate(() => {
    localStorage.setItem("ht.firstRunTips.seen.v1", "1");
    localStorage.setItem("ht.lastSymbol", "BTCUSDT");
    localStorage.setItem("ht.symbolTabs", JSON.stringify(["BTCUSDT"]));
    const stack = (id, panel) => ({ type: "stack", id, panels: [panel], active: panel });
    localStorage.setItem(
      "ht.dockTree.v2",
      JSON.stringify({
        type: "split",
        id: "root",
        orientation: "row",
        sizes: [0.5, 0.5],
        children: [stack("ml", "ladder"), stack("mc", "chart")],
      }),
    );
  });
  await page.reload();
  await page.waitForSelector('[data-panel-id="chart"]', { timeout: 30000 });
});
after(async () => {
  await terminal?.browser.disconnect();
  await terminal?.stop();
});

test("a link naming a layout scenario lays the main window out in it, the linked coin and interval in its first column", async () => {
  const { page } = terminal;
  // The page asked for links at its first render; a call answered now was sent after that
  // request, so the shell has registered it.
  await page.evaluate(() => window.__htIpc.invoke("window:is_visible"));

  const second = await terminal.startAgain([
    "halvern://symbol/ETHUSDT?tf=5m&layout=quad-chart-top",
  ]);
  assert.equal(second.code, 0, second.output);

  await waitFor("the scenario in force", 30000, () =>
    page.evaluate(() => JSON.parse(localStorage.getItem("ht.layout.v1") ?? "{}").scenario),
  ).then((scenario) => assert.equal(scenario, "quad-chart-top"));
  // Charts on top: each column a chart above its ladder, the linked coin's column first, then
  // the coin open before.
  const boxes = await waitFor("the columns laid out", 30000, () =>
    page.evaluate(() => {
      const found = {};
      for (const e of document.querySelectorAll("[data-panel-id]")) {
        const [kind, symbol] = e.dataset.panelId.split(":");
        const r = e.getBoundingClientRect();
        found[`${kind}:${symbol}`] = { left: r.left, top: r.top };
      }
      return Object.keys(found).length === 4 ? found : null;
    }),
  );
  assert.deepEqual(Object.keys(boxes).sort(), [
    "chart:BTCUSDT",
    "chart:ETHUSDT",
    "ladder:BTCUSDT",
    "ladder:ETHUSDT",
  ]);
  for (const coin of ["ETHUSDT", "BTCUSDT"]) {
    assert.ok(boxes[`chart:${coin}`].top < boxes[`ladder:${coin}`].top, `${coin}'s chart on top`);
  }
  assert.ok(boxes["chart:ETHUSDT"].left < boxes["chart:BTCUSDT"].left, "the linked coin first");
  const chart = await page.waitForSelector('.ht-chart[data-symbol="ETHUSDT"]', { timeout: 30000 });
  await waitFor(
    "the linked interval",
    15000,
    async () => (await chart.evaluate((e) => e.dataset.interval)) === "5m",
  );
  // The chart the link brings forward is its coin's column's: nothing is left to place.
  assert.equal(
    await page.evaluate(() => document.body.textContent.includes("hover a zone")),
    false,
  );
  const dir = process.env.HT_SCREENSHOT_DIR ?? ".";
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, "deep-link-scenario.png") });
});
