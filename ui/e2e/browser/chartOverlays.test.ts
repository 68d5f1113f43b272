// End to end on the offline demo's market: the testbed runs a synthetic BTCUSDT with a day of
// history, the real core loads its candles, and on the built pages' chart
// - the liquidation heat map switched on from the indicator catalogue shows its hot cells (yellow
//   to red, unlike any candle) on the chart's canvas, and switching it off takes them away;
// - zooming out past 500 bars brings up the badge that says how many bars each candle merges;
// - the price pane's study legend shows while the pointer is near it and hides away from it.

import type { Page } from "playwright-core";
import { expect, it } from "vitest";
import { endToEnd, openRelayed, startCoreIn } from "../relay/endToEnd";
import { startSyntheticTestbed } from "../relay/testbed";

const SYMBOL = "BTCUSDT";
const PANEL = `chart:${SYMBOL}:inst1`;

const e2e = endToEnd("ht-liqheat-e2e-", async (e) => {
  e.testbed = await startSyntheticTestbed(e.endpoints, [SYMBOL], 7, 1, e.server.origin);
  e.core = startCoreIn(e);
});

/** Pixels of the chart canvas in the heat map's hot colours: strong red, little blue. */
const hotPixels = (page: Page) =>
  page.evaluate(() => {
    const canvas = document.querySelector<HTMLCanvasElement>(".ht-chart__plot canvas")!;
    const data = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
    let hot = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i]! > 150 && data[i + 1]! > 40 && data[i + 2]! < 60) hot += 1;
    }
    return hot;
  });

async function openChart(): Promise<Page> {
  const page = await openRelayed(e2e, {
    "ht.firstRunTips.seen.v1": "1",
    "ht.dockTree.v2": JSON.stringify({ type: "stack", id: "A", panels: [PANEL], active: PANEL }),
  });
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(`${e2e.server.origin}/index.html`);
  const chart = page.locator(".ht-chart__plot");
  await chart.waitFor({ timeout: 20_000 });
  await expect.poll(() => chart.getAttribute("data-last-bar"), { timeout: 20_000 }).not.toBeNull();
  return page;
}

it("the catalogue's switch paints the heat map under the candles and takes it away", async () => {
  const page = await openChart();
  expect(await hotPixels(page)).toBe(0);

  await page.locator('[data-tool="studies"]').click();
  const toggle = page.locator('.ht-ind__row[data-type="liquidations"] [role="switch"]');
  await toggle.click();
  await expect.poll(() => hotPixels(page), { timeout: 10_000 }).toBeGreaterThan(500);

  await toggle.click();
  await expect.poll(() => hotPixels(page), { timeout: 10_000 }).toBe(0);
}, 90_000);

it("zoomed out past 500 bars the chart says it merges candles, and zoomed back in it does not", async () => {
  const page = await openChart();
  const badge = page.locator(".ht-chart__squeeze");
  expect(await badge.count()).toBe(0);
  const box = (await page.locator(".ht-chart__plot").boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 12; i++) await page.mouse.wheel(0, 400);
  await expect
    .poll(() => badge.textContent(), { timeout: 10_000 })
    .toMatch(/^Candles merged ×\d+ — zoom in to see every bar$/);
  for (let i = 0; i < 24; i++) await page.mouse.wheel(0, -400);
  await expect.poll(() => badge.count(), { timeout: 10_000 }).toBe(0);
}, 90_000);

it("the price legend shows only while the pointer is near it", async () => {
  const page = await openChart();
  await page.locator('[data-tool="studies"]').click();
  await page.locator('.ht-ind__row[data-type="vwap"] [role="switch"]').click();
  await page.keyboard.press("Escape");
  const legend = page.locator(".ht-chart__legend");
  await legend
    .locator('.ht-study-legend-row[data-study-type="vwap"]')
    .waitFor({ state: "attached" });
  const visibility = () => legend.evaluate((el) => getComputedStyle(el).visibility);
  const box = (await page.locator(".ht-chart__plot").boundingBox())!;
  await page.mouse.move(box.x + box.width * 0.7, box.y + box.height * 0.6);
  await expect.poll(visibility).toBe("hidden");
  const row = (await legend.boundingBox())!;
  await page.mouse.move(row.x + row.width + 20, row.y + row.height + 20);
  await expect.poll(visibility).toBe("visible");
  await page.mouse.move(box.x + box.width * 0.7, box.y + box.height * 0.6);
  await expect.poll(visibility).toBe("hidden");
}, 90_000);
