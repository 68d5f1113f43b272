// End to end on the demo market: the real core relayed to the built pages in Chromium, our
// service and the testbed's synthetic BTCUSDT. The footprint switched on from the indicator
// catalogue turns the zoomed-in 1m bars with trades into cells with their POC and imbalance
// marks; the service, asked by the chart, records the market, and after a reload the closed
// minutes come back from it and are drawn again; the legend's magnifier button opens the
// magnifier over them.

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { expect, it } from "vitest";
import { relayToPage } from "../relay/coreRelay";
import { endpointTable, endToEnd, startCoreIn } from "../relay/endToEnd";
import { signUp, startService } from "../relay/service";
import { startSyntheticTestbed } from "../relay/testbed";
import { seedStorage } from "./harness";

const SYMBOL = "BTCUSDT";
const PANEL = `chart:${SYMBOL}:inst1`;
let serviceOrigin = "";
const e2e = endToEnd("ht-footprint-e2e-", async (e) => {
  e.testbed = await startSyntheticTestbed(e.endpoints, [SYMBOL], 5, 1, e.server.origin);
  const [child, origin] = await startService(e.scratch, e.endpoints, [e.server.origin]);
  e.service = child;
  serviceOrigin = origin;
  const table = endpointTable(e);
  e.origins["binance.futures.rest"] = table["binance.futures.rest"]!;
  e.origins["service.api"] = origin;
  const withService = join(e.scratch, "core-endpoints.json");
  writeFileSync(withService, JSON.stringify({ ...table, "service.api": origin }));
  e.core = startCoreIn(e, withService);
});

/** "view bars POCs marks" as the footprint layer last drew it. */
interface Drawn {
  view: string;
  bars: number;
  pocs: number;
  marks: number;
}

async function drawn(page: Page): Promise<Drawn | null> {
  const text = await page.locator(".ht-chart__plot .uplot").getAttribute("data-footprint");
  const m = /^(\w+) (\d+) (\d+) (\d+)$/.exec(text ?? "");
  return m ? { view: m[1]!, bars: +m[2]!, pocs: +m[3]!, marks: +m[4]! } : null;
}

/** Zooms in about the newest bar (the opening view leaves 20 empty slots of 500 on the right),
 *  a wheel step at a time, until the bars turn into cells. */
async function zoomToCells(page: Page): Promise<void> {
  const box = (await page.locator(".ht-chart__plot .u-over").boundingBox())!;
  await page.mouse.move(box.x + box.width * 0.958, box.y + box.height * 0.5);
  for (let i = 0; i < 60; i++) {
    const d = await drawn(page);
    if (d !== null && d.view !== "poc") return;
    await page.mouse.wheel(0, -120);
    await page.waitForTimeout(100);
  }
}

async function openChart(token: string, responses: { url: string; minutes: number }[]) {
  const page = await e2e.browser.context.newPage();
  await relayToPage(page, e2e.core, {
    lock_status: { enabled: false, unlocked: true },
    get_session: { token, user: { id: 1, nickname: "Ann" } },
  });
  await page.addInitScript({
    content: seedStorage({
      "ht.firstRunTips.seen.v1": "1",
      "ht.dockTree.v2": JSON.stringify({ type: "stack", id: "A", panels: [PANEL], active: PANEL }),
    }),
  });
  page.on("response", (r) => {
    if (!r.url().includes("/market/fp-minutes/")) return;
    void r
      .json()
      .then((body: { minutes?: unknown[] }) =>
        responses.push({ url: r.url(), minutes: body.minutes?.length ?? -1 }),
      )
      .catch(() => responses.push({ url: r.url(), minutes: -1 }));
  });
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(`${e2e.server.origin}/index.html`);
  const chart = page.locator(".ht-chart__plot");
  await chart.waitFor({ timeout: 20_000 });
  await expect.poll(() => chart.getAttribute("data-last-bar"), { timeout: 20_000 }).not.toBeNull();
  return page;
}

it("footprint cells with POC and imbalances, and the closed minutes back from the service after a reload", async () => {
  const token = await signUp(serviceOrigin, "footprint");
  const responses: { url: string; minutes: number }[] = [];
  const page = await openChart(token, responses);

  await page.locator('[data-tool="studies"]').click();
  await page.locator('.ht-ind__row[data-type="footprint"] [role="switch"]').click();
  await page.keyboard.press("Escape");
  await zoomToCells(page);
  // The forming bars fill from the live clusters: cells, each with its POC, and imbalances.
  await expect
    .poll(() => drawn(page), { timeout: 30_000 })
    .toMatchObject({ view: "cells", bars: expect.any(Number) });
  await expect
    .poll(
      async () => {
        const d = await drawn(page);
        return d !== null && d.bars >= 1 && d.pocs === d.bars && d.marks >= 1;
      },
      { timeout: 30_000 },
    )
    .toBe(true);
  // The chart asked the service, which now records this market.
  expect(responses.some((r) => r.url.includes("venue=binance") && r.minutes >= 0)).toBe(true);

  // Wait until the service holds a closed minute, then reload: it comes back from the service.
  const now = Math.floor(Date.now() / 1000);
  await expect
    .poll(
      async () => {
        const res = await fetch(
          `${serviceOrigin}/market/fp-minutes/${SYMBOL}?venue=binance&from=${now - 600}&to=${now + 600}`,
        );
        return ((await res.json()) as { minutes: unknown[] }).minutes.length;
      },
      { timeout: 150_000, interval: 2_000 },
    )
    .toBeGreaterThan(0);
  responses.length = 0;
  await page.reload();
  await expect
    .poll(() => page.locator(".ht-chart__plot").getAttribute("data-last-bar"), { timeout: 20_000 })
    .not.toBeNull();
  await zoomToCells(page);
  await expect.poll(() => responses.some((r) => r.minutes > 0), { timeout: 30_000 }).toBe(true);
  await expect
    .poll(async () => (await drawn(page))?.bars ?? 0, { timeout: 30_000 })
    .toBeGreaterThanOrEqual(2);

  // The legend's magnifier button opens the window over the newest bars' clusters; its close
  // button switches the magnifier off again.
  const row = page.locator('.ht-study-legend-row[data-study-type="footprint"]');
  // The magnifier button is the row's one toggle (its title becomes the app's tip once hovered).
  const magButton = row.locator("button[aria-pressed]");
  // The price legend shows while the pointer is near it.
  const plot = (await page.locator(".ht-chart__plot").boundingBox())!;
  await page.mouse.move(plot.x + 60, plot.y + 40);
  await magButton.click();
  const mag = page.getByRole("dialog", { name: "Magnifier" });
  await expect.poll(() => mag.count()).toBe(1);
  await expect
    .poll(() => mag.locator("canvas").evaluate((c: HTMLCanvasElement) => c.height), {
      timeout: 10_000,
    })
    .toBeGreaterThan(0);
  expect(await mag.locator(".ht-mag__hint").count()).toBe(0);
  await mag.getByRole("button", { name: "Close" }).click();
  await expect.poll(() => mag.count()).toBe(0);
  await expect.poll(() => magButton.getAttribute("aria-pressed")).toBe("false");
  await page.close();
}, 240_000);
