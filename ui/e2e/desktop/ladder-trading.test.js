// Trading from the ladder and the keys in the real program, with the real pointer and keyboard
// (xdotool), on the offline demo (scripts/demo: the Binance stand-in with a synthetic BTCUSDT and
// an account whose key the terminal holds). What the venue holds is read back from the stand-in
// itself through its control route ("open_orders"), never from the page: a press on a row rests
// the order at the row drawn under the pointer while the market runs away; Escape closes the menu,
// the drag and the dialog it meets and stops there, and a press on the ladder that closes the menu
// places nothing; cancel-all by key asks first, naming the coin and the count; the stop's tag
// dragged on the ladder moves the resting stop to the row under the pointer. On screen: the market
// buttons' key caps read the bindings, the market confirmation names the account and the notional
// with its send button focused, a preset the lot step moves says what it sends, and an order's
// toast shows once, left of the ladder's prices.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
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
  withTip,
  xdotool,
} from "./terminal.js";

const here = dirname(fileURLToPath(import.meta.url));
const DEMO = join(here, "..", "..", "..", "scripts", "demo");

const SYMBOL = "BTCUSDT";
const LADDER = '[data-panel-id="ladder"] .ht-ladder__fg';
const ROW = 20;

let terminal;
let control;

before(async () => {
  terminal = await startTerminal({ launcher: DEMO, env: { HT_DEMO_SEED: "33" } });
  const { page } = terminal;
  control = await waitFor("the stand-ins' control origin", 30000, async () => {
    const m = /control at (http:\/\/127\.0\.0\.1:\d+)/.exec(terminal.output());
    return m ? m[1] : null;
  });
  await page.waitForSelector(".ht-rail", { timeout: 30000 });
  // The market buttons shown and the order overlay open, with the default confirmations.
  await page.evaluate(() => {
    localStorage.setItem(
      "ht.panelSettings.v1",
      JSON.stringify({ ladder: { showMarketButtons: true } }),
    );
  });
  await openLaidOut(page, SYMBOL, LADDER_AND_CHART);
  await placeMainWindow(page);
  await page.waitForSelector(`${LADDER}[data-top]`, { timeout: 30000 });
});
after(async () => {
  await terminal?.browser.disconnect().catch(() => {});
  await terminal?.stop();
});

/** One operation on the stand-ins' control route; its answer. */
async function controlOp(op) {
  const reply = await fetch(`${control}/control`, { method: "POST", body: JSON.stringify(op) });
  const body = await reply.json();
  if (body.error) throw new Error(`${op.op}: ${body.error}`);
  return body.ok;
}

/** What rests at the venue for the symbol: plain orders and conditional orders. */
const resting = () => controlOp({ op: "open_orders", symbol: SYMBOL });

/** The ladder's painted rows: its box on the page and the geometry its canvas carries. */
async function ladder(page) {
  return page.$eval(LADDER, (c) => {
    const r = c.getBoundingClientRect();
    const d = c.dataset;
    return {
      x: r.left,
      y: r.top,
      h: r.height,
      top: Number(d.top),
      step: Number(d.step),
      priceX: Number(d.priceX),
      myX: Number(d.myX),
      tagX: Number(d.tagX),
    };
  });
}
const priceOfRow = (g, row) => Math.round((g.top - row * g.step) * 1e8) / 1e8;
const rowOf = (g, price) => Math.round((g.top - price) / g.step);

async function moveTo(page, at) {
  const p = await desktopPoint(page, at);
  await xdotool("mousemove", p.x, p.y);
}
async function clickAt(page, at) {
  await moveTo(page, at);
  await xdotool("click", 1);
}
const key = (name) => xdotool("key", name);

/** The pointer rests over the ladder's rows: the geometry once two readings agree. */
async function restOnLadder(page, at) {
  await moveTo(page, at);
  let last = null;
  return waitFor("the ladder holding still under the pointer", 10000, async () => {
    const g = await ladder(page);
    const same = last !== null && last.top === g.top && last.step === g.step;
    last = g;
    return same ? g : null;
  });
}

