// End to end on the demo market: the testbed's synthetic BTCUSDT (with 90 days of seeded
// history), our service and the real core relayed to the built pages in Chromium. What the chart
// draws is read from the texts its canvas is asked to write. Switched on from the indicator
// catalogue, the gravity map draws the previous day's high and low as magnets and the true-ATR
// HUD shows the daily ATR; the order ticket's "ATR" chip puts the stop the HUD's stop distance
// below the entry. Order blocks and springs mark the bars, and switched off they are gone.

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import { relayToPage } from "../relay/coreRelay";
import { SIGNED_IN, endpointTable, endToEnd, startCoreIn } from "../relay/endToEnd";
import { signUp, startService } from "../relay/service";
import { startSyntheticTestbed } from "../relay/testbed";
import { seedStorage } from "./harness";

const SYMBOL = "BTCUSDT";
const PANEL = `chart:${SYMBOL}:inst1`;
const WAIT = { timeout: 30_000, interval: 250 };

/** Keeps every text the page writes on a canvas. */
const CANVAS_TEXT_TAP = `(() => {
  const seen = new Set();
  const fill = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
    seen.add(String(text));
    return fill.call(this, text, ...rest);
  };
  window.__canvasTexts = () => [...seen];
  window.__canvasTextsClear = () => seen.clear();
})();`;

let serviceOrigin = "";
const e2e = endToEnd("ht-zones-e2e-", async (e) => {
  e.testbed = await startSyntheticTestbed(e.endpoints, [SYMBOL], 11, 4, e.server.origin);
  const table = endpointTable(e);
  e.origins["binance.futures.rest"] = table["binance.futures.rest"]!;
  e.origins["binance.spot.rest"] = table["binance.spot.rest"]!;
  // The daily candles of the magnets and the true ATR come through the service, as in the demo.
  const [child, origin] = await startService(e.scratch, e.endpoints, [e.server.origin]);
  e.service = child;
  serviceOrigin = origin;
  e.origins["service.api"] = origin;
  const withService = join(e.scratch, "core-endpoints.json");
  writeFileSync(withService, JSON.stringify({ ...table, "service.api": origin }));
  e.core = startCoreIn(e, withService);
});

const number = (text: string | null): number => Number((text ?? "").replace(/[^\d.]/g, ""));

let token = "";

/** The BTCUSDT chart signed in to our service, drawn, with the canvas text tap. */
async function openChart() {
  if (token === "") token = await signUp(serviceOrigin, "zones");
  const page = await e2e.browser.context.newPage();
  await relayToPage(page, e2e.core, {
    ...SIGNED_IN,
    get_session: { token, user: { id: 1, nickname: "Ann" } },
  });
  await page.addInitScript({ content: CANVAS_TEXT_TAP });
  await page.addInitScript({
    content: seedStorage({
      "ht.firstRunTips.seen.v1": "1",
      "ht.dockTree.v2": JSON.stringify({ type: "stack", id: "A", panels: [PANEL], active: PANEL }),
    }),
  });
  await page.goto(`${e2e.server.origin}/index.html`);
  const chart = page.locator(".ht-chart__plot");
  await chart.waitFor({ timeout: 20_000 });
  await expect.poll(() => chart.getAttribute("data-last-bar"), WAIT).not.toBeNull();
  const texts = () =>
    page.evaluate(() => (window as unknown as { __canvasTexts: () => string[] }).__canvasTexts());
  const clear = () =>
    page.evaluate(() =>
      (window as unknown as { __canvasTextsClear: () => void }).__canvasTextsClear(),
    );
  const toggle = async (...types: string[]) => {
    await page.locator('[data-tool="studies"]').click();
    for (const t of types) {
      await page.locator(`.ht-ind__row[data-type="${t}"] [role="switch"]`).click();
    }
    await page.keyboard.press("Escape");
  };
  return { page, texts, clear, toggle };
}

it("the gravity map's magnets, the true-ATR HUD and the ticket's ATR stop on the demo market", async () => {
  const { page, texts, toggle } = await openChart();
  expect(await texts()).not.toContain("⌁ PDH");

  // Both come from the catalogue.
  await toggle("gravity", "trueAtrHud");

  await expect.poll(texts, WAIT).toEqual(expect.arrayContaining(["⌁ PDH", "⌁ PDL"]));

  const hud = page.getByTestId("true-atr-hud");
  await expect.poll(() => hud.textContent(), WAIT).toMatch(/^TRUE ATR · /);
  const row = (label: string) =>
    hud.locator(".ht-atrhud__row", { hasText: label }).locator("span").nth(1).textContent();
  const atr = number(await row("ATR (D1)"));
  expect(atr).toBeGreaterThan(0);
  const hudStop = number(((await row("Max SL")) ?? "").split("·")[0]!);
  expect(hudStop).toBeCloseTo(atr * 0.2, 0);

  await page.getByRole("button", { name: "New LONG — position ticket on the chart" }).click();
  const ticket = page.locator(".ht-ticket");
  await ticket.waitFor();
  const fields = ticket.locator(".ht-ticket__row input");
  await expect.poll(async () => Number(await fields.first().inputValue()), WAIT).toBeGreaterThan(0);
  const entry = Number(await fields.first().inputValue());
  const chip = ticket.getByRole("button", { name: "ATR", exact: true });
  await expect.poll(() => chip.getAttribute("title"), WAIT).toMatch(/^ATR stop: −/);
  const distance = number((await chip.getAttribute("title"))!.split("−")[1]!);
  expect(Math.abs(distance - hudStop)).toBeLessThanOrEqual(0.1);
  await chip.click();
  await expect
    .poll(async () => Number(await fields.nth(1).inputValue()), WAIT)
    .toBeCloseTo(entry - distance, 1);
  await page.close();
}, 120_000);

it("order blocks and springs mark the demo market's bars, and switching them off takes the marks away", async () => {
  const { page, texts, clear, toggle } = await openChart();
  await toggle("orderBlocks", "springUtad");
  await expect
    .poll(async () => {
      const seen = await texts();
      return seen.includes("SPRING") && (seen.includes("OB+") || seen.includes("OB-"));
    }, WAIT)
    .toBe(true);

  await toggle("orderBlocks", "springUtad");
  await clear();
  // The next repaints write the axis labels again, and no zone mark.
  await expect.poll(async () => (await texts()).length, WAIT).toBeGreaterThan(5);
  const after = await texts();
  expect(after.filter((t) => ["SPRING", "OB+", "OB-"].includes(t))).toEqual([]);
  await page.close();
}, 120_000);
