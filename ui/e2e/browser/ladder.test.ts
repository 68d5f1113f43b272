// The ladder panel in the built pages, fed by the fake core with the recorded SUSHIUSDT book: it
// centres on the book, zooms with Ctrl + wheel inside its span limits, returns to the mid after
// the recentre delay (on Playwright's fake clock), and when the grid worker fails it falls back
// to painting on the page and goes on painting.

import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { LADDER_TAP } from "../shared/ladderTap";
import { recordedBookEvents, type BookEvent } from "../shared/recorded";
import { openWithFakeCore, pagesPerFile, resetStorage } from "./harness";

const ui = pagesPerFile();

const CORE = `{
  lock_status: () => ({ enabled: false, unlocked: true }),
  get_session: () => ({ token: "t-1", user: { id: 1 } }),
  installer_language: () => "en",
  subscribe_symbol: () => null,
  unsubscribe_symbol: () => null,
}`;

const SYMBOL = "SUSHIUSDT";
const PANEL = `ladder:${SYMBOL}:inst1`;
const TREE = { type: "stack", id: "A", panels: [PANEL], active: PANEL };
const EVENTS = recordedBookEvents(SYMBOL);

interface SeenFrame {
  rowsVisible: number;
  rows: { priceText: string; bid: boolean; ask: boolean }[];
}

async function openLadder(opts: { fakeClock?: boolean } = {}): Promise<Page> {
  const page = await openWithFakeCore(ui.browser, CORE);
  await page.addInitScript({ content: LADDER_TAP });
  if (opts.fakeClock) await page.clock.install();
  await page.goto(`${ui.server.origin}/index.html`);
  if (opts.fakeClock) await page.clock.runFor(2000);
  await page.locator(".ht-dock").waitFor({ timeout: 20_000 });
  await resetStorage(page, {
    "ht.dockTree.v2": JSON.stringify(TREE),
    "ht.ladder.stepBySymbol": JSON.stringify({ SUSHIUSDT: 1 }),
  });
  await page.reload();
  if (opts.fakeClock) await page.clock.runFor(2000);
  await page.locator(".ht-ladder__fg").waitFor({ timeout: 10_000 });
  return page;
}

async function emit(page: Page, events: readonly BookEvent[]): Promise<void> {
  await page.evaluate((list) => {
    for (const e of list) window.__htFakeIpc?.emit(e.event, e.payload);
  }, events as BookEvent[]);
}

/** The newest grid frame the worker was sent. */
async function lastFrame(page: Page): Promise<SeenFrame | null> {
  return page.evaluate(() => {
    const tap = window.__ladderTap;
    const f = tap.frames[tap.ids[tap.ids.length - 1] ?? ""];
    if (!f) return null;
    const rows = f.rows as { priceText: string; priceHi: { bid: boolean; ask: boolean } }[];
    return {
      rowsVisible: f.rowsVisible,
      rows: rows.map((r) => ({ priceText: r.priceText, bid: r.priceHi.bid, ask: r.priceHi.ask })),
    };
  });
}

/** The best bid and ask after applying the events as a window does. */
function replay(events: readonly BookEvent[]): { bid: number; ask: number } {
  const bids = new Map<number, number>();
  const asks = new Map<number, number>();
  for (const e of events) {
    if (e.event === "bookSnapshot") {
      bids.clear();
      asks.clear();
    }
    for (const [side, list] of [
      [bids, e.payload.bids],
      [asks, e.payload.asks],
    ] as const) {
      for (const [p, q] of list) {
        if (q === 0) side.delete(p);
        else side.set(p, q);
      }
    }
  }
  return { bid: Math.max(...bids.keys()), ask: Math.min(...asks.keys()) };
}

const middle = (f: SeenFrame) => Number(f.rows[Math.floor(f.rowsVisible / 2)]?.priceText);
const bestRows = (f: SeenFrame) => ({
  bid: Number(f.rows.find((r) => r.bid)?.priceText),
  ask: Number(f.rows.find((r) => r.ask)?.priceText),
});
/** The step the ladder paints, in ticks of 0.001 (the tick guessed from the price): an added
 *  ladder keeps its step to itself. */
const paintedStep = async (page: Page) => {
  const rows = ((await lastFrame(page)) as SeenFrame).rows;
  return Math.round((Number(rows[0]?.priceText) - Number(rows[1]?.priceText)) / 0.001);
};

