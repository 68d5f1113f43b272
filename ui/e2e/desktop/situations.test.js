// A shared idea's chart in the real program, with the real pointer (xdotool), where the engine
// decides which element a press reaches: on the offline demo (scripts/demo, our service and a
// synthetic BTCUSDT) a level drawn with the pointer on the publish dialog's chart is picked up
// there, an alert beside it stays in the terminal, the published idea's read-only chart shows the
// level and lets no press pick it up, and after the jump the base chart's banner takes the
// pointer: its TRADE asks before anything is placed.
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import {
  LADDER_AND_CHART,
  openLaidOut,
  placeMainWindow,
  startTerminal,
  waitFor,
  boxOf,
  desktopPoint,
  xdotool,
} from "./terminal.js";

const here = dirname(fileURLToPath(import.meta.url));
const DEMO = join(here, "..", "..", "..", "scripts", "demo");

const SYMBOL = "BTCUSDT";
const PLOT = '[data-panel-id="chart"] .ht-chart__plot';

let terminal;

before(async () => {
  terminal = await startTerminal({ launcher: DEMO, env: { HT_DEMO_SEED: "29" } });
  const { page } = terminal;
  await openLaidOut(page, SYMBOL, LADDER_AND_CHART);
  await placeMainWindow(page);
});
after(async () => {
  await terminal?.browser.disconnect().catch(() => {});
  await terminal?.stop();
});

/** A click of the real pointer at a page point, with keys held when given. */
async function click(page, at, keys = []) {
  const p = await desktopPoint(page, at);
  await xdotool("mousemove", p.x, p.y);
  for (const k of keys) await xdotool("keydown", k);
  await xdotool("click", 1);
  for (const k of keys) await xdotool("keyup", k);
}

/** A click of the real pointer, once the page has handled it (the click event has reached the
 *  window and the next frame has been drawn): where it landed. */
async function clickSeen(page, at) {
  const before = await page.evaluate(() => {
    if (!window.__seenClicks) {
      window.__seenClicks = [];
      window.addEventListener("click", (e) =>
        window.__seenClicks.push({
          name: e.target.tagName + "." + (e.target.getAttribute("class") ?? ""),
          inDrawings: e.target.closest(".ht-drawlayer") !== null,
        }),
      );
    }
    return window.__seenClicks.length;
  });
  await click(page, at);
  await waitFor("the click handled", 10000, () =>
    page.evaluate((n) => window.__seenClicks.length > n, before),
  );
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done(null))));
  return page.evaluate(() => window.__seenClicks.at(-1));
}

const centre = (b) => ({ x: b.x + b.width / 2, y: b.y + b.height / 2 });

/** Presses the first button under `scope` whose text or label is `name` (the page's own click). */
const pressButton = (page, scope, name) =>
  page.evaluate(
    (sel, n) => {
      const b = [...document.querySelectorAll(`${sel} button`)].find(
        (e) => e.textContent.trim() === n || e.getAttribute("aria-label") === n,
      );
      if (!b) throw new Error(`no button ${n}`);
      b.click();
    },
    scope,
    name,
  );

/** Types into the input of the label holding `label` under `scope`. */
async function fill(page, scope, label, value) {
  const input = await page.evaluateHandle(
    (sel, l) =>
      [...document.querySelectorAll(`${sel} label`)]
        .find((e) => e.textContent.includes(l))
        ?.querySelector("input"),
    scope,
    label,
  );
  await input.click({ clickCount: 3 });
  await page.keyboard.type(value);
}

/** The drawings under `scope`: tool and the painted line's width, in document order. */
const drawings = (page, scope) =>
  page.evaluate(
    (sel) =>
      [...document.querySelectorAll(`${sel} .ht-drawing`)].map((d) => ({
        tool: d.getAttribute("data-tool"),
        width: d.querySelector("line")?.getAttribute("stroke-width") ?? null,
      })),
    scope,
  );

