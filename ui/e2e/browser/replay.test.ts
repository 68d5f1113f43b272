// End to end on the replay section: the testbed runs a synthetic BTCUSDT, our service serves the
// candles, and the real core (halvern-core) runs with HT_RECORD_FEED set.
// - Subscribed for a few seconds, the core writes the coin's recording; the Feed calibration tab
//   loads it and shows its frame counts and a calibration, and a text file without frames shows
//   the error text.
// - The Trainer loads 5m candles through the core's cached candle command, which asks our
//   service (and the service the stand-in); a dragged zone, SL and TP set by chart clicks and a long stepped bar by bar
//   until its stop trades leave the "sl" trade with its R in the LOG and its figures in SESSION.

import { copyFileSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { expect, it } from "vitest";
import { ndjsonToFrames } from "../../src/terminal/replay/frames";
import { startCore } from "../relay/coreRelay";
import { endpointTable, endToEnd, openRelayed } from "../relay/endToEnd";
import { startService } from "../relay/service";
import { CORE_EXE, startSyntheticTestbed } from "../relay/testbed";

const SYMBOL = "BTCUSDT";
const WAIT = { timeout: 30_000, interval: 250 };

const e2e = endToEnd("ht-replay-e2e-", async (e) => {
  e.testbed = await startSyntheticTestbed(e.endpoints, [SYMBOL], 11, 4, e.server.origin);
  const table = endpointTable(e);
  // The trainer's coin list comes from the stand-in's exchange info, as from the venue's.
  e.origins["binance.futures.rest"] = table["binance.futures.rest"]!;
  const [service, origin] = await startService(e.scratch, e.endpoints);
  e.service = service;
  const withService = join(e.scratch, "core-endpoints.json");
  writeFileSync(withService, JSON.stringify({ ...table, "service.api": origin }));
  e.core = startCore(CORE_EXE, {
    ...process.env,
    HT_ENDPOINTS: withService,
    XDG_DATA_HOME: e.scratch,
    HT_RECORD_FEED: join(e.scratch, "rec"),
  });
});

async function openReplay(): Promise<Page> {
  const page = await openRelayed(e2e, {});
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator('.ht-rail__btn[data-rail-id="replay"]').click();
  await page.locator(".ht-replay").waitFor({ timeout: 20_000 });
  return page;
}

/** A card's rows, label → value. */
async function rows(card: Locator): Promise<Record<string, string>> {
  const out: Record<string, string> = {};
  for (const row of await card.locator(".ht-replay__row").all()) {
    const label = await row.locator(".ht-replay__label").textContent();
    out[label ?? ""] = (await row.locator(".ht-replay__value").textContent()) ?? "";
  }
  return out;
}

it("records the synthetic market with HT_RECORD_FEED and calibrates from the recording", async () => {
  const recording = join(e2e.scratch, "rec.btcusdt.ndjson");
  const lines = (kind: string) =>
    existsSync(recording)
      ? readFileSync(recording, "utf8")
          .split("\n")
          .filter((l) => l.includes(`"e":"${kind}"`)).length
      : 0;
  expect(await e2e.core.invoke("subscribe_symbol", { symbol: SYMBOL })).toEqual({ ok: null });
  await expect
    .poll(() => lines("depthUpdate") >= 40 && lines("trade") + lines("aggTrade") >= 5, WAIT)
    .toBe(true);
  expect(await e2e.core.invoke("unsubscribe_symbol", { symbol: SYMBOL })).toEqual({ ok: null });
  // A copy, so that what the page reads is what the expected counts are worked out from.
  const picked = join(e2e.scratch, "picked.btcusdt.ndjson");
  copyFileSync(recording, picked);
  const frames = ndjsonToFrames(readFileSync(picked, "utf8"));
  const books = frames.filter((f) => f.book).length;
  expect(books).toBeGreaterThan(0);

  const page = await openReplay();
  await page.getByRole("tab", { name: "Feed calibration" }).click();
  expect(await page.locator(".ht-replay__filename").textContent()).toBe("no file chosen");
  await page.locator('input[type="file"]').setInputFiles(picked);
  const recorded = page.locator('section[aria-label="RECORDING"]');
  await recorded.waitFor({ timeout: 20_000 });
  const got = await rows(recorded);
  expect(got.frames).toBe(String(frames.length));
  expect(got["book / trade"]).toBe(`${books} / ${frames.length - books}`);
  expect(await page.locator(".ht-replay__filename").textContent()).toBe("picked.btcusdt.ndjson");
  const calibration = await rows(page.locator('section[aria-label="CALIBRATION"]'));
  expect(Number(calibration.multiplier)).toBeGreaterThanOrEqual(1);
  expect(calibration.confidence).toMatch(/^\d+%$/);

  const notes = join(e2e.scratch, "notes.txt");
  writeFileSync(notes, 'a note\n{"e":"kline"}\n');
  await page.locator('input[type="file"]').setInputFiles(notes);
  await expect
    .poll(() => page.locator(".ht-replay__error").textContent(), WAIT)
    .toBe("no depth/trade frames found — is this a HT_RECORD_FEED file?");
  expect(await recorded.count()).toBe(0);

  // The picked file's result is laid out again; switching tabs unmounts the other, so it is lost.
  await page.locator('input[type="file"]').setInputFiles(picked);
  await recorded.waitFor({ timeout: 20_000 });
  await page.getByRole("tab", { name: "Trainer" }).click();
  await page.locator(".ht-replay__pick").waitFor();
  await page.getByRole("tab", { name: "Feed calibration" }).click();
  expect(await page.locator(".ht-replay__filename").textContent()).toBe("no file chosen");
  expect(await recorded.count()).toBe(0);
  await page.close();
}, 90_000);

/** The plot's scales and box: x and y of a bar time or a price. */
async function plot(page: Page) {
  const chart = page.locator(".ht-replay__chart");
  const over = chart.locator(".u-over");
  const box = (await over.boundingBox())!;
  const [xMin, xMax, yMin, yMax] = ((await chart.getAttribute("data-scale")) ?? "")
    .split(",")
    .map(Number) as [number, number, number, number];
  return {
    box,
    yOf: (price: number) => box.y + ((yMax - price) / (yMax - yMin)) * box.height,
    xAt: (share: number) => box.x + share * box.width,
    xMin,
    xMax,
  };
}

it("trains on the service's candles: a long with chart-set stops is stopped out and logged", async () => {
  const page = await openReplay();
  expect(await page.locator(".ht-replay__search").inputValue()).toBe("BTC");
  await page.locator(`button[data-symbol="${SYMBOL}"]`).click();
  const trainer = page.locator(".ht-replay__trainer");
  await expect.poll(() => trainer.getAttribute("data-phase"), WAIT).toBe("zone");
  const hint = page.locator(".ht-replay__controls .ht-replay__hint");
  // 1000 bars: the zone opens at bar 550 and ends at bar 999.
  expect(await hint.textContent()).toBe("drag the chart to set the zone (449 bars)");

  // A drag over the plot from 70 % to 90 % of its width marks about 200 bars.
  await expect.poll(async () => (await plot(page)).xMax > 0, WAIT).toBe(true);
  const p = await plot(page);
  const y = p.box.y + p.box.height / 2;
  await page.mouse.move(p.xAt(0.7), y);
  await page.mouse.down();
  await page.mouse.move(p.xAt(0.8), y, { steps: 4 });
  await page.mouse.move(p.xAt(0.9), y, { steps: 4 });
  await page.mouse.up();
  const bars = Number(/\((\d+) bars\)/.exec((await hint.textContent()) ?? "")?.[1]);
  expect(bars).toBeGreaterThan(180);
  expect(bars).toBeLessThan(220);

  await page.getByRole("button", { name: "Start ▶" }).click();
  await expect.poll(() => trainer.getAttribute("data-phase")).toBe("replay");
  expect(await page.getByTestId("bar-counter").textContent()).toBe(`bar 1 / ${bars + 1}`);

  // SL a few pixels under the revealed bar's close, TP at the top of the plot; then a long.
  const trade = page.locator('section[aria-label="TRADE"]');
  const close = Number(/@ ([\d.]+)/.exec((await trade.locator("h3").textContent()) ?? "")?.[1]);
  const q = await plot(page);
  await trade.getByRole("button", { name: "SL", exact: true }).click();
  expect(await trade.textContent()).toContain("click the chart to pre-set SL");
  await page.mouse.click(q.xAt(0.5), q.yOf(close) + 4);
  await trade.getByRole("button", { name: "TP", exact: true }).click();
  await page.mouse.click(q.xAt(0.5), q.box.y + 3);
  expect(await trade.textContent()).toContain("entry fills at the current bar close");
  await trade.getByRole("button", { name: "LONG" }).click();
  expect(await trade.textContent()).toContain("SL/TP → click the chart");
  // The chart draws the long at the close, its stop under it and its target above.
  const [entry, sl, tp] = (
    (await page.locator(".ht-replay__chart").getAttribute("data-markers")) ?? ""
  )
    .split(",")
    .map(Number) as [number, number, number];
  expect(entry).toBeCloseTo(close, 2);
  expect(sl).toBeLessThan(entry);
  expect(tp).toBeGreaterThan(entry);

  const log = page.locator('section[aria-label="LOG"]');
  expect(await log.textContent()).toContain("no trades yet");
  const step = page.getByRole("button", { name: "bar ▶" });
  for (let i = 0; i < bars && (await log.locator("li").count()) === 0; i++) await step.click();
  expect(await log.locator("li").count()).toBe(1);
  expect(await log.locator(".ht-replay__label").textContent()).toBe("long · sl");
  expect(await log.locator(".ht-replay__value").textContent()).toMatch(
    /^\u2212[\d.]+% \(\u22121\.0R\)$/,
  );
  const session = await rows(page.locator('section[aria-label="SESSION"]'));
  expect(session).toMatchObject({
    trades: "1",
    "win rate": "0%",
    "total R": "-1.00",
    "avg R": "-1.00",
  });
  expect(Number(session["total %"])).toBeLessThan(0);
  await page.close();
}, 120_000);
