// End to end on the offline demo's market: the testbed runs a synthetic BTCUSDT, the real core
// streams it to the built pages in Chromium, with our service beside them (it has no level
// route, so the page scans the levels itself), where a chart and a ladder of the coin sit side by
// side. Switched on from the indicator catalogue,
// - the volume profile draws its POC tag from the session's 7-day profile (the service's
//   seed from the stand-in's bars plus the live prints), on a 4-hour chart that spans that week;
// - the global levels, scanned from the stand-in's candles of six timeframes, are shared with
//   the ladder, which tags the rows they fall in ("H4·H1 R×3"), and switching them off clears
//   those tags;
// - the FRVP profiles a zone of the visible bars, and its right edge, found by the resize cursor
//   it shows, drags to a new place that is stored for the symbol and interval;
// - BSU/BPU marks a level of the closed bars ("BSU" over its turn bar).
// The canvases are read through a spy on the 2-D context's fillText that keeps only the tag texts.

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import { relayToPage } from "../relay/coreRelay";
import { SIGNED_IN, endpointTable, endToEnd, startCoreIn } from "../relay/endToEnd";
import { signUp, startService } from "../relay/service";
import { startSyntheticTestbed } from "../relay/testbed";
import { seedStorage } from "./harness";

const SYMBOL = "BTCUSDT";
const CHART = `chart:${SYMBOL}:inst1`;
const LADDER = `ladder:${SYMBOL}:inst1`;
const WAIT = { timeout: 45_000, interval: 250 };

let serviceOrigin = "";
const e2e = endToEnd("ht-profiles-e2e-", async (e) => {
  e.testbed = await startSyntheticTestbed(e.endpoints, [SYMBOL], 7, 4, e.server.origin);
  const [child, origin] = await startService(e.scratch, e.endpoints, [e.server.origin]);
  e.service = child;
  e.origins["service.api"] = origin;
  serviceOrigin = origin;
  const withService = join(e.scratch, "core-endpoints.json");
  writeFileSync(withService, JSON.stringify({ ...endpointTable(e), "service.api": origin }));
  e.core = startCoreIn(e, withService);
});

/** Keeps the tag texts painted since the last read: the volume-node tags and the ladder's level
 *  tags. */
const TAG_SPY = `(() => {
  const seen = new Set();
  const node = /^(POC|HVN) |^BSU$/;
  const level = /^(W1|D1|H4|H1|M15|M5)(·(W1|D1|H4|H1|M15|M5))* [RS]×\\d+$/;
  const fill = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
    const t = String(text);
    if (node.test(t) || level.test(t)) seen.add((this.canvas.className || "") + "|" + t);
    return fill.call(this, text, ...rest);
  };
  window.__tags = () => { const out = [...seen]; seen.clear(); return out; };
})();`;

let token = "";

/** A signed-in page with the tag spy and the dock layout `tree`; not loaded. */
async function openPage(tree: unknown, stored: Record<string, string> = {}) {
  if (token === "") token = await signUp(serviceOrigin, "profiles");
  const page = await e2e.browser.context.newPage();
  await relayToPage(page, e2e.core, {
    ...SIGNED_IN,
    get_session: { token, user: { id: 1, nickname: "Ann" } },
  });
  await page.addInitScript({ content: TAG_SPY });
  await page.addInitScript({
    content: seedStorage({
      "ht.firstRunTips.seen.v1": "1",
      "ht.dockTree.v2": JSON.stringify(tree),
      ...stored,
    }),
  });
  return page;
}

