import { describe, expect, it } from "vitest";
import {
  CSV_HEADER,
  PERIODS,
  csvCell,
  csvFileName,
  figures,
  filterTrades,
  fmtHold,
  fmtR,
  fromPosition,
  fromRow,
  groupByDay,
  loadRows,
  mergeTrades,
  monthGrid,
  patchBody,
  periodSince,
  tagStats,
  toCsv,
  type JournalRow,
  type PositionRisk,
} from "./model";

const NOW = new Date(2024, 2, 20, 12, 0).getTime();
const DAY = 86_400_000;

const row = (over: Partial<JournalRow> = {}): JournalRow => ({
  extId: "bnc_BTCUSDT_1",
  symbol: "BTCUSDT",
  side: "LONG",
  entry: 100,
  exit: 110,
  sizeUsd: 200,
  pnlUsd: 20,
  pnlPct: 10,
  openTime: NOW - DAY,
  closeTime: NOW - 1000,
  holdSec: 86399,
  tags: "binance,breakout",
  ...over,
});

const position: PositionRisk = {
  symbol: "ETHUSDT",
  positionAmt: "-2",
  entryPrice: "100",
  markPrice: "95",
  leverage: "5",
  unrealizedProfit: "10",
};

describe("journal rows as trades", () => {
  it("shows the side tag and the row's own tags without the source tags", () => {
    const t = fromRow(row(), {});
    expect(t.tags).toEqual(["LONG", "breakout"]);
    expect(t).toMatchObject({ sym: "BTC", size: 2, status: "closed", fromService: true });
    // Adding a tag sends the tags without the side tag, comma-joined; the note is unchanged.
    expect(patchBody(t, [...t.tags, "retest"], t.note)).toEqual({ tags: "breakout,retest" });
    expect(patchBody(t, t.tags, "plan")).toEqual({ note: "plan" });
  });

  it("shows the tags edited on this machine over the row's own", () => {
    const t = fromRow(row(), { bnc_BTCUSDT_1: { tags: ["fade-pump"], note: "mine" } });
    expect(t.tags).toEqual(["LONG", "fade-pump"]);
    // The row's own note wins over the local copy.
    expect(
      fromRow(row({ note: "service" }), { bnc_BTCUSDT_1: { tags: [], note: "mine" } }).note,
    ).toBe("service");
    expect(t.note).toBe("mine");
  });

  it("reads an open short from the position-risk texts", () => {
    const t = fromPosition(position, { ETHUSDT__SHORT: { tags: ["news"], note: "n" } });
    expect(t).toMatchObject({
      id: "ETHUSDT__SHORT",
      status: "open",
      side: "SHORT",
      size: 2,
      lev: 5,
      mark: 95,
      pnlUsd: 10,
      tags: ["SHORT", "news"],
      note: "n",
    });
    // (95 - 100) / 100 x 100 x 5, negated for a short.
    expect(t.pnlPct).toBeCloseTo(25, 9);
  });
});

describe("R and hold time", () => {
  it.each([
    ["a row's own R", { rMultiple: 1.5 }, "+1.50R", 86399],
    ["a break-even close", { rMultiple: 0 }, "+0.00R", 86399],
    ["a loss", { rMultiple: -1 }, "-1.00R", 86399],
    ["no initial stop", { rMultiple: null }, "—", 86399],
    // A row posted without a hold time takes it from its two times.
    ["no hold time", { holdSec: null, openTime: NOW - 90_000, closeTime: NOW }, "—", 90],
    ["neither time", { holdSec: undefined, openTime: null }, "—", null],
  ] as const)("%s", (_, over, r, hold) => {
    const t = fromRow(row(over), {});
    expect(fmtR(t.rMultiple)).toBe(r);
    expect(t.holdSec).toBe(hold);
  });
});

describe("paper closes", () => {
  const trades = mergeTrades(
    [
      row({ extId: "real-win", pnlUsd: 20, tags: "breakout" }),
      row({ extId: "real-loss", pnlUsd: -5, tags: "breakout", closeTime: NOW - 2000 }),
      row({ extId: "paper-win", pnlUsd: 300, tags: "breakout", source: "paper" }),
      row({ extId: "paper-loss", pnlUsd: -70, source: "paper", closeTime: NOW - 3000 }),
    ],
    [],
    {},
    {},
  );

  it("are marked and listed beside the real closes", () => {
    expect(trades.map((t) => [t.id, t.paper])).toEqual([
      ["real-win", false],
      ["real-loss", false],
      ["paper-win", true],
      ["paper-loss", true],
    ]);
    // A row from before rows had a source is the real account's.
    expect(fromRow(row({ source: undefined }), {}).paper).toBe(false);
  });

  it("stay out of the real account's figures, calendar and tag statistics", () => {
    expect(figures(trades)).toEqual({
      closed: 2,
      wins: 1,
      losses: 1,
      realized: 15,
      winRate: 50,
      paper: 2,
    });
    const days = [...groupByDay(trades).values()];
    expect(days.map((d) => [d.sum, d.count])).toEqual([[15, 2]]);
    expect(tagStats(trades).find((s) => s.tag === "breakout")).toMatchObject({
      count: 2,
      total: 15,
    });
  });
});

