// The statistics view: how long the search has been active, the tables' order, filter and run
// labels, the theoretical account's curve, the trade chart's stop path, exit and markers, and the
// view and its trade chart against a bot service on loopback.

import { act } from "react";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";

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
import { cleanup, click, render } from "@halvern/ui/testing";
import type { BotStatsResponse, TheoreticalPnlResponse, TradeChartResponse } from "../botsTypes";
import { startFakeBotService, type FakeBotService, type ServiceAnswer } from "../botServiceFake";
import { activeSinceText, instanceLabel, symbolRows, type InstanceRow } from "./statsView";
import { curveGeometry } from "./TheoreticalAccountPanel";
import {
  MARKER_STEP_PX,
  barTime,
  exitPrice,
  paddedRange,
  placeMarkers,
  stopPathValues,
  tradePoints,
  type TradePoint,
} from "./tradeChart";

const WAIT = { timeout: 5000 };
const NOW = Date.parse("2026-12-15T12:00:00Z");
const ago = (ms: number) => new Date(NOW - ms).toISOString();

describe("search active since", () => {
  it.each<[string | null, string]>([
    [ago(30_000), "<1m"],
    [ago(59 * 60_000), "59m"],
    [ago(60 * 60_000), "1h 0m"],
    [ago(61 * 60_000), "1h 1m"],
    [ago(26 * 3_600_000 + 5 * 60_000), "26h 5m"],
    [null, "—"],
  ])("%s reads %s", (since, text) => {
    expect(activeSinceText(since, NOW)).toBe(text);
  });
});

const agg = { found: 0, trades: 0, wins: 0, losses: 0, winRate: 0, avgR: 0, totalR: 0, pnlUsd: 0 };
const run = (id: string, symbol: string, state: InstanceRow["state"], scriptName = "Dip") => ({
  ...agg,
  instanceId: id,
  scriptId: "s1",
  scriptName,
  symbol,
  mode: "PAPER" as const,
  state,
  startedAt: null,
  stoppedAt: null,
});

describe("the symbol table", () => {
  const stats = {
    bySymbol: [
      { ...agg, symbol: "BTCUSDT", instances: 1, trades: 2 },
      { ...agg, symbol: "ETHUSDT", instances: 3, trades: 2 },
      { ...agg, symbol: "SOLUSDT", instances: 1, trades: 5 },
    ],
    byInstance: [run("a", "BTCUSDT", "STOPPED"), run("b", "ETHUSDT", "HALTED_RISK")],
  };
  it.each<[string, boolean, string[]]>([
    ["", false, ["SOLUSDT", "ETHUSDT", "BTCUSDT"]],
    [" eth ", false, ["ETHUSDT"]],
    ["", true, ["ETHUSDT"]],
    ["btc", true, []],
  ])("filter %j, active only %s", (filter, activeOnly, expected) => {
    expect(symbolRows(stats, filter, activeOnly).map((r) => r.symbol)).toEqual(expected);
  });

  it.each<[string, string]>([
    ["BTCUSDT", "Dip"],
    ["Dip", "BTCUSDT · PAPER"],
    ["Other", "BTCUSDT · Dip"],
  ])("a run under the row %s reads %s", (rowName, label) => {
    expect(instanceLabel(run("a", "BTCUSDT", "RUNNING"), rowName)).toBe(label);
  });
});

describe("the theoretical account's curve", () => {
  it.each<[string, number[], boolean | null]>([
    ["one point draws nothing", [1000], null],
    ["ending above the start", [1000, 980, 1040], true],
    ["ending below the start", [1000, 1020, 990], false],
    ["flat at the start", [1000, 1000], true],
  ])("%s", (_name, equity, up) => {
    const g = curveGeometry(
      equity.map((e) => ({ equity: e })),
      1000,
    );
    expect(g === null ? null : g.up).toBe(up);
    if (g === null) return;
    const ys = g.points.split(" ").map((p) => Number(p.split(",")[1]));
    for (const y of [...ys, g.baseY]) expect(y >= 4 && y <= 86).toBe(true);
  });
});

const chart: TradeChartResponse = {
  ok: true,
  hasLevels: true,
  fullyCovered: true,
  entry: 100,
  sl: 95,
  tps: [
    { price: 105, weight: 0.5, hit: true },
    { price: 110, weight: 0.5, hit: false },
  ],
  side: "LONG",
  openTs: 120,
  closeTs: 300,
  closeReason: "SL",
  pnlR: 0.4,
  candles: [60, 120, 180, 240, 300, 360].map((t) => ({ t, o: 100, h: 101, l: 99, c: 100, v: 1 })),
  hits: { tp1Ts: 180, tp2Ts: null, tp3Ts: null },
  slPath: [
    { ts: 120, price: 95 },
    { ts: 180, price: 100 },
    { ts: 240, price: 102 },
    { ts: 360, price: 104 },
  ],
  reconciled: true,
};

