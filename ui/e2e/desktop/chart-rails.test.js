// The chart's rails in the real program, where the engine lays out the floating strips, the
// prompt and the walls' drawing. The offline demo (scripts/demo) serves a synthetic BTCUSDT whose
// market parks and pulls walls on its own, which our service's scanner reports. The rails show on
// the chart until another panel is pressed, then hide without moving the plot and come back with a
// press on the chart; "Custom…" asks for the minutes per bar and the chart frames its forming
// 7-minute bar; the radar's walls of the coin are drawn as lines over the plot.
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
const POSITIONS = '[data-panel-id="positions"]';

let terminal;

before(async () => {
  terminal = await startTerminal({ launcher: DEMO, env: { HT_DEMO_SEED: "41" } });
  const { page } = terminal;
  await openLaidOut(page, SYMBOL, {
    type: "split",
    id: "root",
    orientation: "row",
    sizes: [0.7, 0.3],
    children: [stack("mc", "chart"), stack("mp", "positions")],
  });
  await page.waitForSelector(`${PLOT}[data-last-bar]`, { timeout: 60000 });
});
after(async () => {
  await terminal?.browser.disconnect().catch(() => {});
  await terminal?.stop();
});

/** Whether both rails of the chart are shown, and the plot's box. */
const railsAndPlot = (page) =>
  page.evaluate(
    (chart, plot) => {
      const shown = [".ht-chart__rail", ".ht-chart__intervals"].map((sel) => {
        const el = document.querySelector(`${chart} ${sel}`);
        return el !== null && getComputedStyle(el).visibility === "visible";
      });
      const r = document.querySelector(plot).getBoundingClientRect();
      return { shown, plot: [r.x, r.y, r.width, r.height].map(Math.round) };
    },
    CHART,
    `${CHART} .u-over`,
  );

test("the rails show until another panel is pressed, hide in place, and come back with a press on the chart", async () => {
  const { page } = terminal;
  const start = await railsAndPlot(page);
  assert.deepEqual(start.shown, [true, true]);
  await page.click(POSITIONS);
  const hidden = await waitFor("the rails hidden", 10000, async () => {
    const now = await railsAndPlot(page);
    return now.shown.every((s) => !s) ? now : null;
  });
  assert.deepEqual(hidden.plot, start.plot);
  await page.click(`${CHART} .u-over`);
  await waitFor("the rails shown again", 10000, async () =>
    (await railsAndPlot(page)).shown.every((s) => s),
  );
});

test('"Custom…" asks for the minutes per bar, and the chart frames its forming 7-minute bar', async () => {
  const { page } = terminal;
  await page.click(`${CHART} [data-tool="tf-custom"]`);
  const input = '[role="dialog"] input';
  await page.waitForSelector(input, { timeout: 10000 });
  await page.click(input, { clickCount: 3 });
  await page.type(input, "7");
  await page.keyboard.press("Enter");
  await waitFor("the custom interval", 10000, () =>
    page.$eval(`${CHART} .ht-chart`, (e) => e.getAttribute("data-interval") === "custom:7"),
  );
  assert.equal(await page.$eval(`${CHART} [data-tool="tf-custom"]`, (e) => e.textContent), "×7");
  // Zoomed in about the plot's right edge until a bar is wide enough to frame.
  const box = await page.$eval(`${CHART} .u-over`, (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  await page.mouse.move(box.x + box.width - 4, box.y + box.height / 2);
  const label = await waitFor("the forming frame", 30000, async () => {
    const found = await page.$eval(
      CHART,
      (e) => e.querySelector(".ht-chart__forming")?.getAttribute("data-label") ?? null,
    );
    if (found === null) await page.mouse.wheel({ deltaY: -400 });
    return found;
  });
  assert.equal(label, "×7 forming");
});

test("the walls the market parks are drawn over the plot", async () => {
  const { page } = terminal;
  const drawn = await waitFor("a wall drawn", 120000, () =>
    page.$eval(CHART, (chart) => {
      const line = chart.querySelector(".ht-chart__walls g[data-wall] line");
      if (line === null) return null;
      const r = line.getBoundingClientRect();
      return r.width > 0 ? Math.round(r.width) : null;
    }),
  );
  assert.ok(drawn > 0);
});
