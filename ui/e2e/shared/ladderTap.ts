// An init script for pages with a ladder: it keeps what the page asks its grid worker to paint
// (the newest frame per surface, and per frame the best bid and ask rows with the seq of the
// newest book event the page had received), and the workers themselves, so that a test can read
// the painted rows and make the worker fail.

import type { Page } from "playwright-core";

export const LADDER_TAP = `(() => {
  const tap = { workers: [], ids: [], frames: {}, painted: [] };
  const Base = window.Worker;
  window.Worker = class extends Base {
    constructor(...args) { super(...args); tap.workers.push(this); }
  };
  const post = Base.prototype.postMessage;
  Base.prototype.postMessage = function (msg, transfer) {
    if (msg && msg.type === "attach") tap.ids.push(msg.id);
    if (msg && msg.type === "frame") {
      tap.frames[msg.id] = msg.frame;
      const rows = Array.isArray(msg.frame && msg.frame.rows) ? msg.frame.rows : [];
      const bid = rows.find((r) => r.priceHi.bid);
      const ask = rows.find((r) => r.priceHi.ask);
      tap.painted.push({
        seq: window.__htLastBookSeq ?? null,
        bid: bid ? bid.priceText : null,
        ask: ask ? ask.priceText : null,
      });
    }
    return post.call(this, msg, transfer);
  };
  window.__ladderTap = tap;
})();`;

export interface PaintedBest {
  seq: number | null;
  bid: string | null;
  ask: string | null;
}

/** The y (canvas px) and price of the bid row `depth` rows below the best bid in the newest grid
 *  frame (rows are 20 px high); with `atTick`, only once the rows stand at the coin's tick, which
 *  their prices show with decimals. */
export function bidRow(
  page: Page,
  depth: number,
  atTick = false,
): Promise<{ y: number; price: number } | null> {
  return page.evaluate(
    ([depth, atTick]) => {
      const tap = window.__ladderTap;
      const f = tap.frames[tap.ids[tap.ids.length - 1] ?? ""];
      if (!f) return null;
      const rows = f.rows as { priceText: string; priceHi: { bid: boolean } }[];
      const first = rows.findIndex((r) => r.priceHi.bid);
      const row = rows[first + depth];
      if (first < 0 || !row || (atTick && !row.priceText.includes("."))) return null;
      return {
        y: (first + depth) * 20 + 10,
        price: Number(row.priceText.replace(/[^0-9.]/g, "")),
      };
    },
    [depth, atTick] as const,
  );
}

/** Where a click on the bid row `depth` rows below the best bid lands (page px, in the ladder's
 *  bid column) and its price, once the rows stand at the coin's tick and the canvas shows that
 *  row: a row past the canvas's bottom would send the click elsewhere. */
export async function bidRowInView(
  page: Page,
  depth: number,
  timeoutMs = 20_000,
): Promise<{ x: number; y: number; price: number }> {
  const box = await page.locator(".ht-ladder__fg").boundingBox();
  if (!box) throw new Error("no ladder");
  const until = Date.now() + timeoutMs;
  for (;;) {
    const row = await bidRow(page, depth, true);
    if (row && row.y < box.height - 30)
      return { x: box.x + box.width - 150, y: box.y + row.y, price: row.price };
    if (Date.now() > until) throw new Error(`the bid row ${depth} below the best bid is not shown`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** What a ladder click that placed nothing met: the ARM button's state, the notices shown, the
 *  menus and dialogs open, and the newest painted best bid and ask. */
async function clickScene(page: Page): Promise<string> {
  return page
    .evaluate(() => {
      const texts = (selector: string) =>
        [...document.querySelectorAll(selector)].map((e) => (e.textContent ?? "").trim());
      const painted = window.__ladderTap.painted.at(-1) ?? null;
      return JSON.stringify({
        arm: texts(".ht-ladder-panel button[aria-pressed]"),
        notices: texts(".ht-toast"),
        open: texts('[role="menu"], [aria-modal="true"]'),
        painted,
      });
    })
    .catch((e: unknown) => `the page could not be read: ${String(e)}`);
}

/** One armed buy click on the bid row `depth` rows below the best bid, made until `placed` says
 *  the order went out. On a synthetic market in a burst the book can move through the row
 *  between reading it and the click; the row is then on the ask side, where a left click asks to
 *  send a market buy. That question is declined (nothing is sent) and the click made again on a
 *  fresh row, with ARM pressed again, since the first click spent it. */
export async function buyAtBidRow(
  page: Page,
  depth: number,
  placed: () => boolean,
  timeoutMs = 30_000,
): Promise<void> {
  const market = page.getByRole("dialog", { name: /^Market BUY/ });
  for (let attempt = 1; ; attempt++) {
    await page.getByRole("button", { name: "ARM" }).click();
    const { x, y, price } = await bidRowInView(page, depth, timeoutMs);
    await page.mouse.click(x, y);
    const until = Date.now() + timeoutMs;
    while (!placed() && !(await market.isVisible())) {
      if (Date.now() > until) {
        throw new Error(
          `a click on the bid row ${depth} (${price}) placed nothing; ${await clickScene(page)}`,
        );
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    if (placed()) return;
    if (attempt === 3) throw new Error(`three clicks on bid rows landed on the ask side`);
    await market.getByRole("button", { name: "Cancel", exact: true }).click({ timeout: 10_000 });
  }
}

declare global {
  interface Window {
    __ladderTap: {
      workers: Worker[];
      ids: string[];
      frames: Record<string, { rowsVisible: number; rows: unknown[] }>;
      painted: PaintedBest[];
    };
  }
}
