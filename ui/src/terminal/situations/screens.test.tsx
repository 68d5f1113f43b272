import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, render, typeInto } from "@halvern/ui/testing";
import { ManualClock } from "../../shared/manualClock";
import { situationsApi } from "./api";
import { SituationsScreen } from "./SituationsScreen";
import type { MiniChartProps } from "../grid/MiniChart";
import type { ChartPanelProps } from "../chart/ChartPanel";
import type { DrawingsApi } from "../chart/drawings/DrawingProvider";
import { DRAWINGS_KEY } from "../chart/drawings/drawingStore";

vi.mock("../../shared/useUniverse", () => ({
  useTradableUniverse: () =>
    ["BTCUSDT", "ETHUSDT"].map((symbol) => ({ symbol, baseAsset: "", venue: "binance" })),
}));
vi.mock("../../shared/tickers", () => ({
  fetchTickers24h: () => Promise.resolve(new Map()),
}));
// The chart library needs a real canvas, so the thumbnail here shows what it was asked to draw:
// its plan lines (through the thumbnail's own line model), interval and height, and it reports
// the bar count the test sets. The candles themselves are drawn in the browser tests.
const chart = vi.hoisted(() => ({ bars: 0 }));
vi.mock("../grid/MiniChart", async () => {
  const { useEffect } = await import("react");
  const { markerLines } = await import("../grid/miniChartModel");
  return {
    MiniChart: (p: MiniChartProps) => {
      useEffect(() => p.onBars?.(chart.bars), [p]);
      const lines = markerLines(p.markers).map((l) => `${l.label}@${l.price}`);
      return (
        <div
          className="ht-minichart"
          data-symbol={p.symbol}
          data-interval={p.interval}
          data-height={p.height}
          data-labels={String(p.showLabels)}
          data-lines={lines.join(" ")}
        />
      );
    },
  };
});

// The full chart panel needs the chart library too; its stand-in shows the drawing store it was
// given (the markup under its symbol) and the plan block it was asked for, and hands the test
// that store's functions so it can draw as the author would.
const panel = vi.hoisted(() => ({
  drawings: null as DrawingsApi | null,
  props: null as ChartPanelProps | null,
}));
vi.mock("../chart/ChartPanel", async () => {
  const { useDrawings } = await import("../chart/drawings/DrawingProvider");
  return {
    ChartPanel: (p: ChartPanelProps) => {
      const api = useDrawings();
      panel.drawings = api;
      panel.props = p;
      const tools = (api.drawings[p.symbol] ?? []).map((d) => d.tool);
      return (
        <div
          className="ht-chart"
          data-symbol={p.symbol}
          data-interval={p.interval}
          data-tools={tools.join(" ")}
          data-block={[p.entrySide, p.entryPrice, p.slPrice, ...(p.tpLevels ?? [p.tpPrice])].join(
            " ",
          )}
          data-chrome={String(p.chromeVisible !== false)}
          data-editable={String(p.onSetDrawTool !== undefined)}
          data-frvp={String(p.frvpEnabled === true)}
          data-levels={String(p.globalLevelsEnabled === true)}
        />
      );
    },
  };
});

afterEach(cleanup);

const settle = () => act(async () => {});
/** The charts are loaded on first use; under load that takes more than one settle. */
async function shown(selector: string) {
  await vi.waitFor(
    async () => {
      await settle();
      expect(document.querySelector(selector)).not.toBeNull();
    },
    { timeout: 5000 },
  );
  return document.querySelector<HTMLElement>(selector);
}
const detailChart = () => shown(".st-detail .ht-minichart");
const text = () => document.body.textContent ?? "";
const byText = (sel: string, t: string) =>
  [...document.querySelectorAll<HTMLElement>(sel)].find((e) => e.textContent?.includes(t));

