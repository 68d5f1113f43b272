// The History section in the real window (the engine of Qt WebEngine), on the offline demo
// (stand-ins, our service, signed in): two trades stored at the service are listed in rows of the
// list's one fixed height, the selected one shows its R, its trade chart draws the stand-in's
// candles and a held middle button draws the price ruler over them, and the calendar tints the
// day of a win.
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startTerminal, waitFor } from "./terminal.js";

const DEMO = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "scripts", "demo");

let terminal;

before(async () => {
  terminal = await startTerminal({ launcher: DEMO, env: { HT_DEMO_SEED: "5" } });
});

after(async () => {
  await terminal?.stop();
});

test("the History section lists the journal, shows a trade's R and chart, and its calendar", async () => {
  const { page } = terminal;
  await page.waitForSelector('.ht-rail__btn[data-rail-id="history"]', { timeout: 30000 });
  const close = Date.now() - 20 * 60_000;
  const stored = await page.evaluate(async (closeTime) => {
    const origins = JSON.parse(
      document.querySelector('meta[name="ht-origins"]').getAttribute("content"),
    );
    const { token } = await window.__htIpc.invoke("get_session");
    const row = (extId, symbol, side, pnlUsd, rMultiple, at) => ({
      extId,
      symbol,
      side,
      entry: 100,
      exit: 100 + pnlUsd,
      sizeUsd: 100,
      pnlUsd,
      pnlPct: pnlUsd,
      openTime: at - 30 * 60_000,
      closeTime: at,
      holdSec: 1800,
      rMultiple,
      tags: "terminal,breakout",
    });
    const statuses = [];
    for (const r of [
      row("t-desk-win", "BTCUSDT", "LONG", 10, 2, closeTime),
      row("t-desk-loss", "ETHUSDT", "SHORT", -4, -1, closeTime - 60 * 60_000),
    ]) {
      const res = await fetch(`${origins["service.api"]}/trades`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        body: JSON.stringify(r),
      });
      statuses.push(res.status);
    }
    return statuses;
  }, close);
  assert.deepEqual(stored, [200, 200]);

  await page.click('.ht-rail__btn[data-rail-id="history"]');
  await page.waitForSelector('.hj-row[data-id="t-desk-loss"]', { timeout: 30000 });
  const heights = await page.$$eval(".hj-row", (rows) =>
    rows.map((r) => r.getBoundingClientRect().height),
  );
  assert.ok(heights.length >= 2, `rows: ${heights.length}`);
  assert.ok(
    heights.every((h) => h === 50),
    `every row 50 px high: ${heights}`,
  );
  await page.click('.hj-row[data-id="t-desk-win"]');
  await waitFor("the trade's R", 10000, async () =>
    (await page.$eval(".hj-detail", (e) => e.textContent)).includes("+2.00R"),
  );

  // The trade chart, with the stand-in's candles.
  const candles = await waitFor("the trade chart's candles", 30000, async () =>
    page.$eval(".hj-chart__plot", (e) => e.dataset.candles ?? null).catch(() => null),
  );
  assert.ok(Number(candles) > 1, `candles: ${candles}`);
  const plot = await page.$(".hj-chart__plot .u-over");
  assert.ok(plot, "the chart's plot");
  const box = await plot.boundingBox();
  // What the chart's canvas shows, once the engine has painted the latest frame.
  const picture = () =>
    page.evaluate(
      () =>
        new Promise((resolve) =>
          requestAnimationFrame(() =>
            requestAnimationFrame(() =>
              resolve(document.querySelector(".hj-chart__plot canvas").toDataURL()),
            ),
          ),
        ),
    );
  const still = await picture();
  // A held middle button draws the ruler over the chart; the release takes it away.
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down({ button: "middle" });
  await page.mouse.move(box.x + box.width / 2 + 40, box.y + box.height / 2 + 60, { steps: 5 });
  const held = await picture();
  await page.mouse.up({ button: "middle" });
  assert.notEqual(held, still, "the ruler is drawn");
  assert.equal(await picture(), still, "the ruler is gone");

  // The calendar tints the day of the win without color-mix (which this engine lacks).
  await waitFor("the Calendar tab", 10000, async () => {
    for (const tab of await page.$$('[role="tab"]')) {
      if ((await tab.evaluate((e) => e.textContent)) === "Calendar") {
        await tab.click();
        return true;
      }
    }
    return false;
  });
  const d = new Date(close);
  const day = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
  const tint = await waitFor("the day's cell", 10000, async () =>
    page.$eval(`[data-day="${day}"]`, (e) => getComputedStyle(e).backgroundColor).catch(() => null),
  );
  assert.notEqual(tint, "rgba(0, 0, 0, 0)");
});
