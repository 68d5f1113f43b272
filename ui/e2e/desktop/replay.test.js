// The replay section in the real window (the engine of Qt WebEngine), on the offline demo's
// synthetic market with HT_RECORD_FEED set: the core records ETHUSDT while subscribed, and the
// Feed calibration tab reads that file through the engine's file picker and shows its cards; the
// Trainer loads BTCUSDT's candles, a drag on its chart moves the zone, and in the replay a click
// on the chart pre-sets a stop that the next long takes.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startTerminal, waitFor } from "./terminal.js";

const DEMO = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "scripts", "demo");
const records = mkdtempSync(join(tmpdir(), "ht-replay-rec-"));

let terminal;

before(async () => {
  terminal = await startTerminal({
    launcher: DEMO,
    env: { HT_DEMO_SEED: "5", HT_RECORD_FEED: join(records, "rec") },
  });
});

after(async () => {
  await terminal?.stop();
  rmSync(records, { recursive: true, force: true });
});

const text = (page, selector) => page.$eval(selector, (e) => e.textContent);

async function openReplay(page) {
  await page.waitForSelector('.ht-rail__btn[data-rail-id="replay"]', { timeout: 30000 });
  await page.click('.ht-rail__btn[data-rail-id="replay"]');
  await page.waitForSelector(".ht-replay", { timeout: 10000 });
}

async function clickTab(page, name) {
  // The terminal section stays mounted, hidden, under the others: only what is shown counts.
  const tabs = await page.$$('[role="tab"]');
  for (const tab of tabs) {
    if ((await tab.evaluate((e) => e.textContent)) === name && (await tab.isVisible())) {
      return tab.click();
    }
  }
  throw new Error(`no tab ${name}`);
}

async function clickButton(page, name) {
  const buttons = await page.$$("button");
  for (const b of buttons) {
    if ((await b.evaluate((e) => e.textContent)) === name && (await b.isVisible())) {
      return b.click();
    }
  }
  throw new Error(`no button ${name}`);
}

test("Feed calibration reads the core's recording through the engine's file picker", async () => {
  const { page } = terminal;
  const recording = join(records, "rec.ethusdt.ndjson");
  await page.evaluate(() => window.__htIpc.invoke("subscribe_symbol", { symbol: "ETHUSDT" }));
  await waitFor("a recording with books and trades", 30000, async () => {
    if (!existsSync(recording)) return false;
    const body = readFileSync(recording, "utf8");
    return body.split('"e":"depthUpdate"').length > 30 && body.includes('"e":"trade"');
  });
  await page.evaluate(() => window.__htIpc.invoke("unsubscribe_symbol", { symbol: "ETHUSDT" }));

  await openReplay(page);
  await clickTab(page, "Feed calibration");
  const input = await page.$('input[type="file"]');
  await input.uploadFile(recording);
  await page.waitForSelector('section[aria-label="CALIBRATION"]', { timeout: 20000 });
  assert.equal(await text(page, ".ht-replay__filename"), "rec.ethusdt.ndjson");
  const frames = await page.$eval(
    'section[aria-label="RECORDING"] .ht-replay__value',
    (e) => e.textContent,
  );
  assert.ok(Number(frames) > 0, `frames ${frames}`);
});

test("the Trainer's chart drags its zone and takes a stop from a click", async () => {
  const { page } = terminal;
  await clickTab(page, "Trainer");
  await page.waitForSelector('button[data-symbol="BTCUSDT"]', { timeout: 30000 });
  await page.click('button[data-symbol="BTCUSDT"]');
  await page.waitForSelector('.ht-replay__trainer[data-phase="zone"]', { timeout: 30000 });
  await page.waitForSelector(".ht-replay__chart[data-scale]", { timeout: 10000 });
  const hint = ".ht-replay__controls .ht-replay__hint";
  const before = await text(page, hint);

  const box = await (await page.$(".ht-replay__chart .u-over")).boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * 0.2, y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.5, y, { steps: 5 });
  await page.mouse.up();
  await waitFor("the dragged zone", 5000, async () => (await text(page, hint)) !== before);

  await clickButton(page, "Start ▶");
  await page.waitForSelector('.ht-replay__trainer[data-phase="replay"]', { timeout: 5000 });
  await clickButton(page, "SL");
  const over = await (await page.$(".ht-replay__chart .u-over")).boundingBox();
  await page.mouse.click(over.x + over.width * 0.3, over.y + over.height - 4);
  await clickButton(page, "LONG");
  await waitFor("the long with its stop", 5000, async () =>
    page.$eval('section[aria-label="TRADE"]', (e) => e.textContent.includes("uPnL")),
  );
  // The chart draws the position: its entry, and the clicked stop under it.
  const [entry, sl, tp] = await waitFor("the position's lines", 5000, async () => {
    const m = await page.$eval(".ht-replay__chart", (e) => e.dataset.markers);
    const [entry, sl] = m.split(",");
    return entry !== "" && sl !== "" ? m.split(",") : null;
  });
  assert.ok(Number(sl) < Number(entry), `stop ${sl} under entry ${entry}`);
  assert.equal(tp, "");
});