it("the volume profile shows its POC tag; global levels reach the ladder's rows", async () => {
  const tree = {
    type: "split",
    id: "root",
    orientation: "row",
    sizes: [0.65, 0.35],
    children: [
      { type: "stack", id: "A", panels: [CHART], active: CHART },
      { type: "stack", id: "B", panels: [LADDER], active: LADDER },
    ],
  };
  const page = await openPage(tree, {
    // Wide rows, so levels of the higher timeframes fall inside the ladder's view.
    "ht.ladder.stepBySymbol": `{"${SYMBOL}":100}`,
  });
  await page.goto(`${e2e.server.origin}/index.html`);
  const chart = page.locator(".ht-chart__plot");
  await chart.waitFor({ timeout: 20_000 });
  await expect.poll(() => chart.getAttribute("data-last-bar"), WAIT).not.toBeNull();
  await page.locator(".ht-ladder__fg").waitFor({ timeout: 20_000 });
  // A 4-hour chart spans the week the profile covers, so every node lies in its price range.
  await page.locator('[data-tool="tf-4h"]').click();
  await expect.poll(() => page.locator(".ht-chart").getAttribute("data-interval")).toBe("4h");
  await expect.poll(() => chart.getAttribute("data-last-bar"), WAIT).not.toBeNull();
  const tags = () =>
    page.evaluate(() => (window as unknown as { __tags: () => string[] }).__tags());

  await page.locator('[data-tool="studies"]').click();
  await page.locator('.ht-ind__row[data-type="volumeNodes"] [role="switch"]').click();
  await page.locator('.ht-ind__row[data-type="globalLevels"] [role="switch"]').click();
  await page.keyboard.press("Escape");

  const seen = new Set<string>();
  const has = (re: RegExp) => [...seen].some((t) => re.test(t));
  const collect = async () => {
    for (const t of await tags()) seen.add(t);
    return seen;
  };
  // The chart's tags: the POC node with its price and dollar volume. (The demo market's week is
  // one high-volume zone, so further "HVN" nodes are left to the painter's unit test.)
  await expect
    .poll(async () => (await collect(), has(/^[^|]*\|POC [\d,.]+ [\d.]+[kM]?$/)), WAIT)
    .toBe(true);
  // The ladder's rows carry the shared levels.
  const onLadder = /ht-ladder__fg[^|]*\|/;
  await expect
    .poll(async () => (await collect(), has(onLadder) && has(/[RS]×\d+$/)), WAIT)
    .toBe(true);

  // Switched off, the chart shares an empty list: the ladder stops tagging rows.
  await page.locator('[data-tool="studies"]').click();
  await page.locator('.ht-ind__row[data-type="globalLevels"] [role="switch"]').click();
  await page.keyboard.press("Escape");
  await tags();
  await expect
    .poll(async () => (await tags()).filter((t) => onLadder.test(t)).length, WAIT)
    .toBe(0);
  await page.close();
}, 120_000);

it("the FRVP profiles a zone of the visible bars whose right edge drags and is kept", async () => {
  const page = await openPage({ type: "stack", id: "A", panels: [CHART], active: CHART });
  await page.goto(`${e2e.server.origin}/index.html`);
  const chart = page.locator(".ht-chart__plot");
  await chart.waitFor({ timeout: 20_000 });
  await expect.poll(() => chart.getAttribute("data-last-bar"), WAIT).not.toBeNull();
  const interval = await page.locator(".ht-chart").getAttribute("data-interval");

  await page.locator('[data-tool="studies"]').click();
  await page.locator('.ht-ind__row[data-type="frvp"] [role="switch"]').click();
  await page.keyboard.press("Escape");
  const layer = page.locator("canvas.ht-frvp");
  await expect.poll(() => layer.getAttribute("data-poc"), WAIT).toMatch(/^\d+(\.\d+)?$/);
  const zoneOf = async () => (await layer.getAttribute("data-zone"))!.split(",").map(Number);
  const [from, to] = await zoneOf();
  expect(to! - from!).toBeGreaterThan(0);

  // The right edge: the pointer near it turns the plot's cursor into a resize arrow.
  const over = page.locator(".ht-chart__plot .u-over");
  const box = (await over.boundingBox())!;
  const y = box.y + box.height * 0.4;
  let edge: number | null = null;
  for (let x = box.x + box.width - 2; x > box.x + box.width / 2 && edge === null; x -= 8) {
    await page.mouse.move(x, y);
    const cursor = await over.evaluate((el) => (el as HTMLElement).style.cursor);
    if (cursor === "ew-resize") edge = x;
  }
  expect(edge).not.toBeNull();
  await page.mouse.down();
  await page.mouse.move(edge! - 120, y, { steps: 6 });
  await page.mouse.up();
  await expect.poll(async () => (await zoneOf())[1]!, WAIT).toBeLessThan(to!);
  const [, moved] = await zoneOf();
  const stored = await page.evaluate(
    (key) => localStorage.getItem(key),
    `frvp_zone_${SYMBOL}_${interval}`,
  );
  expect(JSON.parse(stored!)).toEqual({ fromTs: from, toTs: moved });
  await page.close();
}, 120_000);

it("BSU/BPU marks the demo market's confirmed or pending levels", async () => {
  const page = await openPage({ type: "stack", id: "A", panels: [CHART], active: CHART });
  await page.goto(`${e2e.server.origin}/index.html`);
  const chart = page.locator(".ht-chart__plot");
  await chart.waitFor({ timeout: 20_000 });
  await expect.poll(() => chart.getAttribute("data-last-bar"), WAIT).not.toBeNull();
  await page.locator('[data-tool="studies"]').click();
  await page.locator('.ht-ind__row[data-type="bsuBpu"] [role="switch"]').click();
  await page.keyboard.press("Escape");
  const tags = () =>
    page.evaluate(() => (window as unknown as { __tags: () => string[] }).__tags());
  await expect.poll(async () => (await tags()).includes("|BSU"), WAIT).toBe(true);
  await page.close();
}, 120_000);
