// Studies on the chart in the real program, where the engine lays out the catalogue, the legends
// and the panes and rasterises the studies' canvases. The offline demo (scripts/demo) serves a
// synthetic BTCUSDT from the Binance stand-in. From the "ƒx Indicators" catalogue a moving
// average goes on the price pane and an RSI into a pane of its own: both legends show live
// values, the pane takes its default height under the price pane, and its canvas is painted.
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { openLaidOut, stack, startTerminal, waitFor } from "./terminal.js";

const here = dirname(fileURLToPath(import.meta.url));
const DEMO = join(here, "..", "..", "..", "scripts", "demo");

const SYMBOL = "BTCUSDT";
const CHART = '[data-panel-id="chart"]';
const PLOT = `${CHART} .ht-chart__plot`;

let terminal;

before(async () => {
  terminal = await startTerminal({ launcher: DEMO, env: { HT_DEMO_SEED: "33" } });
  const { page } = terminal;
  await openLaidOut(page, SYMBOL, stack("mc", "chart"));
  await page.waitForSelector(`${PLOT}[data-last-bar]`, { timeout: 60000 });
});
after(async () => {
  await terminal?.browser.disconnect().catch(() => {});
  await terminal?.stop();
});

/** The text of the first element matching `selector`, or null. */
const textOf = (page, selector) =>
  page.evaluate((sel) => document.querySelector(sel)?.textContent ?? null, selector);

/** Samples of a canvas whose pixel is not transparent. */
const litSamples = (page, selector) =>
  page.evaluate((sel) => {
    const canvas = document.querySelector(sel);
    if (!canvas || canvas.width === 0 || canvas.height === 0) return 0;
    const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    let lit = 0;
    for (let i = 3; i < data.length; i += 4 * 8) if (data[i] !== 0) lit++;
    return lit;
  }, selector);

test("a moving average and an RSI switched on from the catalogue show their legends and the RSI's pane", async () => {
  const { page } = terminal;
  await page.click(`${CHART} [data-tool="studies"]`);
  for (const type of ["ma", "rsi"]) {
    const toggle = `.ht-ind__row[data-type="${type}"] [role="switch"]`;
    await page.waitForSelector(toggle, { timeout: 10000 });
    await page.click(toggle);
    await waitFor(`${type} switched on`, 10000, () =>
      page.$eval(`.ht-ind__row[data-type="${type}"]`, (e) => e.dataset.on === "true"),
    );
  }
  await page.keyboard.press("Escape");

  // The moving average's legend on the price pane: its short title and a price.
  const ma = `${CHART} .ht-study-legend-row[data-study-type="ma"]`;
  await page.waitForSelector(ma, { timeout: 10000 });
  assert.equal(await textOf(page, `${ma} .ht-study-legend__title`), "EMA 20");
  const maValue = await waitFor("the moving average's value", 15000, async () => {
    const v = await textOf(page, `${ma} b[data-v$=":ma"]`);
    return v !== null && /\d/.test(v) ? v : null;
  });
  assert.match(maValue, /^[\d,]+(\.\d+)?$/);

  // The RSI's pane under the price pane, with its own legend and a value in 0..100.
  const pane = `${CHART} .ht-study-pane`;
  await waitFor("one study pane", 10000, () =>
    page.evaluate((sel) => document.querySelectorAll(sel).length === 1, pane),
  );
  const rsi = `${pane} .ht-study-legend-row[data-study-type="rsi"]`;
  await page.waitForSelector(rsi, { timeout: 10000 });
  const rsiValue = await waitFor("the RSI's value", 15000, async () => {
    const v = await textOf(page, `${rsi} b[data-v$=":rsi"]`);
    return v !== null && /^\d+\.\d{2}$/.test(v) ? Number(v) : null;
  });
  assert.ok(rsiValue >= 0 && rsiValue <= 100, `RSI ${rsiValue}`);

  const boxes = await page.evaluate(
    (sel) => {
      const box = (s) => document.querySelector(s).getBoundingClientRect();
      const p = box(`${sel.pane} .ht-study-pane__canvas`);
      const plot = box(sel.plot);
      return { paneTop: p.top, paneHeight: p.height, plotBottom: plot.bottom };
    },
    { pane, plot: PLOT },
  );
  assert.equal(boxes.paneHeight, 88, "the pane takes its default height");
  assert.ok(boxes.paneTop >= boxes.plotBottom - 1, "the pane lies under the price pane");
  const lit = await waitFor("the RSI painted in its pane", 15000, () =>
    litSamples(page, `${pane} .ht-study-pane__canvas`),
  );
  assert.ok(lit > 50, `the pane's canvas shows the RSI (${lit} samples lit)`);
  assert.equal(await page.$(`${pane} .ht-study-pane__empty`), null);
});