/** The chart's last price. */
const lastPrice = (page) =>
  page.evaluate(() => {
    const bar = document.querySelector('[data-panel-id="chart"] .ht-chart__plot')?.dataset.lastBar;
    return bar ? Number(bar.split(",")[4]) : null;
  });

/** What the page has at a point: the element a press there lands on. */
const elementAt = (page, at) =>
  page.evaluate((p) => {
    const e = document.elementFromPoint(p.x, p.y);
    return e === null ? "nothing" : `${e.tagName.toLowerCase()}.${[...e.classList].join(".")}`;
  }, at);

/** The pointer brought onto something the ladder lets the trader drag, until its canvas shows
 *  the drag cursor (a pointer that arrived in one jump is nudged so the page sees it move). A
 *  press there lands on the ladder itself: nothing else (a card) lies over the order. */
async function pointAtDraggable(page, at) {
  for (let i = 0; i < 5; i++) {
    await moveTo(page, { x: at.x, y: at.y + (i % 2 === 0 ? 0 : 3) });
    const over = await waitFor("the drag cursor over the order", 1500, () =>
      page.$eval(LADDER, (c) => (c.style.cursor === "ns-resize" ? true : null)),
    ).catch(() => false);
    if (over) break;
  }
  const under = await elementAt(page, at);
  if (under !== "canvas.ht-ladder__fg") {
    const dir = process.env.HT_SCREENSHOT_DIR ?? ".";
    mkdirSync(dir, { recursive: true });
    await page.screenshot({ path: join(dir, "ladder-press-on-order.png") });
    throw new Error(`a press at ${at.x},${at.y} lands on ${under}, not on the ladder's order`);
  }
  const cursor = await page.$eval(LADDER, (c) => c.style.cursor);
  assert.equal(cursor, "ns-resize", `the drag cursor over the order at ${at.x},${at.y}`);
}

const dialogTitle = (page) =>
  page.evaluate(() => document.querySelector(".ht-modal__title")?.textContent ?? null);

