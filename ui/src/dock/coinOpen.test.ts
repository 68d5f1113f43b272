// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import { setScenario } from "../terminal/layout/layoutSettings";
import { subscribeLadderFocus } from "../services/ladderBus";
import {
  openCoin,
  openListedCoin,
  openSymbolInPanel,
  panelForRequest,
  withSymbolPair,
  type CoinList,
} from "./coinOpen";
import { allPanels, type DockNode, type PanelId } from "../terminal/layout/tree";

let fake: InstalledFakeIpc | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
  setScenario("custom");
  localStorage.clear();
});

const stack = (...panels: PanelId[]): DockNode => ({
  type: "stack",
  id: "root",
  panels,
  active: panels[0] as PanelId,
});

describe("a coin opened from a list of the main window", () => {
  it.each([
    ["only a radar and a screener", stack("radar", "watchlist"), "popout"],
    ["no tree yet", null, "popout"],
    ["the base ladder", stack("watchlist", "ladder"), "arm"],
    ["the base chart", stack("chart"), "arm"],
    ["an instance of another kind", stack("radar", "onchain:ETHUSDT:inst4"), "arm"],
  ] as const)("with %s", async (_what, tree, outcome) => {
    fake = installFakeIpc({ "webview:create_webview_window": () => null });
    const arm = vi.fn();
    openCoin({ tree: () => tree, arm }, "SOLUSDT", 142.5);
    if (outcome === "arm") {
      expect(arm).toHaveBeenCalledWith("SOLUSDT", 142.5);
      expect(fake.calls).toEqual([]);
      return;
    }
    expect(arm).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(fake?.calls).toHaveLength(1));
    expect(fake.calls[0]?.args).toMatchObject({
      url: "index.html?popoutSymbol=SOLUSDT&focusPrice=142.5",
      title: "SOLUSDT",
      width: 720,
    });
  });

  it("opens the pop-out in the focus arrangement while that scenario is in force", async () => {
    fake = installFakeIpc({ "webview:create_webview_window": () => null });
    setScenario("focus");
    openCoin({ tree: () => stack("positions"), arm: vi.fn() }, "ETHUSDT");
    await vi.waitFor(() => expect(fake?.calls).toHaveLength(1));
    expect(fake.calls[0]?.args).toMatchObject({
      url: "index.html?popoutSymbol=ETHUSDT&layout=focus",
      width: 1280,
    });
  });
});

describe("a position's coin opened in a dock window", () => {
  it.each([
    ["an empty window takes the pair as its tree", null, ["ladder:SOLUSDT", "chart:SOLUSDT"]],
    [
      "a window showing the coin already gets another pair",
      stack("ladder:SOLUSDT:inst1"),
      ["ladder:SOLUSDT:inst1", "ladder:SOLUSDT", "chart:SOLUSDT"],
    ],
  ] as const)("%s", (_w, tree, panels) => {
    const next = withSymbolPair(tree, "SOLUSDT");
    const shown = allPanels(next);
    expect(shown.map((p) => (p.endsWith(":inst1") ? p : p.replace(/:[^:]+$/, "")))).toEqual(panels);
    // Each panel of the pair with a fresh tag of its own.
    const tags = new Set(shown.map((p) => p.split(":")[2]));
    expect(tags.size).toBe(shown.length);
    if (tree === null) expect(next).toMatchObject({ id: "root", sizes: [0.5, 0.5] });
  });
});

