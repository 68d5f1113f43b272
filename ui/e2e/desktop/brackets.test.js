// A position's protection as the trader builds it with the keyboard in the real program, against
// the offline demo's Binance stand-in: a market entry with its stop, then a second one on top (an
// add), both by the default hotkeys (a size preset, then market buy, each confirmed with the real
// pointer). The venue's resting orders, read back through the core's own query of its open
// conditional orders, are the oracle: one closing stop, kept where it rested by the add, at most
// one closing take-profit, and the targets sized for the whole position after the add; the orders
// panel reads a closing order as "all", never as a size of 0.
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import {
  boxOf,
  desktopPoint,
  openLaidOut,
  placeMainWindow,
  stack,
  startTerminal,
  waitFor,
  xdotool,
} from "./terminal.js";

const DEMO = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "scripts", "demo");
const SYMBOL = "BTCUSDT";
const LADDER = '[data-panel-id="ladder"]';
const ORDERS = '[data-panel-id="orders"]';

let terminal;

before(async () => {
  terminal = await startTerminal({ launcher: DEMO, env: { HT_DEMO_SEED: "33" } });
  await openLaidOut(terminal.page, SYMBOL, {
    type: "split",
    id: "root",
    orientation: "row",
    sizes: [0.3, 0.4, 0.3],
    children: [stack("ml", "ladder"), stack("mc", "chart"), stack("mo", "orders")],
  });
  await placeMainWindow(terminal.page);
});
after(async () => {
  await terminal?.browser.disconnect().catch(() => {});
  await terminal?.stop();
});

/** The position's size and the symbol's open conditional orders, as the venue answers the
 *  core's own queries for them. */
const venueState = (page) =>
  page.evaluate(
    (symbol) =>
      new Promise((resolve, reject) => {
        let size = null;
        const timer = setTimeout(() => {
          offs.forEach((off) => off());
          reject(new Error("no positionUpdate and algoOrdersUpdate within 10 s"));
        }, 10000);
        const offs = [
          window.__htIpc.listen("positionUpdate", (p) => {
            if (p.symbol === symbol) size = Math.abs(Number(p.size));
          }),
          window.__htIpc.listen("algoOrdersUpdate", (p) => {
            if (p.symbol !== symbol) return;
            clearTimeout(timer);
            offs.forEach((off) => off());
            const orders = p.orders
              .filter((o) => !String(o.clientAlgoId ?? "").startsWith("hta-"))
              // A closing (closePosition) order has no quantity of its own: its row says 0.
              .map((o) => ({
                type: o.orderType,
                trigger: Number(o.triggerPrice),
                qty: Number(o.qty),
                closes: !(Number(o.qty) > 0),
              }));
            resolve({ size: size ?? 0, orders });
          }),
        ];
        window.__htIpc.invoke("watch_position", { symbol }).catch(reject);
      }),
    SYMBOL,
  );

async function pointAt(page, selector) {
  const b = await waitFor(selector, 15000, () => boxOf(page, selector));
  return desktopPoint(page, { x: b.x + b.width / 2, y: b.y + b.height / 2 });
}

/** The size preset and market buy by their default keys with the pointer resting over the
 *  ladder, and the market confirmation's send button pressed with the real pointer. */
async function marketBuyByKeys(page) {
  // The keyboard goes to the main window (the display runs no window manager to give it focus).
  await xdotool(
    "search",
    "--sync",
    "--pid",
    terminal.programPid(),
    "--name",
    "Main terminal",
    "windowfocus",
    "--sync",
  );
  await waitFor("the main window focused", 10000, () => page.evaluate(() => document.hasFocus()));
  const ladder = await pointAt(page, LADDER);
  await xdotool("mousemove", ladder.x, ladder.y);
  await xdotool("key", "4");
  await xdotool("key", "m");
  const send = "xpath/.//div[contains(@class,'ht-modal')]//button[normalize-space()='BUY market']";
  const button = await page.waitForSelector(send, { timeout: 10000 }).catch(async (e) => {
    await page.screenshot({
      path: join(process.env.HT_SCREENSHOT_DIR ?? ".", "brackets-no-modal.png"),
    });
    const modal = await page.evaluate(
      () => document.querySelector(".ht-modal")?.outerHTML ?? "none",
    );
    const focus = await page.evaluate(() => document.hasFocus());
    throw new Error(`${e.message}; modal: ${modal}; focus ${focus}`);
  });
  const box = await button.boundingBox();
  const at = await desktopPoint(page, { x: box.x + box.width / 2, y: box.y + box.height / 2 });
  await xdotool("mousemove", at.x, at.y);
  await xdotool("click", 1);
  await page.waitForSelector(send, { hidden: true, timeout: 10000 });
}