test("a press rests the order at the row drawn under the pointer while the market runs away, and Escape closes the menu, the drag and the dialog it meets before cancel-all asks", async () => {
  const { page } = terminal;
  assert.deepEqual((await resting()).orders, [], "nothing rests at the start");
  let g = await ladder(page);
  // Three quarters down the rows, in the depth cell: the bid side of a centred ladder.
  const row = Math.round((g.h * 0.75) / ROW);
  const at = { x: g.x + g.priceX - 40, y: g.y + row * ROW + ROW / 2 };
  // The $250 preset: 0.004 BTC, above the venue's minimum notional.
  await moveTo(page, at);
  await key("5");
  g = await restOnLadder(page, at);
  const aimed = priceOfRow(g, row);
  // The market runs up while the pointer rests, past the three rows the ladder follows within:
  // the rows hold still.
  const heldMid = priceOfRow(g, Math.round(g.h / ROW / 2));
  await controlOp({
    op: "move_market",
    product: "futures",
    symbol: SYMBOL,
    price: String(Math.round(heldMid * 1.01)),
  });
  await waitFor("the market five rows up", 90000, async () => {
    const last = await lastPrice(page);
    return last > heldMid + 5 * g.step ? last : null;
  });
  const under = await page.evaluate(
    (p) => document.elementFromPoint(p.x, p.y)?.className ?? null,
    at,
  );
  assert.equal((await ladder(page)).top, g.top, `the rows held still under the pointer (${under})`);
  await xdotool("click", 1);
  const placed = await waitFor("the limit resting at the stand-in", 15000, async () => {
    const { orders } = await resting();
    return orders.length > 0 ? orders : null;
  });
  assert.equal(placed.length, 1);
  assert.equal(placed[0].side, "BUY");
  assert.equal(placed[0].type, "LIMIT");
  assert.equal(Number(placed[0].price), aimed, "the order rests at the row aimed at");

  // Windows menu, then Escape: the menu closes and nothing else happens.
  const windowsBtn = await page.evaluateHandle(() =>
    [...document.querySelectorAll(".ht-menubar__btn")].find((b) => b.textContent === "Windows"),
  );
  const wb = await windowsBtn.evaluate((b) => {
    const r = b.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await clickAt(page, wb);
  await page.waitForSelector('[role="menu"]', { timeout: 10000 });
  await key("Escape");
  await page.waitForSelector('[role="menu"]', { hidden: true, timeout: 10000 });
  // Escape again with the menu bar focused: no question, nothing cancelled.
  await key("Escape");
  assert.equal(await dialogTitle(page), null, "no cancel-all question off the trading surface");
  // The menu opened again and a press on a bid row of the ladder, clear of the order's card over
  // the top rows: the press closes the menu and places nothing.
  await clickAt(page, wb);
  await page.waitForSelector('[role="menu"]', { timeout: 10000 });
  await restOnLadder(page, { x: at.x, y: g.y + g.h - 3 * ROW - ROW / 2 });
  assert.ok(await page.$('[role="menu"]'), "the menu still open when the ladder is pressed");
  await xdotool("click", 1);
  await page.waitForSelector('[role="menu"]', { hidden: true, timeout: 10000 });

  // A drag of the resting limit in the MY column ended by Escape: nothing moves, nothing asks.
  // The press is made once the page shows the drag cursor over the order (once in a loaded run
  // the Escape asked, as it does when no drag is held).
  g = await restOnLadder(page, { x: g.x + g.myX + 20, y: g.y + 40 });
  const orderY = g.y + rowOf(g, aimed) * ROW + ROW / 2;
  await pointAtDraggable(page, { x: g.x + g.myX + 20, y: orderY });
  await xdotool("mousedown", 1);
  for (let i = 1; i <= 4; i++) await moveTo(page, { x: g.x + g.myX + 20, y: orderY + i * ROW });
  await key("Escape");
  await xdotool("mouseup", 1);
  assert.equal(await dialogTitle(page), null, "the Escape that ended the drag asked nothing");

  // The ladder focused (a click on its price column trades nothing), Escape asks, naming the coin
  // and the count; Escape answers no, the order stays.
  await clickAt(page, { x: g.x + g.priceX + 10, y: g.y + 40 });
  await key("Escape");
  const asked = await waitFor("the cancel-all question", 10000, () => dialogTitle(page));
  assert.equal(asked, "Cancel 1 BTCUSDT order?");
  await key("Escape");
  await page.waitForSelector(".ht-modal", { hidden: true, timeout: 10000 });
  const kept = (await resting()).orders;
  assert.equal(
    kept.length,
    1,
    "the menu's, the drag's and the dialog's Escapes cancelled nothing, and the press that closed the menu placed nothing",
  );
  assert.equal(Number(kept[0].price), aimed, "the drag ended by Escape moved nothing");

  // Asked again and confirmed: the order is gone at the venue.
  await key("Escape");
  await waitFor("the cancel-all question", 10000, () => dialogTitle(page));
  const confirm = await boxOf(page, ".ht-modal__ft .ht-btn--danger");
  await clickAt(page, { x: confirm.x + confirm.width / 2, y: confirm.y + confirm.height / 2 });
  await waitFor("the order cancelled at the stand-in", 15000, async () =>
    (await resting()).orders.length === 0 ? true : null,
  );
});

test("the key caps read the bindings, a preset shows what it sends, and the market confirmation names the account and notional with its send button focused", async () => {
  const { page } = terminal;
  const caps = await page.$$eval('[data-panel-id="ladder"] .ht-ladmkt .ht-kbd', (ks) =>
    ks.map((k) => k.textContent),
  );
  assert.deepEqual(caps, ["M", "N"], "market buy on M, sell at market on N");

  // The order overlay opened; at BTC's price one lot step is about $60: the $25 preset says so.
  const chip = await boxOf(page, '[data-panel-id="ladder"] .ht-ovl--collapsed');
  await clickAt(page, { x: chip.x + chip.width / 2, y: chip.y + chip.height / 2 });
  await page.waitForSelector('[data-panel-id="ladder"] .ht-ovl__preset', { timeout: 10000 });

  const presets = await page.$$eval('[data-panel-id="ladder"] .ht-ovl__preset', (bs) =>
    bs.map((b) => b.textContent),
  );
  assert.match(presets[1], /^\$25 → \$\d+$/, `the $25 preset says what it sends: ${presets[1]}`);
  const sends = Number(presets[1].split("$")[2]);
  const preset = await page.evaluate(() => {
    const b = document.querySelectorAll('[data-panel-id="ladder"] .ht-ovl__preset')[1];
    const r = b.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await clickAt(page, preset);

  // Buy at market from the button: the question names the account and the dollars, and Enter
  // sends it.
  const buy = await boxOf(page, '[data-panel-id="ladder"] .ht-ladmkt .ht-btn--buy');
  await clickAt(page, { x: buy.x + buy.width / 2, y: buy.y + buy.height / 2 });
  const asked = await waitFor("the market confirmation", 10000, () => dialogTitle(page));
  assert.equal(asked, "Market BUY — send it?");
  const message = await page.$eval(".ht-modal__body", (b) => b.textContent);
  assert.match(message, /^REAL account · 0\.001 BTCUSDT ≈ \$\d+\.\d\d at the current book\.$/);
  const usd = Number(/\$(\d+\.\d\d)/.exec(message)[1]);
  assert.ok(Math.abs(usd - sends) <= 1, `the dialog's $${usd} is what the preset said: $${sends}`);
  assert.equal(
    await page.evaluate(() => document.activeElement?.textContent),
    "BUY market",
    "the send button has the focus",
  );
  await key("Return");
  await page.waitForSelector(".ht-modal", { hidden: true, timeout: 10000 });
  const stop = await waitFor(
    "the entry's stop resting at the stand-in",
    20000,
    async () => (await resting()).algo.find((o) => o.orderType === "STOP_MARKET") ?? null,
  );
  assert.equal(stop.side, "SELL");

  // The order's toast: once, and clear of the ladder's price and order columns.
  await page.waitForSelector(".ht-toast", { timeout: 10000 });
  // Measured once their entry animation has ended: two readings alike.
  let previous = "";
  const toasts = await waitFor("the toasts at rest", 10000, async () => {
    const now = await page.evaluate(() =>
      [...document.querySelectorAll(".ht-toast")].map((t) => {
        const r = t.getBoundingClientRect();
        return {
          title: t.querySelector(".ht-toast__title")?.textContent,
          // The lane's edge: where the cards stand, whatever their entry animation does.
          right: t.parentElement?.getBoundingClientRect().right ?? r.right,
          left: t.parentElement?.getBoundingClientRect().left ?? r.left,
          lane: t.parentElement?.className,
          box: t.parentElement?.parentElement?.getBoundingClientRect().right,
        };
      }),
    );
    const text = JSON.stringify(now);
    const same = text === previous;
    previous = text;
    return same ? now : null;
  });
  const titles = toasts.map((t) => t.title);
  assert.equal(new Set(titles).size, titles.length, `each toast shows once: ${titles}`);
  const g = await ladder(page);
  const tagRight = await page.$eval(LADDER, (c) => Number(c.dataset.tagRight));
  for (const t of toasts) {
    if (!t.lane.includes("--panel")) continue; // the window's own cards (a venue connected)
    assert.ok(
      t.right <= g.x + g.priceX,
      `"${t.title}" stands left of the price column: ${t.right} / ${g.x + g.priceX} / ${t.box}`,
    );
    assert.ok(
      t.right <= g.x + g.tagX || t.left >= g.x + tagRight,
      `"${t.title}" stands off the stop and target tags: ${t.left}-${t.right} / ${g.x + g.tagX}-${g.x + tagRight}`,
    );
  }
});

test("the stop's tag dragged on the ladder moves the resting stop to the row under the pointer", async () => {
  const { page } = terminal;
  const before = await resting();
  const stop = before.algo.find((o) => o.orderType === "STOP_MARKET");
  assert.ok(stop, "the entry's stop rests");
  const stopPrice = Number(stop.triggerPrice);
  // The order overlay folded away, off the rows the stop is dragged over.
  const fold = await boxOf(
    page,
    withTip('[data-panel-id="ladder"] .ht-ovl__link', "Collapse left"),
  );
  if (fold !== null) {
    await clickAt(page, { x: fold.x + fold.width / 2, y: fold.y + fold.height / 2 });
    await page.waitForSelector('[data-panel-id="ladder"] .ht-ovl--collapsed', { timeout: 10000 });
  }
  // Rows of 60 USD (the trader's stored step for the coin), so that the stop 1 % under the entry
  // is on the ladder.
  await page.evaluate(() => {
    localStorage.setItem("ht.ladder.stepBySymbol", JSON.stringify({ BTCUSDT: 600 }));
    window.dispatchEvent(new StorageEvent("storage", { key: "ht.ladder.stepBySymbol" }));
  });
  await waitFor("the coarser rows", 10000, async () =>
    (await ladder(page)).step === 60 ? true : null,
  );
  // The drags below move the stop up towards the price, four rows in all, and the pages refuse a
  // stop on the profit side of the price before anything is sent (a move away from the entry may
  // be held at the most the trader may lose): the market is steered up until the price stands
  // more than five rows above the stop.
  const room = 5 * 60;
  if (!((await lastPrice(page)) > stopPrice + room)) {
    await controlOp({
      op: "move_market",
      product: "futures",
      symbol: SYMBOL,
      price: String(Math.round(stopPrice + 2 * room)),
    });
    await waitFor("the price five rows above the stop", 90000, async () =>
      (await lastPrice(page)) > stopPrice + room ? true : null,
    );
  }
  let g = await ladder(page);
  g = await restOnLadder(page, { x: g.x + g.tagX + 20, y: g.y + 40 });
  const from = rowOf(g, stopPrice);
  assert.ok(from > 4 && from * ROW < g.h, `the stop's row ${from} is on the ladder`);
  // Two rows up, released in the lower half of the target row.
  const to = from - 2;
  const target = priceOfRow(g, to);
  const x = g.x + g.tagX + 20;
  await pointAtDraggable(page, { x, y: g.y + from * ROW + ROW / 2 });
  const pressed = await page.evaluate(
    (p) => {
      const e = document.elementFromPoint(p.x, p.y);
      return `${e?.className} cursor=${e?.style?.cursor}`;
    },
    { x, y: g.y + from * ROW + ROW / 2 },
  );
  await xdotool("mousedown", 1);
  for (let i = 1; i <= 6; i++) {
    await moveTo(page, {
      x,
      y: g.y + from * ROW + ROW / 2 - (i * 2 * ROW) / 6 + (i === 6 ? 6 : 0),
    });
  }
  await xdotool("mouseup", 1);
  // Every card shown while waiting: a refusal's card may go before the wait ends.
  const seen = new Set();
  const moved = await waitFor("the stop moved at the stand-in", 20000, async () => {
    for (const t of await page.$$eval(".ht-toast", (ts) => ts.map((c) => c.textContent))) {
      seen.add(t);
    }
    const s = (await resting()).algo.find((o) => o.orderType === "STOP_MARKET");
    return s && Number(s.triggerPrice) !== stopPrice ? Number(s.triggerPrice) : null;
  }).catch(async (e) => {
    const last = await lastPrice(page);
    const lines = terminal
      .output()
      .split("\n")
      .filter((l) => /modify|stop/i.test(l));
    throw new Error(
      `${e.message}; from ${stopPrice} to ${target} at ${last} (${pressed}); toasts: ${[...seen].join(" | ")}\n${lines.slice(-20).join("\n")}`,
    );
  });
  assert.equal(moved, target, "the stop rests at the row the pointer was over");
  const stops = (await resting()).algo.filter((o) => o.orderType === "STOP_MARKET");
  assert.equal(stops.length, 1, "one stop for the position");

  // The red box in the MY column picks the stop up as well: one row further up.
  g = await restOnLadder(page, { x: g.x + g.myX + 20, y: g.y + 40 });
  const boxRow = rowOf(g, moved);
  const boxTarget = priceOfRow(g, boxRow - 1);
  const bx = g.x + g.myX + 20;
  await pointAtDraggable(page, { x: bx, y: g.y + boxRow * ROW + ROW / 2 });
  await xdotool("mousedown", 1);
  for (let i = 1; i <= 4; i++) {
    await moveTo(page, { x: bx, y: g.y + boxRow * ROW + ROW / 2 - (i * ROW) / 4 });
  }
  await xdotool("mouseup", 1);
  const again = await waitFor("the stop moved again at the stand-in", 20000, async () => {
    const s = (await resting()).algo.find((o) => o.orderType === "STOP_MARKET");
    return s && Number(s.triggerPrice) !== moved ? Number(s.triggerPrice) : null;
  });
  assert.equal(again, boxTarget, "the box's drop moves the stop to the row under the pointer");
});

test("a stop move the venue refuses leaves the old stop resting and tells the trader the venue's reason", async () => {
  const { page } = terminal;
  const stops = (await resting()).algo.filter((o) => o.orderType === "STOP_MARKET");
  assert.equal(stops.length, 1, "the position's stop rests");
  const stopPrice = Number(stops[0].triggerPrice);
  const consoleLines = [];
  page.on("console", (m) => consoleLines.push(m.text()));
  // The new stop goes beside the old one, which the venue refuses while the old one rests (-4130);
  // the old one makes way, and the venue refuses the new one on its own merits.
  await controlOp({
    op: "fault",
    scope: "binance.futures.rest",
    method: "POST",
    path: "/fapi/v1/algoOrder",
    action: "respond",
    status: 400,
    body: { code: -2021, msg: "Order would immediately trigger." },
    after: 1,
  });
  try {
    let g = await ladder(page);
    g = await restOnLadder(page, { x: g.x + g.myX + 20, y: g.y + 40 });
    const row = rowOf(g, stopPrice);
    const x = g.x + g.myX + 20;
    await pointAtDraggable(page, { x, y: g.y + row * ROW + ROW / 2 });
    await xdotool("mousedown", 1);
    // One row further up, still under the price: a move the pages themselves let go.
    for (let i = 1; i <= 4; i++) await moveTo(page, { x, y: g.y + row * ROW + ROW / 2 - i * 5 });
    await xdotool("mouseup", 1);
    const said = await waitFor("the refusal's notification", 20000, () =>
      page.evaluate(() => {
        const card = [...document.querySelectorAll(".ht-toast")].find(
          (t) => t.querySelector(".ht-toast__title")?.textContent === "Could not move the stop",
        );
        return card?.querySelector(".ht-toast__detail")?.textContent ?? null;
      }),
    ).catch(async (e) => {
      const seen = await page.$$eval(".ht-toast", (ts) => ts.map((t) => t.textContent));
      const now = (await resting()).algo.map((o) => `${o.orderType} ${o.triggerPrice}`);
      const lines = terminal
        .output()
        .split("\n")
        .filter((l) => /trade|modify|stop/i.test(l));
      throw new Error(
        `${e.message}; toasts: ${seen.join(" | ")}; resting: ${now.join(", ")}\n${lines.slice(-30).join("\n")}\nconsole: ${consoleLines.slice(-20).join("\n")}`,
      );
    });
    assert.match(said, /Order would immediately trigger\./, `the venue's reason: ${said}`);
    // The old stop rests again where it was, and it is the only one.
    const after = await waitFor("the old stop resting again", 20000, async () => {
      const now = (await resting()).algo.filter((o) => o.orderType === "STOP_MARKET");
      return now.length > 0 ? now : null;
    });
    assert.deepEqual(
      after.map((o) => Number(o.triggerPrice)),
      [stopPrice],
      "one stop, at its old price",
    );
  } finally {
    await controlOp({ op: "clear_faults" });
  }
});