describe("the trade chart", () => {
  it("aligns the stop path to the candles, carried forward, blank outside the trade", () => {
    expect(stopPathValues(chart)).toEqual([null, 95, 100, 102, 102, null]);
  });

  it.each<[string, Partial<TradeChartResponse>, number]>([
    ["an SL exit after the stop moved: the last moved stop", {}, 102],
    ["no stop path: the initial stop", { slPath: [] }, 95],
    ["a target exit: the last target", { closeReason: "TP" }, 110],
    ["a target exit without targets: the entry", { closeReason: "TP", tps: [] }, 100],
  ])("%s", (_name, change, price) => {
    expect(exitPrice({ ...chart, ...change })).toBe(price);
  });

  it("marks entry, each hit target and the exit, only with recorded levels", () => {
    const colors = { bull: "g", bear: "r" };
    expect(
      tradePoints(chart, colors).map((p) => [p.label, p.time, p.price, p.icon, p.color]),
    ).toEqual([
      ["ENTRY", 120, 100, "▲", "g"],
      ["TP1", 180, 105, "●", "g"],
      ["SL", 300, 102, "✖", "g"],
    ]);
    expect(tradePoints({ ...chart, side: "SHORT", pnlR: -1 }, colors).map((p) => p.icon)).toEqual([
      "▼",
      "●",
      "✖",
    ]);
    expect(tradePoints({ ...chart, hasLevels: false }, colors)).toEqual([]);
  });

  it("stacks two markers of one bar 16 px apart and leaves out points off the plot", () => {
    const point = (label: string, time: number, price: number): TradePoint => ({
      time,
      price,
      label,
      color: "g",
      icon: "●",
    });
    const placed = placeMarkers(
      [
        point("ENTRY", 10, 100),
        point("SL", 10, 100.2),
        point("far", 10, 500),
        point("none", 10, Number.NaN),
      ],
      (t) => t * 10,
      (p) => 400 - p * 2,
      { left: 0, top: 0, width: 400, height: 300 },
    );
    expect(placed.map((m) => [m.point.label, m.x, Math.round(m.y * 10) / 10])).toEqual([
      ["ENTRY", 100, 200],
      ["SL", 100, 199.6 - MARKER_STEP_PX],
    ]);
  });

  it.each<[number, number]>([
    [59, 59],
    [60, 60],
    [61, 60],
    [150, 120],
    [1000, 180],
  ])("a moment at %i sits on the bar of %i", (t, bar) => {
    expect(barTime([60, 120, 180], t)).toBe(bar);
  });

  it.each<[number[], number[], [number, number]]>([
    [[], [], [0, 1]],
    [[110], [100], [99.2, 110.8]],
    [[5], [5], [4, 6]],
  ])("prices %j / %j span %j", (highs, lows, range) => {
    const [lo, hi] = paddedRange(highs, lows);
    expect([Math.round(lo * 10) / 10, Math.round(hi * 10) / 10]).toEqual(range);
  });
});

const STATS: BotStatsResponse = {
  overall: {
    found: 4,
    trades: 3,
    wins: 2,
    losses: 1,
    winRate: 66.7,
    avgR: 0.67,
    totalR: 2,
    pnlUsd: 12.5,
  },
  byScript: [
    {
      ...agg,
      scriptId: "s1",
      scriptName: "Dip",
      instances: 2,
      found: 4,
      trades: 3,
      winRate: 66.7,
      avgR: 0.67,
      totalR: 2,
      pnlUsd: 12.5,
    },
  ],
  bySymbol: [
    { ...agg, symbol: "ETHUSDT", instances: 1, found: 1 },
    { ...agg, symbol: "BTCUSDT", instances: 1, found: 3, trades: 3, totalR: 2 },
  ],
  byInstance: [run("i1", "BTCUSDT", "RUNNING"), run("i2", "ETHUSDT", "STOPPED")],
  recentTrades: [
    {
      id: "t1",
      instanceId: "i1",
      scriptName: "Dip",
      symbol: "BTCUSDT",
      side: "LONG",
      entry: 100,
      qty: 1,
      pnlUsd: 4,
      pnlR: 0.4,
      openTs: ago(3_600_000),
      closeTs: ago(60_000),
    },
  ],
  search: {
    activeSince: new Date(Date.now() - 61 * 60_000).toISOString(),
    foundLast24h: 4,
    foundLast1h: 1,
  },
};

const THEORY: TheoreticalPnlResponse = {
  ok: true,
  startBudget: 1000,
  riskPct: 2,
  finalEquity: 1008,
  totalReturnPct: 0.8,
  tradesConsidered: 3,
  tradesAccepted: 1,
  tradesSkippedBudget: 1,
  tradesSkippedEntryMissed: 1,
  trades: [],
  skippedBudget: [
    {
      id: "b",
      symbol: "ETHUSDT",
      side: "LONG",
      openTs: 1000,
      wouldRiskUsd: 20,
      lockedAtTheTime: 990,
      equityAtTheTime: 1000,
    },
  ],
  skippedEntryMissed: [
    {
      id: "e",
      symbol: "SOLUSDT",
      side: "SHORT",
      entry: 150.5,
      realOpenTs: 1000,
      cancelledAt: 2000,
    },
  ],
  equityCurve: [
    { ts: null, equity: 1000 },
    { ts: 1, equity: 1008 },
  ],
};

