import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The chart library reads the display's pixel ratio through matchMedia when it loads; jsdom has
// none.
vi.hoisted(() => {
  window.matchMedia ??= ((query: string) => ({
    matches: false,
    media: query,
    addEventListener: () => {},
    removeEventListener: () => {},
  })) as unknown as typeof window.matchMedia;
});

import { cleanup, click, key, render, typeInto } from "@halvern/ui/testing";
import { SERVICE_META_KEY, type JournalRow, type PositionRisk } from "./model";
import { TradeJournal, type TradeJournalProps } from "./TradeJournal";
import { ROW_HEIGHT, rowWindow } from "./TradeList";

const NOW = Date.now();
const DAY = 86_400_000;

const ROWS: JournalRow[] = [
  {
    extId: "bnc_BTCUSDT_1",
    symbol: "BTCUSDT",
    side: "LONG",
    entry: 100,
    exit: 110,
    sizeUsd: 200,
    pnlUsd: 20,
    pnlPct: 10,
    openTime: NOW - DAY - 3_600_000,
    closeTime: NOW - DAY,
    holdSec: 3600,
    rMultiple: 2,
    tags: "binance,breakout",
    fills: {
      opening: [
        {
          id: 1,
          side: "BUY",
          qty: "2",
          price: "100",
          commission: "0.08",
          realizedPnl: "0",
          time: NOW - DAY - 3_600_000,
        },
      ],
      closing: [
        {
          id: 2,
          side: "SELL",
          qty: "2",
          price: "110",
          commission: "0.088",
          realizedPnl: "20",
          time: NOW - DAY,
        },
      ],
    },
  },
  {
    extId: "t-SOLUSDT-5--300",
    symbol: "SOLUSDT",
    side: "SHORT",
    entry: 20,
    exit: 21,
    sizeUsd: 63,
    pnlUsd: -3,
    pnlPct: -4.76,
    closeTime: NOW - 8 * DAY,
    tags: "terminal",
  },
];

const POSITION: PositionRisk = {
  symbol: "ETHUSDT",
  positionAmt: "1",
  entryPrice: "2000",
  markPrice: "2010",
  leverage: "1",
  unrealizedProfit: "10",
};

const calls: Array<{ path: string; method: string; body?: unknown }> = [];
let failLoad = false;

const api: TradeJournalProps["api"] = (path, init) => {
  calls.push({ path, method: init?.method ?? "GET", body: init?.body });
  if (path.startsWith("/trades?")) {
    if (failLoad) return Promise.reject(new Error("the service is unreachable"));
    return Promise.resolve({ trades: ROWS, nextCursor: null });
  }
  return Promise.resolve({});
};

