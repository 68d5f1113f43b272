// End to end on the offline demo's market: the testbed runs a synthetic BTCUSDT with a day of
// history, the real core loads its candles, and the built pages switch the liquidation heat map
// on from the indicator catalogue: its hot cells (yellow to red, unlike any candle) appear on the
// chart's canvas, and switching it off takes them away again.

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

it("the catalogue's switch paints the heat map under the candles and takes it away", async () => {
  const page = await openRelayed(e2e, {
    "ht.firstRunTips.seen.v1": "1",
    "ht.dockTree.v2": JSON.stringify({ type: "stack", id: "A", panels: [PANEL], active: PANEL }),
  });
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(`${e2e.server.origin}/index.html`);
  const chart = page.locator(".ht-chart__plot");
  await chart.waitFor({ timeout: 20_000 });
  await expect.poll(() => chart.getAttribute("data-last-bar"), { timeout: 20_000 }).not.toBeNull();
  expect(await hotPixels(page)).toBe(0);

  await page.locator('[data-tool="studies"]').click();
  const toggle = page.locator('.ht-ind__row[data-type="liquidations"] [role="switch"]');
  await toggle.click();
  await expect.poll(() => hotPixels(page), { timeout: 10_000 }).toBeGreaterThan(500);

  await toggle.click();
  await expect.poll(() => hotPixels(page), { timeout: 10_000 }).toBe(0);
}, 90_000);