/** The rules every state of the protection keeps. */
function assertOneBracket(orders, what) {
  const stops = orders.filter((o) => o.type === "STOP_MARKET");
  const targets = orders.filter((o) => o.type === "TAKE_PROFIT_MARKET");
  assert.equal(stops.length, 1, `${what}: one stop (${JSON.stringify(orders)})`);
  assert.ok(stops[0].closes, `${what}: the stop closes the position`);
  assert.ok(targets.filter((t) => t.closes).length <= 1, `${what}: one closing target at most`);
  return { stops, targets };
}

test("an add by the keyboard leaves one stop and one set of targets at the stand-in, and the orders panel reads the closing target as all", async () => {
  const { page } = terminal;
  await page.waitForSelector(`${LADDER} canvas`, { timeout: 30000 });
  const start = (await venueState(page)).size;

  await marketBuyByKeys(page);
  const first = await waitFor("the entry's stop resting at the stand-in", 30000, async () => {
    const state = await venueState(page);
    return state.size > start && state.orders.some((o) => o.type === "STOP_MARKET") ? state : null;
  });
  const before = assertOneBracket(first.orders, "after the entry");

  await marketBuyByKeys(page);
  // The add's bracket settles: its targets replace the entry's, sized to the whole position.
  const after = await waitFor("one bracket for the whole position", 30000, async () => {
    const state = await venueState(page);
    const targets = state.orders.filter((o) => o.type === "TAKE_PROFIT_MARKET");
    const sized = targets.filter((t) => !t.closes).reduce((sum, t) => sum + t.qty, 0);
    const grown = state.size > first.size;
    return grown &&
      targets.length === before.targets.length &&
      sized > 0 === before.targets.length > 1
      ? state
      : null;
  }).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await venueState(page))}`);
  });
  const { stops, targets } = assertOneBracket(after.orders, "after the add");
  // The add joins the position's stop where it rested: the add's fill, a little off the price the
  // page sent it at, moves no stop.
  assert.equal(stops[0].trigger, before.stops[0].trigger, "the add kept the position's stop");
  const sized = targets.filter((t) => !t.closes).reduce((sum, t) => sum + t.qty, 0);
  const sizedBefore = before.targets.filter((t) => !t.closes).reduce((sum, t) => sum + t.qty, 0);
  assert.ok(
    sized < after.size + 1e-9,
    `the sized targets (${sized}) fit the position (${after.size})`,
  );
  assert.ok(
    sizedBefore === 0 || sized > sizedBefore,
    `the targets grew with the position (${sizedBefore} → ${sized})`,
  );

  // The orders panel: the coin's rows opened with the real pointer; a closing order reads "all".
  const head = await pointAt(page, `${ORDERS} .ht-oopanel__hd`);
  await xdotool("mousemove", head.x, head.y);
  await xdotool("click", 1);
  const rows = await waitFor("the coin's order rows", 15000, async () => {
    const cells = await page.$$eval(`${ORDERS} .ht-oopanel__orders tbody tr`, (trs) =>
      trs.map((r) => ({
        type: r.querySelectorAll("td")[0]?.textContent ?? "",
        size: (r.querySelectorAll("td")[3]?.textContent ?? "").trim(),
      })),
    );
    return cells.length > 0 ? cells : null;
  });
  assert.ok(
    rows.every((r) => !/^0\.0+$/.test(r.size)),
    `no row reads a size of 0 (${JSON.stringify(rows)})`,
  );
  const stopRow = rows.find((r) => r.type.includes("STOP_MARKET"));
  assert.equal(stopRow?.size, "all", `the closing stop reads all (${JSON.stringify(rows)})`);
});
