// End to end on the offline demo's market with our service's on-chain routes: the testbed runs
// synthetic BTCUSDT and ETHUSDT markets (futures and spot, with their open-interest and top-trader
// statistics), the service reads them, the real core runs the terminal, and the built pages show
// - the on-chain panel of the window's coin (ETHUSDT): its money flow, futures volume per exchange
//   and, switched to spot, the spot-turnover buckets, with the unavailable texts for whales and
//   supply;
// - the market page, opened from the rail: BTCUSDT's open interest and net taker flow as the
//   service answers them, its flow chart, the unavailable texts for whales, supply and unlocks,
//   and the coin's icon, served with the pages (offline as online).

import type { Page } from "playwright-core";
import { beforeAll, expect, it, vi } from "vitest";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { fmtUsd } from "../../src/terminal/onchain/format";
import { seedStorage } from "./harness";
import { relayToPage } from "../relay/coreRelay";
import { endpointTable, endToEnd, startCoreIn } from "../relay/endToEnd";
import { signUp, startService } from "../relay/service";
import { startSyntheticTestbed } from "../relay/testbed";

const WAIT = { timeout: 60_000, interval: 250 };
// The figures are of the last closed hour: when an hour closes between the page's request and
// the test's, the page shows the new one at its next request, up to a minute later.
const FIGURES = { timeout: 75_000, interval: 250 };
vi.setConfig({ testTimeout: 150_000 });
let serviceOrigin = "";
let page: Page;

const e2e = endToEnd("ht-onchain-e2e-", async (e) => {
  e.testbed = await startSyntheticTestbed(
    e.endpoints,
    ["BTCUSDT", "ETHUSDT"],
    11,
    1,
    e.server.origin,
  );
  const [child, origin] = await startService(e.scratch, e.endpoints, [e.server.origin]);
  e.service = child;
  serviceOrigin = origin;
  const table = endpointTable(e);
  e.origins["binance.futures.rest"] = table["binance.futures.rest"]!;
  e.origins["binance.spot.rest"] = table["binance.spot.rest"]!;
  e.origins["service.api"] = origin;
  const withService = join(e.scratch, "core-endpoints.json");
  writeFileSync(withService, JSON.stringify({ ...table, "service.api": origin }));
  e.core = startCoreIn(e, withService);
});

async function serviceJson(path: string): Promise<Record<string, unknown>> {
  const res = await fetch(serviceOrigin + path);
  expect(res.status).toBe(200);
  return (await res.json()) as Record<string, unknown>;
}

const text = (selector: string) => page.locator(selector).first().innerText();

beforeAll(async () => {
  const tree = {
    type: "split",
    id: "root",
    orientation: "row",
    sizes: [0.6, 0.4],
    children: [
      { type: "stack", id: "A", panels: ["ladder"], active: "ladder" },
      { type: "stack", id: "B", panels: ["onchain"], active: "onchain" },
    ],
  };
  // Signed in with an account of the service, whose token the pages send with every request.
  const token = await signUp(serviceOrigin, "onchain");
  page = await e2e.browser.context.newPage();
  await relayToPage(page, e2e.core, {
    lock_status: { enabled: false, unlocked: true },
    get_session: { token, user: { id: 1, login: "onchain" } },
  });
  await page.addInitScript({
    content: seedStorage({
      "ht.dockTree.v2": JSON.stringify(tree),
      "ht.lastSymbol": "ETHUSDT",
      "ht.symbolTabs": JSON.stringify(["ETHUSDT"]),
    }),
  });
  await page.setViewportSize({ width: 1600, height: 1000 });
  await page.goto(`${e2e.server.origin}/index.html`);
}, 60_000);

it("the coin panel shows the window coin's money flow, futures volume and spot turnover, and says whales and supply are unavailable", async () => {
  const panel = ".oc-panel[data-symbol='ETHUSDT']";
  await page.locator(panel).waitFor({ timeout: 30_000 });
  await expect.poll(() => page.locator(`${panel} .oc-veil`).count(), WAIT).toBe(0);

  // The hour's net taker flow and Binance's day of volume, as the service computes them.
  await expect
    .poll(async () => {
      const answer = await serviceJson("/onchain/coinpanel/ETHUSDT");
      const flow = answer.moneyFlow as { h1: { value: number } };
      const binance = (
        answer.exchangeVolumes as { exchanges: { exchange: string; vol24h: { value: number } }[] }
      ).exchanges.find((x) => x.exchange === "Binance")!;
      const shown = await text(panel);
      return (
        shown.includes(fmtUsd(flow.h1.value, true)) && shown.includes(fmtUsd(binance.vol24h.value))
      );
    }, FIGURES)
    .toBe(true);
  const shown = await text(panel);
  expect(shown).toContain("Futures volume");
  expect(shown).toContain("NO WHALE POSITIONS ≥ $100K ON THIS COIN");
  expect(shown).toContain("SUPPLY DATA UNAVAILABLE");
  expect(shown).not.toMatch(/not available/i);

  await page.locator(`${panel} .oc-chip`, { hasText: /^SPOT$/ }).click();
  await expect.poll(() => page.locator(`${panel} .oc-spot__bar`).count(), WAIT).toBeGreaterThan(1);
  const spot = await text(`${panel} .oc-spot`);
  expect(spot).toMatch(/\$\d/);
});

it("the rail opens the market page: BTCUSDT's open interest, taker flow and flow chart, and the unavailable texts for whales, supply and unlocks", async () => {
  // The rail offers the panel for placing: a click in the ladder's half lays it there.
  await page.locator('.ht-rail__btn[data-rail-id="onchain-market"]').click();
  await page.locator(".ht-dock__placing").waitFor({ timeout: 10_000 });
  const ladder = (await page.locator(".ht-ladder-panel").first().boundingBox())!;
  const at = { x: ladder.x + ladder.width / 2, y: ladder.y + ladder.height / 2 };
  await page.mouse.move(at.x, at.y, { steps: 4 });
  await page.mouse.click(at.x, at.y);
  const screen = ".oc-screen";
  await page.locator(screen).waitFor({ timeout: 30_000 });
  await expect.poll(() => page.locator(`${screen} .oc-coin .oc-veil`).count(), WAIT).toBe(0);

  await expect
    .poll(async () => {
      const answer = await serviceJson("/onchain/coin/BTCUSDT?period=1h&limit=48");
      const last = (answer.series as { last: { oiUsd: number; netflowUsd: number } }).last;
      const figures = await page.locator(`${screen} .oc-figures`).innerText();
      return (
        figures.includes(fmtUsd(last.oiUsd)) && figures.includes(fmtUsd(last.netflowUsd, true))
      );
    }, FIGURES)
    .toBe(true);
  expect(await page.locator(`${screen} .oc-flow__bar`).count()).toBeGreaterThan(1);
  expect(await page.locator(`${screen} .oc-gauge`).count()).toBe(1);

  const shown = await text(screen);
  expect(shown).toContain("NO WHALE POSITIONS ≥ $100K ON THIS COIN");
  expect(shown).toContain("SUPPLY DATA UNAVAILABLE");
  expect(shown).toContain(
    "UNLOCK FEED TEMPORARILY UNAVAILABLE — free sources unreachable, retrying every 10 min.",
  );
  expect(shown).not.toMatch(/not available/i);
  // The coin's icon comes with the pages: it loads with no outside network.
  const icon = page.locator(`${screen} .oc-coin__title img.oc-icon`);
  await expect
    .poll(() => icon.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth), WAIT)
    .toBeGreaterThan(0);
  expect(new URL((await icon.getAttribute("src"))!, page.url()).origin).toBe(e2e.server.origin);
});