describe("the statistics view", () => {
  let service: FakeBotService;
  let view: typeof import("./BotsStats");
  let statsAnswer: ServiceAnswer = { body: STATS };
  let chartRequests: string[] = [];

  beforeAll(async () => {
    service = await startFakeBotService(({ url }) => {
      if (url === "/bot-instances/stats?limit=50") return statsAnswer;
      if (url === "/bot-instances/theoretical-pnl?startBudget=1000&riskPct=2")
        return { body: THEORY };
      if (url.endsWith("/chart")) {
        chartRequests.push(url);
        return { body: { ...chart, candles: [] } };
      }
      return { status: 404, body: { error: "not found" } };
    });
    view = await import("./BotsStats");
  });
  afterAll(() => service.close());
  afterEach(() => {
    cleanup();
    chartRequests = [];
  });

  const settle = (check: () => void) =>
    vi.waitFor(async () => {
      await act(async () => {});
      check();
    }, WAIT);
  const tile = (root: Element, label: string) =>
    root.querySelector(`[data-tile="${label}"]`)?.textContent ?? null;

  // The whole view and its trade chart mount here: seconds on a machine busy with the builds.
  it("shows the tiles, opens a row's runs, a run's view and a closed trade's chart", async () => {
    const onOpen = vi.fn();
    const { container } = render(<view.BotsStats onOpenInstance={onOpen} />);
    await settle(() => expect(tile(container, "instances")).toBe("2"));
    expect(
      ["closed trades", "win rate", "avg R", "total R", "PnL $", "search active since"].map((l) =>
        tile(container, l),
      ),
    ).toEqual(["3", "67%", "0.67R", "2.00R", "+12.50$", "1h 1m"]);
    await settle(() => expect(tile(container, "skipped (no entry)")).toBe("1"));

    // By symbol, most closed trades first; a row without closed trades shows no figures.
    const symbolRowsShown = [...container.querySelectorAll('[data-stats-row$="USDT"]')];
    expect(symbolRowsShown.map((r) => r.textContent)).toEqual([
      "▸BTCUSDT1330%0.00R2.00R0.00$",
      "▸ETHUSDT110————",
    ]);
    click(container.querySelector('[data-stats-row="s1"]'));
    expect(
      [...container.querySelectorAll("[data-stats-instance]")].map((r) => r.textContent),
    ).toEqual(["● BTCUSDT · PAPER", "● ETHUSDT · PAPER"]);
    click(container.querySelector('[data-stats-instance="i2"]'));
    expect(onOpen).toHaveBeenCalledWith("i2");

    click(container.querySelector('[data-recent-trade="t1"]'));
    await settle(() =>
      expect(container.querySelector("[data-trade-chart-box]")?.textContent).toContain(
        "no candle data for this period",
      ),
    );
    expect(chartRequests).toEqual(["/bot-instances/i1/trades/t1/chart"]);
    expect(container.querySelector("[data-trade-chart-box]")?.textContent).toContain("closed: SL");
    click(container.querySelector("[data-trade-chart-backdrop]"));
    expect(container.querySelector("[data-trade-chart-box]")).toBeNull();
  }, 20_000);

  it("lists the skipped trades of the theoretical account", async () => {
    const { container } = render(<view.BotsStats onOpenInstance={() => {}} />);
    await settle(() => expect(tile(container, "skipped (budget)")).toBe("1"));
    const skippedButton = [...container.querySelectorAll("button")].find(
      (b) => b.textContent === "skipped (2)",
    );
    click(skippedButton);
    const lines = [...container.querySelectorAll("[data-theoretical-skips] div")].map(
      (d) => d.textContent,
    );
    expect(lines[0]).toMatch(
      /^ETHUSDT LONG at .+ - not enough budget: needed \$20\.00, \$990\.00 of \$1000\.00 already committed$/,
    );
    expect(lines[1]).toMatch(
      /^SOLUSDT SHORT - theoretical limit at 150\.5 cancelled .+ - price moved >0\.5% away before touching the entry$/,
    );
  });

  it("shows a failed load with retry", async () => {
    statsAnswer = { status: 500, body: { error: "stats are down" } };
    const { container } = render(<view.BotsStats onOpenInstance={() => {}} />);
    await settle(() => expect(container.textContent).toBe("error: stats are downretry"));
    statsAnswer = { body: STATS };
    click([...container.querySelectorAll("button")].find((b) => b.textContent === "retry"));
    await settle(() => expect(tile(container, "instances")).toBe("2"));
  });
});