function typeArea(el: Element | null | undefined, value: string) {
  if (!(el instanceof HTMLTextAreaElement)) throw new Error("not a text area");
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")?.set;
  act(() => {
    setter?.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const idea = (over: Record<string, unknown>) => ({
  id: "s1",
  symbol: "BTCUSDT",
  side: "LONG",
  entry: 100,
  sl: 90,
  tp: 110,
  tps: [110],
  title: "Plain",
  summary: "",
  source: "USER",
  authorId: "7",
  author: "ann",
  postedTs: 1_000,
  result: null,
  current: 101,
  tags: [],
  reactions: { up: 2, down: 1 },
  myVote: 0,
  commentsCount: 0,
  isPublic: true,
  ...over,
});

type Handler = (path: string, init?: RequestInit) => unknown;

/** The service as the screen sees it: one handler per request, every request recorded. */
function service(handler: Handler) {
  const asked: { path: string; method: string; body: unknown }[] = [];
  const request = vi.fn((path: string, init?: RequestInit) => {
    const body = typeof init?.body === "string" ? (JSON.parse(init.body) as unknown) : undefined;
    asked.push({ path, method: init?.method ?? "GET", body });
    try {
      const value = handler(path, init);
      return value instanceof Error ? Promise.reject(value) : Promise.resolve(value);
    } catch (e) {
      return Promise.reject(e as Error);
    }
  });
  return { api: situationsApi(request), asked };
}

function feedOf(list: unknown[]): Handler {
  return (path, init) => {
    if (path === "/me") return { user: { id: "7", role: "" } };
    if (path === "/situations" && !init?.method) return { situations: list };
    if (path.endsWith("/comments")) return { comments: [] };
    if (path.includes("/author/")) return { results: [], stats: null, hasMore: false };
    return undefined;
  };
}

async function mount(handler: Handler) {
  const s = service(handler);
  render(
    <SituationsScreen api={s.api} clock={new ManualClock(100_000)} onSelectSymbol={() => {}} />,
  );
  await settle();
  return s;
}

describe("the situations feed", () => {
  it("shows the newest first and the service's markup as plain text", async () => {
    await mount(
      feedOf([
        idea({ id: "old", postedTs: 1_000, title: "older" }),
        idea({ id: "new", postedTs: 50_000, title: "<img src=x onerror=alert(1)>" }),
      ]),
    );
    const cards = [...document.querySelectorAll("[data-situation]")];
    expect(cards.map((c) => c.getAttribute("data-situation"))).toEqual(["new", "old"]);
    expect(document.querySelector(".st-card img")).toBeNull();
    expect(text()).toContain("<img src=x onerror=alert(1)>");
    expect(text()).toContain("2 / 2");
  });

  it("pressing up twice posts 1 then 0 and ends with the counts as they were", async () => {
    const s = await mount((path, init) => {
      if (path.endsWith("/vote")) {
        const { value } = JSON.parse(String(init?.body)) as { value: number };
        return { reactions: { up: 2 + (value === 1 ? 1 : 0), down: 1 }, myVote: value };
      }
      return feedOf([idea({})])(path, init);
    });
    const up = () => document.querySelector<HTMLElement>(".st-card [aria-label='Vote up']");
    click(up());
    await settle();
    expect(up()?.textContent).toContain("3");
    click(up());
    await settle();
    expect(s.asked.filter((a) => a.path.endsWith("/vote")).map((a) => a.body)).toEqual([
      { value: 1 },
      { value: 0 },
    ]);
    expect(up()?.getAttribute("aria-pressed")).toBe("false");
    expect(up()?.textContent).toContain("2");
  });

  it("the search opens a new idea on the USDT pair; an entry of 0 keeps it unpublished, a target of abc is left out", async () => {
    const s = await mount((path, init) => {
      if (path === "/situations" && init?.method === "POST") {
        const body = JSON.parse(String(init.body)) as Record<string, unknown>;
        return { situation: idea({ ...body, id: "fresh", postedTs: 90_000 }) };
      }
      return feedOf([idea({})])(path, init);
    });
    typeInto(document.querySelector(".st-filters input"), "btc");
    click(byText("button", "+ New idea"));
    expect(document.querySelector(".st-publish__symbol")?.textContent).toBe("BTCUSDT");
    const field = (label: string) =>
      byText(".st-publish label", label)?.querySelector("input") ?? null;
    const publish = () => byText("button", "Publish situation") as HTMLButtonElement;
    typeInto(field("Entry"), "0");
    typeInto(byText(".st-form label", "Title")?.querySelector("input"), "Range low");
    expect(publish().disabled).toBe(true);
    typeInto(field("Entry"), "100");
    typeInto(field("Stop loss"), "90");
    typeInto(field("Take profit"), "abc");
    click(byText("button", "+ Add target"));
    typeInto(field("TP2"), "130");
    expect(publish().disabled).toBe(false);
    click(publish());
    await settle();
    const post = s.asked.find((a) => a.method === "POST" && a.path === "/situations");
    expect(post?.body).toMatchObject({
      symbol: "BTCUSDT",
      sym: "BTC",
      entry: 100,
      tps: [130],
      tp: 130,
      rr: 3,
      savedDrawings: [],
    });
    expect(document.querySelector("[data-situation]")?.getAttribute("data-situation")).toBe(
      "fresh",
    );
  });
  it("an empty feed says none are published yet; filters that match nothing say so", async () => {
    await mount(feedOf([]));
    expect(text()).toContain("No situations published yet");
    expect(text()).not.toContain("Nothing matches these filters");
    cleanup();
    await mount(feedOf([idea({})]));
    typeInto(document.querySelector(".st-filters input"), "zzz");
    await settle();
    expect(text()).toContain("Nothing matches these filters");
    expect(text()).toContain("Situations loaded: 1 — widen status, side or setup.");
  });

  it("an unreachable feed says so with the error, and Retry loads it", async () => {
    let up = false;
    await mount((path, init) =>
      path === "/situations" && !up
        ? new Error("connection refused")
        : feedOf([idea({})])(path, init),
    );
    expect(text()).toContain("Situations feed unreachable");
    expect(text()).toContain("connection refused");
    up = true;
    click(byText("button", "Retry"));
    await settle();
    expect(document.querySelectorAll(".st-card")).toHaveLength(1);
  });
});

describe("the detail view", () => {
  it("a refused vote restores the counts, a refused comment gives the text back", async () => {
    await mount((path, init) => {
      if (path.endsWith("/vote")) return new Error("500");
      if (path.endsWith("/comments") && init?.method === "POST") return new Error("offline");
      return feedOf([idea({})])(path, init);
    });
    click(document.querySelector(".st-card"));
    await settle();
    const positive = () => byText(".st-verdict button", "POSITIVE");
    click(positive());
    expect(positive()?.textContent).toContain("3");
    await settle();
    expect(positive()?.textContent).toContain("2");
    expect(positive()?.getAttribute("aria-pressed")).toBe("false");

    click(byText("[role=tab], button", "Comments"));
    typeArea(document.querySelector(".st-detail textarea"), "  looks good  ");
    click(byText("button", "POST"));
    expect(text()).toContain("sending…");
    await settle();
    expect(text()).not.toContain("sending…");
    expect(document.querySelector<HTMLTextAreaElement>(".st-detail textarea")?.value).toBe(
      "looks good",
    );
    expect(text()).toContain("Couldn’t post — check your connection and try again.");
  });

  const plans = [
    {
      plan: "a long with two targets",
      over: { tps: [110, 130] },
      lines: "ENTRY@100 SL@90 TP1@110 TP2@130",
    },
    {
      plan: "a short with one target and no list",
      over: { side: "SHORT", entry: 2.5, sl: 2.75, tp: 2.1, tps: [] },
      lines: "ENTRY@2.5 SL@2.75 TP@2.1",
    },
    { plan: "a plan without a stop", over: { sl: null }, lines: "ENTRY@100 TP@110" },
  ];
  it.each(plans)("draws $plan as labelled lines on a 380 px 15m chart", async ({ over, lines }) => {
    chart.bars = 120;
    await mount(feedOf([idea(over)]));
    click(document.querySelector(".st-card"));
    const plot = await detailChart();
    expect(plot?.getAttribute("data-symbol")).toBe("BTCUSDT");
    expect(plot?.getAttribute("data-lines")).toBe(lines);
    expect(plot?.getAttribute("data-interval")).toBe("15m");
    expect(plot?.getAttribute("data-height")).toBe("380");
    expect(plot?.getAttribute("data-labels")).toBe("true");
    expect(document.querySelector(".st-levels")).toBeNull();
  });

  it("the timeframe switch redraws on the picked interval; without candles the levels stand on a plain scale", async () => {
    chart.bars = 0;
    await mount(feedOf([idea({ tps: [110, 130] })]));
    click(document.querySelector(".st-card"));
    await settle();
    const scale = () =>
      [...document.querySelectorAll(".st-levels .st-level")].map((e) => e.textContent);
    expect(scale()).toEqual(["ENTRY100.00", "SL90.0000", "TP1110.00", "TP2130.00", "NOW101.00"]);
    chart.bars = 120;
    click(byText(".st-chart button", "1h"));
    expect((await detailChart())?.getAttribute("data-interval")).toBe("1h");
    expect(document.querySelector(".st-levels")).toBeNull();
  });
});

describe("the author's chart and the markup editor", () => {
  const level = { id: "l1", tool: "horizontal" as const, points: [{ ts: 60, price: 95 }] };
  const alert = { id: "a1", tool: "alert" as const, points: [{ ts: 60, price: 120 }] };
  const plan = { sl: 90, tps: [110, 130] };

  it.each([
    {
      name: "markup: the read-only panel seeded with what the terminal knows",
      over: {
        savedDrawings: [
          { id: "l1", name: "horizontal", points: [{ ts: 60, price: 95 }] },
          {
            id: "t1",
            name: "trendLine",
            points: [
              { ts: 60, price: 95 },
              { ts: 120, price: 99 },
            ],
          },
          { id: "x1", name: "pitchfork", points: [{ ts: 60, price: 95 }] },
          { id: "a1", name: "alert", points: [{ ts: 60, price: 120 }] },
        ],
      },
      panel: { tools: "horizontal line", frvp: "false", levels: "false" },
    },
    {
      name: "studies alone: the panel with the profile and global levels on",
      over: { indicators: { FRVP: true, GlobalSR: true, RSI: true } },
      panel: { tools: "", frvp: "true", levels: "true" },
    },
    {
      name: "nothing the terminal can draw: the light candle chart",
      over: { savedDrawings: [{ name: "pitchfork", points: [] }], indicators: { RSI: true } },
      panel: null,
    },
  ])("$name", async ({ over, panel: want }) => {
    await mount(feedOf([idea({ ...plan, ...over })]));
    click(document.querySelector(".st-card"));
    await shown(".st-detail .ht-chart, .st-detail .ht-minichart");
    const chartEl = document.querySelector<HTMLElement>(".st-detail .ht-chart");
    if (want === null) {
      expect(chartEl).toBeNull();
      expect(document.querySelector(".st-detail .ht-minichart")).not.toBeNull();
      return;
    }
    expect(document.querySelector(".st-detail .ht-minichart")).toBeNull();
    expect(chartEl?.dataset).toMatchObject({
      symbol: "BTCUSDT",
      interval: "15m",
      tools: want.tools,
      frvp: want.frvp,
      levels: want.levels,
      block: "BUY 100 90 110 130",
      chrome: "false",
      editable: "false",
    });
    // The timeframe switch drives the panel too.
    click(byText(".st-chart button", "1h"));
    await settle();
    expect(document.querySelector<HTMLElement>(".st-detail .ht-chart")?.dataset.interval).toBe(
      "1h",
    );
    // The author's markup lives in a store of its own: the trader's drawings are untouched.
    expect(localStorage.getItem(DRAWINGS_KEY)).toBeNull();
  });

  it("publishes the markup drawn for the symbol on show, without its alert, with the dialog's studies", async () => {
    const s = await mount((path, init) => {
      if (path === "/situations" && init?.method === "POST") {
        const body = JSON.parse(String(init.body)) as Record<string, unknown>;
        return { situation: idea({ ...body, id: "fresh", postedTs: 90_000 }) };
      }
      return feedOf([])(path, init);
    });
    click(byText("button", "+ New idea"));
    const field = (label: string) =>
      byText(".st-publish label", label)?.querySelector("input") ?? null;
    typeInto(field("Entry"), "100");
    typeInto(field("Stop loss"), "90");
    typeInto(field("Take profit"), "110");
    typeInto(byText(".st-form label", "Title")?.querySelector("input"), "Range low");
    await shown(".st-publish .ht-chart");
    const editor = () => document.querySelector<HTMLElement>(".st-publish .ht-chart");
    expect(editor()?.dataset).toMatchObject({
      symbol: "BTCUSDT",
      block: "BUY 100 90 110",
      chrome: "true",
      editable: "true",
    });
    act(() => {
      panel.drawings?.addDrawing("BTCUSDT", level);
      panel.drawings?.addDrawing("BTCUSDT", alert);
      panel.drawings?.addDrawing("ETHUSDT", { ...level, id: "other" });
      panel.props?.onToggleFrvp?.();
    });
    expect(editor()?.dataset).toMatchObject({ tools: "horizontal alert", frvp: "true" });
    click(byText("button", "Publish situation"));
    await settle();
    const post = s.asked.find((a) => a.method === "POST" && a.path === "/situations");
    expect(post?.body).toMatchObject({
      savedDrawings: [{ id: "l1", name: "horizontal", points: level.points }],
      indicators: { FRVP: true, GlobalSR: false },
    });
    expect(JSON.stringify(post?.body)).not.toContain("alert");
    expect(localStorage.getItem(DRAWINGS_KEY)).toBeNull();
  });
});

describe("trading an idea from the section", () => {
  const closed = { status: "closed", result: "TP1", closeReason: "TP", enteredTs: 1 };
  it.each([
    {
      name: "the terminal's symbol: enabled",
      active: "BTCUSDT",
      result: null,
      shown: true,
      on: true,
    },
    { name: "another symbol: disabled", active: "ETHUSDT", result: null, shown: true, on: false },
    {
      name: "a closed idea: not offered",
      active: "BTCUSDT",
      result: closed,
      shown: false,
      on: false,
    },
  ])("$name", async ({ active, result, shown, on }) => {
    const onTrade = vi.fn();
    const s = service(feedOf([idea({ result })]));
    render(
      <SituationsScreen
        api={s.api}
        clock={new ManualClock(100_000)}
        onSelectSymbol={() => {}}
        activeSymbol={active}
        onTrade={onTrade}
      />,
    );
    await settle();
    const cardTrade = byText(".st-card button", "Trade") as HTMLButtonElement | undefined;
    expect(cardTrade !== undefined).toBe(shown);
    if (cardTrade) {
      expect(cardTrade.disabled).toBe(!on);
      expect(cardTrade.title).toBe(on ? "" : "Focus this symbol first");
      click(cardTrade);
    }
    click(document.querySelector(".st-card"));
    await settle();
    const viewTrade = byText(".st-detail button", "TRADE") as HTMLButtonElement | undefined;
    expect(viewTrade !== undefined).toBe(shown);
    if (viewTrade) {
      expect(viewTrade.title).toBe(on ? "" : "Focus this symbol in the terminal first");
      click(viewTrade);
    }
    // A disabled button places nothing; an enabled one hands over the idea each time.
    expect(onTrade.mock.calls.map(([x]) => (x as { id: string }).id)).toEqual(
      on ? ["s1", "s1"] : [],
    );
  });
});