describe("the ladder panel on recorded events", () => {
  it("centres on the book, with the best bid and ask rows of the replayed book", async () => {
    const page = await openLadder();
    await emit(page, EVENTS);
    await expect.poll(async () => (await lastFrame(page))?.rows.some((r) => r.bid)).toBe(true);
    const frame = (await lastFrame(page)) as SeenFrame;
    const book = replay(EVENTS);
    expect(bestRows(frame)).toEqual(book);
    // Following the mid: the middle row is within the 3-row zone of it.
    expect(Math.abs(middle(frame) - (book.bid + book.ask) / 2)).toBeLessThanOrEqual(0.003 + 1e-9);
    await page.close();
  });

  it("zooms with Ctrl + wheel one notch at a time, inside the span limits", async () => {
    const page = await openLadder();
    await emit(page, EVENTS);
    await expect.poll(async () => (await lastFrame(page))?.rows.some((r) => r.bid)).toBe(true);
    const frame = (await lastFrame(page)) as SeenFrame;
    const fine = bestRows(frame);
    const mid = (fine.bid + fine.ask) / 2;
    const box = await page.locator(".ht-ladder__fg").boundingBox();
    if (!box) throw new Error("no ladder");
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, 100);
    await expect.poll(() => paintedStep(page)).toBe(2);
    // The coin's stored step is the base ladder's: an added ladder zooms alone.
    expect(await page.evaluate(() => localStorage.getItem("ht.ladder.stepBySymbol"))).toBe(
      JSON.stringify({ SUSHIUSDT: 1 }),
    );
    for (let i = 0; i < 40; i++) await page.mouse.wheel(0, 100);
    // At most 30 % of the price over the visible rows: tick 0.001 (guessed from the price).
    const m1 = (mid * 0.01) / (frame.rowsVisible * 0.001);
    await expect.poll(() => paintedStep(page)).toBe(Math.floor(30 * m1));
    for (let i = 0; i < 60; i++) await page.mouse.wheel(0, -100);
    await expect.poll(() => paintedStep(page)).toBe(1);
    await page.keyboard.up("Control");
    await page.close();
  });

  it("goes back to following the mid 4 s after the pointer leaves a wheel-scrolled ladder, on the fake clock", async () => {
    const page = await openLadder({ fakeClock: true });
    await emit(page, EVENTS);
    await page.clock.runFor(100);
    const following = middle((await lastFrame(page)) as SeenFrame);
    const box = await page.locator(".ht-ladder__fg").boundingBox();
    if (!box) throw new Error("no ladder");
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < 6; i++) await page.mouse.wheel(0, -100);
    await page.clock.runFor(100);
    expect(middle((await lastFrame(page)) as SeenFrame)).toBeCloseTo(following + 0.006, 9);
    // A pointer resting over the rows holds the ladder still, however long it rests.
    await page.clock.runFor(5000);
    expect(middle((await lastFrame(page)) as SeenFrame)).toBeCloseTo(following + 0.006, 9);
    // The 4 s count starts when the pointer leaves.
    await page.mouse.move(box.x + box.width / 2, box.y + box.height + 40);
    await page.clock.runFor(3500);
    expect(middle((await lastFrame(page)) as SeenFrame)).toBeCloseTo(following + 0.006, 9);
    await page.clock.runFor(1000);
    expect(middle((await lastFrame(page)) as SeenFrame)).toBeCloseTo(following, 9);
    await page.close();
  });

  it("falls back to painting on the page when the grid worker fails, and keeps painting", async () => {
    const page = await openLadder();
    const logged: string[] = [];
    page.on("console", (m) => logged.push(m.text()));
    await emit(page, EVENTS.slice(0, 1));
    await expect.poll(async () => (await lastFrame(page))?.rows.length ?? 0).toBeGreaterThan(0);
    // A frame the painter cannot read makes the worker throw.
    await page.evaluate(() => {
      const tap = window.__ladderTap;
      tap.workers[0]?.postMessage({
        type: "frame",
        id: tap.ids[0],
        frame: { w: 10, h: 10, dpr: 1 },
      });
    });
    await expect
      .poll(() =>
        logged.some((l) =>
          l.startsWith("[ladder] grid worker failed — drawing on the main thread:"),
        ),
      )
      .toBe(true);

    // A fresh background element, painted on the page.
    const painted = () =>
      page.evaluate(() => {
        const bg = document.querySelector<HTMLCanvasElement>(".ht-ladder__bg");
        const ctx = bg?.getContext("2d");
        if (!bg || !ctx || bg.width === 0) return null;
        const data = ctx.getImageData(0, 0, bg.width, bg.height).data;
        let hash = 0;
        for (let i = 0; i < data.length; i += 4) hash = (hash * 31 + data[i] + data[i + 1] * 7) | 0;
        return hash;
      });
    await expect.poll(painted).not.toBeNull();
    const before = await painted();
    await emit(page, EVENTS.slice(1));
    await expect.poll(painted).not.toBe(before);
    await page.close();
  });
});