describe("filters", () => {
  const trades = mergeTrades(
    [
      row({ extId: "a", closeTime: NOW - 8 * DAY, pnlUsd: -5 }),
      row({ extId: "b", closeTime: NOW - 2 * DAY, symbol: "SOLUSDT", tags: "retest" }),
      row({ extId: "c", closeTime: null, openTime: null }),
    ],
    [position],
    {},
    {},
  );
  const ids = (f: Partial<Parameters<typeof filterTrades>[1]>) =>
    filterTrades(trades, { status: "ALL", tag: null, search: "", since: null, ...f }).map(
      (t) => t.id,
    );

  it.each([
    ["everything, the open position first, untimed last", {}, ["ETHUSDT__SHORT", "b", "a", "c"]],
    // 7D hides the close of 8 days ago, never the open position or a trade without a time.
    ["7D", { since: periodSince(PERIODS[5], NOW) }, ["ETHUSDT__SHORT", "b", "c"]],
    ["open", { status: "OPEN" as const }, ["ETHUSDT__SHORT"]],
    ["losses", { status: "LOSS" as const }, ["a"]],
    ["wins", { status: "WIN" as const }, ["ETHUSDT__SHORT", "b", "c"]],
    ["a tag", { tag: "retest" }, ["b"]],
    ["a symbol, any case", { search: "sol" }, ["b"]],
    ["a full symbol", { search: "ETHUSDT" }, ["ETHUSDT__SHORT"]],
  ])("%s", (_, f, want) => {
    expect(ids(f)).toEqual(want);
  });
});

describe("loading", () => {
  it.each([
    [26, 25],
    [3, 3],
    [0, 1],
  ])("with %i full pages on the service asks %i times", async (pages, requests) => {
    const asked: string[] = [];
    const rows = await loadRows((path) => {
      asked.push(path);
      const i = asked.length;
      return Promise.resolve({
        trades: i <= pages ? [row({ extId: `r${i}` })] : [],
        nextCursor: i < pages ? `c${i}` : null,
      });
    });
    expect(asked).toHaveLength(requests);
    expect(asked[0]).toBe("/trades?days=365&limit=200");
    if (pages > 1) expect(asked[1]).toBe("/trades?days=365&limit=200&before=c1");
    expect(rows).toHaveLength(Math.min(pages, 25));
  });
});

describe("calendar", () => {
  it("puts a 23:30 local close on that local day whatever its UTC date", () => {
    const late = new Date(2024, 2, 9, 23, 30).getTime();
    const days = groupByDay([fromRow(row({ closeTime: late }), {})]);
    expect([...days.keys()]).toEqual(["2024-03-09"]);
    expect(days.get("2024-03-09")).toMatchObject({ sum: 20, count: 1, wins: 1 });
  });

  it("lays six weeks from a Monday", () => {
    const grid = monthGrid(2024, 2); // March 2024 starts on a Friday
    expect(grid).toHaveLength(42);
    expect(grid[0]!.getDay()).toBe(1);
    expect(grid[0]!.getDate()).toBe(26);
    expect(grid[4]!.getDate()).toBe(1);
  });
});

describe("tag statistics", () => {
  it("counts closed trades only, largest total first", () => {
    const trades = mergeTrades(
      [
        row({ extId: "1", tags: "breakout", pnlUsd: 10 }),
        row({ extId: "2", tags: "breakout", pnlUsd: -4 }),
        row({ extId: "3", tags: "chased", pnlUsd: -8 }),
      ],
      [{ ...position, positionAmt: "1" }],
      {},
      { ETHUSDT__LONG: { tags: ["breakout"], note: "" } },
    );
    const stats = tagStats(trades);
    // The open position's breakout tag does not count; LONG sums every closed long.
    expect(stats.map((s) => [s.tag, s.total])).toEqual([
      ["breakout", 6],
      ["LONG", -2],
      ["chased", -8],
    ]);
    expect(stats[0]).toEqual({
      tag: "breakout",
      count: 2,
      wins: 1,
      losses: 1,
      total: 6,
      winRate: 50,
    });
  });
});

describe("CSV", () => {
  it.each([
    ["plain", "BTCUSDT", "BTCUSDT"],
    ["a comma", "a,b", '"a,b"'],
    ["a quote", 'say "hi"', '"say ""hi"""'],
    ["a line feed", "one\ntwo", '"one\ntwo"'],
    ["a semicolon", "a;b", '"a;b"'],
    ["a formula", "=1+1", "'=1+1"],
    ["a formula with a comma", "=SUM(A1,A2)", `"'=SUM(A1,A2)"`],
    ["a leading plus, minus, at", "+x", "'+x"],
    ["a leading tab", "\tx", "'\tx"],
    ["a negative number", -12.5, "-12.5"],
    ["no value", null, ""],
  ] as const)("%s", (_, value, want) => {
    expect(csvCell(value)).toBe(want);
  });

  it("writes a byte-order mark, the header and one line a trade", () => {
    const t = fromRow(row({ note: "=1+1", pnlUsd: -3.456, pnlPct: -1.5, tags: "a,b" }), {});
    const text = toCsv([t]);
    expect(text.startsWith("\ufeff" + CSV_HEADER + "\n")).toBe(true);
    const line = text.split("\n")[1];
    expect(line).toBe(
      `BTCUSDT,LONG,closed,2,1,100,110,-3.46,-1.50,${new Date(NOW - DAY).toISOString()},` +
        `${new Date(NOW - 1000).toISOString()},LONG|a|b,'=1+1`,
    );
    expect(csvFileName(new Date(2024, 0, 5))).toBe("halvern_journal_2024-01-05.csv");
  });
});

it.each([
  [45, "45s"],
  [600, "10m"],
  [3 * 3600 + 300, "3h 5m"],
])("hold of %i s reads %s", (sec, want) => {
  expect(fmtHold(sec)).toBe(want);
});
