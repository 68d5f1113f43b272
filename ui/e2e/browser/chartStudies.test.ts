// End to end: the real core relayed to the built pages in Chromium, our service and the testbed's
// Binance USD-M stand-in. On a BTCUSDT chart the indicator catalogue adds an RSI, which opens a
// pane whose legend shows a live value; its settings change the period and the short title; its
// "✕" removes it and its pane; and a study pinned to the quick bar switches from there. Open
// interest comes from the stand-in's history through our service.

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import { relayToPage } from "../relay/coreRelay";
import { SIGNED_IN, endpointTable, endToEnd, startCoreIn } from "../relay/endToEnd";
import { signUp, startService } from "../relay/service";
import { startRecordedTestbed } from "../relay/testbed";
import { seedStorage } from "./harness";

const SYMBOL = "BTCUSDT";
const PANEL = `chart:${SYMBOL}:inst1`;
let serviceOrigin = "";
const e2e = endToEnd("ht-studies-e2e-", async (e) => {
  e.testbed = await startRecordedTestbed(e.endpoints);
  const [child, origin] = await startService(e.scratch, e.endpoints, [e.server.origin]);
  e.service = child;
  e.origins["service.api"] = origin;
  serviceOrigin = origin;
  const withService = join(e.scratch, "core-endpoints.json");
  writeFileSync(withService, JSON.stringify({ ...endpointTable(e), "service.api": origin }));
  e.core = startCoreIn(e, withService);
});

let token = "";

async function openChart() {
  if (token === "") {
    await listSymbol();
    token = await signUp(serviceOrigin, "studies");
  }
  const page = await e2e.browser.context.newPage();
  await relayToPage(page, e2e.core, {
    ...SIGNED_IN,
    get_session: { token, user: { id: 1, nickname: "Ann" } },
  });
  await page.addInitScript({
    content: seedStorage({
      "ht.firstRunTips.seen.v1": "1",
      "ht.dockTree.v2": JSON.stringify({ type: "stack", id: "A", panels: [PANEL], active: PANEL }),
    }),
  });
  await page.goto(`${e2e.server.origin}/index.html`);
  const chart = page.locator(".ht-chart__plot");
  await chart.waitFor({ timeout: 20_000 });
  await expect.poll(() => chart.getAttribute("data-last-bar"), { timeout: 20_000 }).not.toBeNull();
  return page;
}

/** The service's open-interest history of the symbol in dollars, written as the legend writes
 *  millions. The route is public: no token. */
async function serviceOiFigures(): Promise<string[]> {
  const res = await fetch(`${serviceOrigin}/market/oi-history/${SYMBOL}?period=5m&limit=500`);
  if (!res.ok) return [];
  const body = (await res.json()) as { points?: { usd?: unknown }[] };
  return (body.points ?? [])
    .map((p) => p.usd)
    .filter((usd): usd is number => typeof usd === "number" && usd >= 1e6 && usd < 1e9)
    .map((usd) => `${(usd / 1e6).toFixed(2)}M`);
}

async function listSymbol() {
  await e2e.testbed.control({
    op: "add_symbol",
    product: "futures",
    symbol: SYMBOL,
    base: "BTC",
    quote: "USDT",
    tick: "0.1",
    step: "0.001",
  });
  await e2e.testbed.control({ op: "set_mark", product: "futures", symbol: SYMBOL, price: "64000" });
}

it("RSI from the catalogue: a pane with a live value, settings, removal, and the quick bar", async () => {
  const page = await openChart();

  // Added from the catalogue: a pane of its own and a live value in its legend.
  await page.locator('[data-tool="studies"]').click();
  await page.locator('.ht-ind__row[data-type="rsi"] [role="switch"]').click();
  const pane = page.locator(".ht-study-pane");
  await expect.poll(() => pane.count(), { timeout: 10_000 }).toBe(1);
  const row = pane.locator('.ht-study-legend-row[data-study-type="rsi"]');
  const value = row.locator('b[data-v$=":rsi"]');
  await expect.poll(() => value.textContent(), { timeout: 10_000 }).toMatch(/^\d+\.\d{2}$/);
  await expect.poll(() => row.locator(".ht-study-legend__title").textContent()).toBe("14");

  // Its settings: the period changes the short title and the value keeps coming.
  await page.keyboard.press("Escape");
  await row.locator('button[title="Settings"]').click();
  const period = page.locator('.ht-study-settings input[aria-label="Period"]');
  await period.fill("7");
  await period.press("Enter");
  await expect.poll(() => row.locator(".ht-study-legend__title").textContent()).toBe("7");
  await expect.poll(() => value.textContent(), { timeout: 10_000 }).toMatch(/^\d+\.\d{2}$/);
  await page.keyboard.press("Escape");
  await expect.poll(() => page.locator(".ht-study-settings").count()).toBe(0);

  // "✕" removes the study and its pane.
  await row.locator('button[title="Remove"]').click();
  await expect.poll(() => pane.count()).toBe(0);

  // RSI is pinned to the quick bar by default: it switches the study on and off.
  const quick = page.locator('.ht-quickbar [data-type="rsi"]');
  await quick.click();
  await expect.poll(() => pane.count(), { timeout: 10_000 }).toBe(1);
  await expect.poll(() => quick.getAttribute("data-active")).toBe("true");
  await quick.click();
  await expect.poll(() => pane.count()).toBe(0);
  await page.close();
}, 90_000);

it("Open Interest shows the stand-in's history from our service", async () => {
  const page = await openChart();
  await page.locator('[data-tool="studies"]').click();
  await page.locator('.ht-ind__row[data-type="oi"] [role="switch"]').click();
  const pane = page.locator(".ht-study-pane");
  await expect.poll(() => pane.count(), { timeout: 10_000 }).toBe(1);
  // The stand-in's open interest is about $250M: the legend reads it in millions.
  const value = pane.locator('b[data-v$=":oi"]');
  await expect.poll(() => value.textContent(), { timeout: 20_000 }).toMatch(/^\d+\.\d{2}M$/);
  // And it is one of the stand-in's own figures as our service passes them on (a 1m chart reads
  // the 5m history), not a number made up on the way.
  await expect
    .poll(async () => (await serviceOiFigures()).includes((await value.textContent()) ?? ""), {
      timeout: 20_000,
    })
    .toBe(true);
  // The pane's own paint, a frame after the legend's, drops its "no data" notice.
  await expect.poll(() => pane.locator(".ht-study-pane__empty").count()).toBe(0);
  await page.close();
}, 90_000);