test("markup drawn with the pointer is published without its alert, shown read-only, and the jump's banner takes the pointer", async () => {
  const { page } = terminal;
  const last = await page.evaluate(
    (sel) => Number(document.querySelector(sel).dataset.lastBar.split(",")[4]),
    PLOT,
  );
  const entry = Math.round(last);

  await page.click('.ht-rail__btn[data-rail-id="situations"]');
  await page.waitForSelector(".st-screen", { timeout: 30000 });
  await pressButton(page, ".st-screen", "+ New idea");
  await page.waitForSelector(".st-publish .ht-drawlayer", { timeout: 60000 });
  await fill(page, ".st-publish", "Entry", String(entry));
  await fill(page, ".st-publish", "Stop loss", String(entry - 200));
  await fill(page, ".st-publish", "Take profit", String(entry + 400));
  await fill(page, ".st-form", "Title", "Desktop markup");

  // A level with the rail's tool and a click, an alert with Alt held, both with the pointer.
  const layer = await boxOf(page, ".st-publish .ht-drawlayer");
  await pressButton(page, ".st-publish", "Level");
  await click(page, { x: layer.x + layer.width * 0.5, y: layer.y + layer.height * 0.3 });
  await pressButton(page, ".st-publish", "Cursor");
  await click(page, { x: layer.x + layer.width * 0.5, y: layer.y + layer.height * 0.15 }, ["alt"]);
  await waitFor("the level and the alert on the dialog's chart", 15000, async () => {
    const tools = (await drawings(page, ".st-publish")).map((d) => d.tool);
    return tools.join() === "horizontal,alert";
  });
  // On the editable chart a press on the level picks it up (drawn thicker).
  const [edited] = await drawings(page, ".st-publish");
  await click(
    page,
    centre(await boxOf(page, ".st-publish .ht-drawing[data-tool='horizontal'] line")),
  );
  await waitFor("the level selected in the editor", 10000, async () => {
    const [now] = await drawings(page, ".st-publish");
    return Number(now.width) > Number(edited.width);
  });
  await pressButton(page, "body", "Publish situation");

  await waitFor("the idea first in the feed", 30000, () =>
    page.evaluate(() => document.querySelector(".st-card")?.innerText.includes("Desktop markup")),
  );
  await page.evaluate(() => document.querySelector(".st-card .st-card__title").click());
  await waitFor("the author's level on the read-only chart", 60000, async () => {
    const shown = await drawings(page, ".st-detail .st-chart");
    return shown.length === 1 && shown[0].tool === "horizontal";
  });
  const [shown] = await drawings(page, ".st-detail .st-chart");
  // The same press on the read-only chart goes through the level to the chart beneath, and picks
  // nothing up.
  const level = await boxOf(page, ".st-detail .st-chart .ht-drawing[data-tool='horizontal'] line");
  const target = await clickSeen(page, centre(level));
  assert.equal(target.inDrawings, false, `the press reached ${target.name}`);
  const [after] = await drawings(page, ".st-detail .st-chart");
  assert.equal(after.width, shown.width, "the read-only level is not selected");

  // The jump: the base chart previews the plan with its banner, and its TRADE takes the pointer.
  await pressButton(page, ".st-detail", "JUMP → CHART");
  const banner = await waitFor("the chart's banner", 60000, () =>
    boxOf(page, `[data-panel-id="chart"] [data-situation-banner="${SYMBOL}"]`),
  );
  const plot = await boxOf(page, PLOT);
  assert.ok(
    Math.abs(banner.x + banner.width / 2 - (plot.x + plot.width / 2)) < plot.width * 0.1,
    `the banner is centred over the plot (${JSON.stringify({ banner, plot })})`,
  );
  // Beneath it the plan as a display-only block over the plot, following it as the jump lays the
  // panels out anew. The market moved on since the plan was drawn, so only its lines within the
  // chart's price range are drawn.
  const sameBox = (a, b) =>
    a &&
    b &&
    [a.x - b.x, a.y - b.y, a.width - b.width, a.height - b.height].every((d) => Math.abs(d) < 1);
  await waitFor("the plan's block over the plot", 15000, async () =>
    sameBox(
      await boxOf(page, '[data-panel-id="chart"] .ht-posblock'),
      await boxOf(page, `${PLOT} .u-over`),
    ),
  );
  const drawn = await page.evaluate(() =>
    [...document.querySelectorAll('[data-panel-id="chart"] .ht-posblock [data-line]')].map((l) => [
      l.getAttribute("data-line"),
      Number(l.getAttribute("data-price")),
    ]),
  );
  const plan = { entry, sl: entry - 200, tp: entry + 400 };
  for (const [id, price] of drawn) assert.equal(price, plan[id], `the ${id} line's price`);
  const trade = await boxOf(page, "[data-situation-banner] .ht-situation-banner__trade");
  const landed = await clickSeen(page, centre(trade));
  await waitFor(`the trade's confirmation (the press reached ${landed.name})`, 15000, () =>
    page.evaluate(() => document.body.innerText.includes("Trade this setup — BUY BTCUSDT?")),
  );
  await pressButton(page, "body", "Cancel");
});