/** Types into a React-controlled text area, as typeInto does for an input. */
function typeNote(area: Element | null, value: string) {
  if (!(area instanceof HTMLTextAreaElement)) throw new Error("not a text area");
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")?.set;
  act(() => {
    setter?.call(area, value);
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const text = () => document.body.textContent ?? "";
const button = (label: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === label) ?? null;
const rowIds = () =>
  [...document.querySelectorAll(".hj-row")].map((r) => r.getAttribute("data-id"));

async function mount(props: Partial<TradeJournalProps> = {}) {
  render(
    <TradeJournal
      api={api}
      onSync={null}
      syncLabel="Connect a Binance key"
      openPositions={[POSITION]}
      fapiBase="http://venue.test"
      {...props}
    />,
  );
  await settle();
}

// The trade chart's venue: a single candle, which is no chart.
const klines = vi.fn<(url: string) => Promise<Response>>(() =>
  Promise.resolve(new Response(JSON.stringify([[NOW, "1", "1", "1", "1", "1"]]))),
);

beforeEach(() => {
  vi.stubGlobal("fetch", klines);
  localStorage.clear();
  calls.length = 0;
  failLoad = false;
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("the trade journal", () => {
  it("lists the open position first, then the service rows, and shows the selected detail", async () => {
    await mount();
    expect(calls.map((c) => c.path)).toEqual(["/trades?days=365&limit=200"]);
    expect(rowIds()).toEqual(["ETHUSDT__LONG", "bnc_BTCUSDT_1", "t-SOLUSDT-5--300"]);
    expect(text()).toContain("3 trades · 2 closed · winrate 50%");
    expect(text()).toContain("✓ 2 positions");
    click(document.querySelector('[data-id="bnc_BTCUSDT_1"]'));
    const detail = document.querySelector(".hj-detail")?.textContent ?? "";
    expect(detail).toContain("+2.00R");
    expect(detail).toContain("1h 0m");
    expect(detail).toContain("Loaded from Binance");
    expect(detail).toContain("EXECUTIONS · 1 entry / 1 exit");
    // Source tags never show; the side tag always does.
    const tags = [...document.querySelectorAll(".hj-tageditor .hj-tag")].map((t) =>
      t.textContent?.replace("×", ""),
    );
    expect(tags).toEqual(["LONG", "breakout"]);
    expect(detail).not.toContain("Chart unavailable");
    // The chart comes with its library, loaded on first use.
    await vi.waitFor(
      async () => {
        await settle();
        expect(document.querySelector(".hj-detail")?.textContent).toContain(
          "Chart unavailable for this instrument",
        );
      },
      { timeout: 10_000 },
    );
    const asked = new URL(String(klines.mock.calls.at(-1)?.[0]));
    expect(asked.origin + asked.pathname).toBe("http://venue.test/fapi/v1/klines");
    // A trade of a full hour is drawn on five-minute candles.
    expect(asked.searchParams.get("interval")).toBe("5m");
    expect(asked.searchParams.get("symbol")).toBe("BTCUSDT");
  });

  it("stores an added tag here and sends the tags without the side tag", async () => {
    await mount();
    click(document.querySelector('[data-id="bnc_BTCUSDT_1"]'));
    click(button("+ ADD"));
    const input = document.querySelector<HTMLInputElement>(".hj-tagadd input");
    typeInto(input, "retest");
    key(input, "Enter");
    await settle();
    expect(calls.at(-1)).toEqual({
      path: "/trades/bnc_BTCUSDT_1",
      method: "PATCH",
      body: { tags: "breakout,retest" },
    });
    expect(JSON.parse(localStorage.getItem(SERVICE_META_KEY) ?? "{}")).toEqual({
      bnc_BTCUSDT_1: { tags: ["breakout", "retest"], note: "" },
    });
    // A note with a formula is sent as text, and only the note.
    typeNote(document.querySelector("textarea"), "=1+1");
    click(button("SAVE"));
    await settle();
    expect(calls.at(-1)).toEqual({
      path: "/trades/bnc_BTCUSDT_1",
      method: "PATCH",
      body: { note: "=1+1" },
    });
    expect(text()).toContain("✓ SAVED");
  });

  it.each([
    ["WIN", ["ETHUSDT__LONG", "bnc_BTCUSDT_1"]],
    ["LOSS", ["t-SOLUSDT-5--300"]],
    ["OPEN", ["ETHUSDT__LONG"]],
  ])("filters by status %s", async (status, want) => {
    await mount();
    click(button(status));
    expect(rowIds()).toEqual(want);
  });

  it("narrows by period down to 7D, which hides a close of 8 days ago but not the open position", async () => {
    await mount();
    for (let i = 0; i < 5; i++) click(document.querySelector(".hj-period"));
    expect(document.querySelector(".hj-period")?.textContent).toBe("7D · 2");
    expect(rowIds()).toEqual(["ETHUSDT__LONG", "bnc_BTCUSDT_1"]);
  });

  it("shows a failed load with its message and loads again on retry", async () => {
    failLoad = true;
    await mount();
    expect(text()).toContain("the service is unreachable");
    failLoad = false;
    click(button("⚠ Error · Retry"));
    await settle();
    expect(rowIds()).toHaveLength(3);
  });

  it("runs the host's sync before loading and shows its messages", async () => {
    let release = () => {};
    const onSync = vi.fn(
      (setMessage: (m: string) => void) =>
        new Promise<void>((resolve) => {
          setMessage("Syncing BTCUSDT…");
          release = resolve;
        }),
    );
    await mount({ onSync, syncHint: "hint" });
    expect(text()).not.toContain("Connect a Binance key");
    calls.length = 0;
    click(button("↻ Sync Binance"));
    await settle();
    expect(text()).toContain("Syncing BTCUSDT…");
    expect(calls).toEqual([]);
    release();
    await settle();
    expect(calls.map((c) => c.path)).toEqual(["/trades?days=365&limit=200"]);
  });

  it("shows the host's label when there is no sync", async () => {
    await mount();
    expect(button("↻ Sync Binance")).toBeNull();
    expect(text()).toContain("Connect a Binance key");
  });

  it("lists a calendar day's trades and picks one back in the list", async () => {
    await mount();
    click(button("Calendar"));
    const close = new Date(NOW - DAY);
    const day = `${close.getFullYear()}-${String(close.getMonth() + 1).padStart(2, "0")}-${String(close.getDate()).padStart(2, "0")}`;
    const cell = document.querySelector(`[data-day="${day}"]`);
    expect(cell?.textContent).toContain("+20.00 $");
    expect(cell?.textContent).toContain("1 tr · 1W");
    click(cell);
    expect(text()).toContain("+20.00 $ · 1 trades · 1W");
    click([...document.querySelectorAll(".hj-cal__day .hj-stat")][0]);
    expect(document.querySelector(".hj-row--on")?.getAttribute("data-id")).toBe("bnc_BTCUSDT_1");
  });

  it("builds only the rows in view of a long journal and follows the scroll", async () => {
    const long: JournalRow[] = Array.from({ length: 1000 }, (_, i) => ({
      ...ROWS[1]!,
      extId: `t-${i}`,
      closeTime: NOW - i * 60_000,
    }));
    await mount({
      openPositions: [],
      api: () => Promise.resolve({ trades: long, nextCursor: null }),
    });
    const list = document.querySelector(".hj-rows") as HTMLElement;
    // The whole journal's height, so the scroll bar is the journal's.
    expect((list.firstElementChild as HTMLElement).style.height).toBe(`${1000 * ROW_HEIGHT}px`);
    const before = rowIds();
    expect(before[0]).toBe("t-0");
    expect(before.length).toBeLessThan(50);
    act(() => {
      list.scrollTop = 500 * ROW_HEIGHT;
      list.dispatchEvent(new Event("scroll"));
    });
    const after = rowIds();
    expect(after).toContain("t-500");
    expect(after).not.toContain("t-0");
    expect(after.length).toBeLessThan(50);
    // A filter that matches nothing leaves no rows and says so.
    typeInto(document.querySelector(".hj-search"), "ZZZ");
    expect(rowIds()).toEqual([]);
    expect(text()).toContain("No trades match the filter.");
  });
});

describe("the list's window", () => {
  it.each([
    // count, scrollTop, height → the rows built
    [1000, 0, 500, [0, 18]],
    [1000, 500 * ROW_HEIGHT, 500, [492, 518]],
    [1000, 995 * ROW_HEIGHT, 500, [987, 1000]],
    [5, 0, 500, [0, 5]],
    [0, 0, 500, [0, 0]],
    // Scrolled past the end of a list that has just shrunk.
    [5, 500 * ROW_HEIGHT, 500, [5, 5]],
  ] as const)("%i rows scrolled to %i in %i px → %j", (count, top, height, want) => {
    expect(rowWindow(count, top, height)).toEqual(want);
  });
});