describe("a coin picked in a list", () => {
  // What each window does with each list's coin: [main window?, list, the call made].
  it.each([
    [true, "palette", ["place", "SOLUSDT", undefined]],
    [true, "positions", ["place", "SOLUSDT", undefined]],
    [true, "watchlist", ["place", "SOLUSDT", undefined]],
    [true, "radar", ["place", "SOLUSDT", 142.5]],
    [false, "palette", ["select", "SOLUSDT"]],
    [false, "watchlist", ["select", "SOLUSDT"]],
    [false, "positions", ["openPair", "SOLUSDT"]],
    [false, "radar", ["openPair", "SOLUSDT"]],
    [true, "onchain-market", ["place", "SOLUSDT", undefined]],
    [false, "onchain-market", ["openPair", "SOLUSDT"]],
  ] as const)("main window %s, from the %s: %j", (main, list: CoinList, call) => {
    const calls: unknown[][] = [];
    const price = list === "radar" ? 142.5 : undefined;
    openListedCoin(
      main,
      list,
      {
        place: (symbol, at) => calls.push(["place", symbol, at]),
        openPair: (symbol) => calls.push(["openPair", symbol]),
        select: (symbol) => calls.push(["select", symbol]),
      },
      "SOLUSDT",
      price,
    );
    expect(calls).toEqual([call]);
  });
});

describe("a coin opened in a panel", () => {
  const pairTree: DockNode = {
    type: "split",
    id: "root",
    orientation: "row",
    sizes: [0.5, 0.5],
    children: [
      stack("ladder:BTCUSDT:inst3", "ladder"),
      { type: "stack", id: "c", panels: ["chart:BTCUSDT:inst3"], active: "chart:BTCUSDT:inst3" },
    ],
  };

  // [panel, price, the window's coin switched to, the pair renamed, the ladder's scroll delay].
  it.each([
    ["ladder", 142.5, "SOLUSDT", false, 60],
    ["chart", 142.5, "SOLUSDT", false, 60],
    ["chart:BTCUSDT:inst3", 142.5, null, true, 400],
    ["ladder:BTCUSDT:inst3", undefined, null, true, null],
    ["ladder", undefined, "SOLUSDT", false, null],
  ] as const)("%s at %s", (id: PanelId, price, selected, renamed, delay) => {
    vi.useFakeTimers();
    const focus: [string, number, number][] = [];
    const off = subscribeLadderFocus((r) => focus.push([r.symbol, r.price, Date.now()]));
    const start = Date.now();
    const requested: DockNode[] = [];
    const chosen: string[] = [];
    try {
      openSymbolInPanel(
        {
          tree: () => pairTree,
          requestTree: (t) => requested.push(t),
          selectSymbol: (s) => chosen.push(s),
        },
        id,
        "SOLUSDT",
        price,
      );
      expect(chosen).toEqual(selected === null ? [] : [selected]);
      expect(requested.map((t) => allPanels(t))).toEqual(
        renamed ? [["ladder:SOLUSDT:inst3", "ladder", "chart:SOLUSDT:inst3"]] : [],
      );
      // The ladder is asked only once the panel has had its time to switch.
      if (delay !== null) {
        vi.advanceTimersByTime(delay - 1);
        expect(focus).toEqual([]);
      }
      vi.advanceTimersByTime(1000);
      expect(focus).toEqual(delay === null ? [] : [["SOLUSDT", 142.5, start + delay]]);
    } finally {
      off();
      vi.useRealTimers();
    }
  });
});

describe("the panel a request for a base panel brings forward", () => {
  const columns: DockNode = {
    type: "split",
    id: "root",
    orientation: "row",
    sizes: [0.5, 0.5],
    children: [
      stack("chart:BTCUSDT:inst1", "ladder:BTCUSDT:inst1"),
      stack("chart:ETHUSDT:inst2", "ladder:ETHUSDT:inst2"),
    ],
  };
  it.each([
    ["the base chart shown", stack("ladder", "chart"), "chart", "chart"],
    ["a scenario's chart of the coin", columns, "chart", "chart:ETHUSDT:inst2"],
    ["a scenario's ladder of the coin", columns, "ladder", "ladder:ETHUSDT:inst2"],
    ["no panel of the coin", stack("chart:SOLUSDT:inst3"), "chart", "chart"],
    ["a panel of another kind", stack("onchain:ETHUSDT:inst4"), "chart", "chart"],
    ["no tree yet", null, "chart", "chart"],
  ] as const)("%s", (_what, tree, asked: PanelId, brought) => {
    expect(panelForRequest(tree, asked, "ETHUSDT")).toBe(brought);
  });
});
