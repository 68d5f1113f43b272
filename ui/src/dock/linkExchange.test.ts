// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LinkExchange, endpointSymbols } from "./linkExchange";
import { linkEndpoints, partnersOf, readLinks } from "./links";
import { allPanels, type DockNode, type PanelId } from "../terminal/layout/tree";

const stack = (...panels: PanelId[]): DockNode => ({
  type: "stack",
  id: `s-${panels.join("-")}`,
  panels,
  active: panels[0] as PanelId,
});
const split = (...children: DockNode[]): DockNode => ({
  type: "split",
  id: "root",
  orientation: "row",
  children,
  sizes: children.map(() => 1 / children.length),
});

// Windows on one bus and one clock. Each window's dock reports its tree and symbol back at once
// (`landing` false keeps a window from ever showing a coin it was given).
function desk() {
  let clock = 1_000_000;
  const windows = new Map<string, ReturnType<typeof open>>();
  const log: Array<[string, unknown]> = [];
  const deliver = (name: string, payload: unknown) => {
    log.push([name, payload]);
    for (const w of windows.values()) {
      const m = payload as { to: string; symbol: string };
      if (name === "link:setSymbol") w.x.onSetSymbol(m.to, m.symbol);
    }
  };
  function open(label: string, first: { tree: DockNode; symbol: string | null }) {
    const w = {
      tree: first.tree,
      symbol: first.symbol,
      landing: true,
      selects: [] as string[],
      applied: [] as DockNode[],
      x: null as unknown as LinkExchange,
      report() {
        w.x.treeReported();
        w.x.pushChanges();
      },
    };
    w.x = new LinkExchange({
      label,
      now: () => clock,
      send: deliver,
      watch: () => {},
      dock: () => null,
      tree: () => w.tree,
      applyTree: (t) => {
        w.applied.push(t);
        if (!w.landing) return;
        w.tree = t;
        w.report();
      },
      selectSymbol: (s) => {
        w.selects.push(s);
        if (!w.landing) return;
        w.symbol = s;
        w.report();
      },
      activeSymbol: () => w.symbol,
      windowLabelAt: async () => null,
      scaleFactor: async () => 1,
      readBounds: async () => null,
      tracker: { start() {}, stop() {}, toLocal: () => null },
    });
    windows.set(label, w);
    // The page's first report: only recorded.
    w.report();
    return w;
  }
  return {
    open,
    log,
    tick: (ms: number) => (clock += ms),
    /** The trader switches a window's coin. */
    switchTo(w: ReturnType<typeof open>, symbol: string) {
      w.symbol = symbol;
      w.report();
    },
  };
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("what a window's endpoints show", () => {
  it("maps the window endpoint to its coin and each tag to its instance's coin", () => {
    const tree = split(
      stack("ladder", "positions"),
      stack("ladder:ETHUSDT:inst1", "chart:ETHUSDT:inst1"),
      stack("chart::inst2", "radar"),
    );
    expect([...endpointSymbols("dock-1", tree, "BTCUSDT")]).toEqual([
      ["dock-1|win", "BTCUSDT"],
      ["dock-1|inst1", "ETHUSDT"],
    ]);
    expect([...endpointSymbols("main", null, null)]).toEqual([]);
  });
});

describe("coins pushed to link partners", () => {
  it("switches a partner in another window once, with nothing coming back", () => {
    const d = desk();
    const main = d.open("main", { tree: stack("ladder"), symbol: "BTCUSDT" });
    const dock = d.open("dock-1", { tree: stack("chart:BTCUSDT:inst7"), symbol: null });
    linkEndpoints("main|win", "dock-1|inst7");
    d.switchTo(main, "SOLUSDT");
    expect(allPanels(dock.tree)).toEqual(["chart:SOLUSDT:inst7"]);
    expect(d.log).toEqual([["link:setSymbol", { to: "dock-1|inst7", symbol: "SOLUSDT" }]]);
    expect(main.selects).toEqual([]);
  });

  it("drops the fifth push within a second with the warning, and pushes again after it", () => {
    const d = desk();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const main = d.open("main", { tree: stack("ladder"), symbol: "A0" });
    d.open("dock-1", { tree: stack("ladder:A0:inst1"), symbol: null });
    linkEndpoints("main|win", "dock-1|inst1");
    for (const s of ["A1", "A2", "A3", "A4", "A5"]) {
      d.tick(100);
      d.switchTo(main, s);
    }
    expect(d.log.map(([, p]) => (p as { symbol: string }).symbol)).toEqual([
      "A1",
      "A2",
      "A3",
      "A4",
    ]);
    expect(warn).toHaveBeenCalledWith("[link] push storm on", "main|win", "- dropped", "A5");
    d.tick(1000);
    d.switchTo(main, "A6");
    expect(d.log.at(-1)).toEqual(["link:setSymbol", { to: "dock-1|inst1", symbol: "A6" }]);
  });

  it("stops waiting for a coin that never landed after 2 s", () => {
    const d = desk();
    const main = d.open("main", { tree: stack("ladder"), symbol: "BTCUSDT" });
    const dock = d.open("dock-1", { tree: stack("ladder"), symbol: "ETHUSDT" });
    linkEndpoints("main|win", "dock-1|win");
    dock.landing = false;
    d.switchTo(main, "SOLUSDT");
    expect(dock.selects).toEqual(["SOLUSDT"]);
    // Still landing: the dock's own change is held back.
    d.tick(1999);
    d.switchTo(dock, "XRPUSDT");
    expect(d.log).toHaveLength(1);
    d.tick(1);
    d.switchTo(dock, "ADAUSDT");
    expect(d.log.at(-1)).toEqual(["link:setSymbol", { to: "main|win", symbol: "ADAUSDT" }]);
  });

  it("leaves partners alone when a linked window opens again", () => {
    const d = desk();
    const main = d.open("main", { tree: stack("ladder"), symbol: "BTCUSDT" });
    linkEndpoints("main|win", "dock-1|inst3");
    d.open("dock-1", { tree: stack("chart:DOGEUSDT:inst3"), symbol: null });
    expect(d.log).toEqual([]);
    expect(main.symbol).toBe("BTCUSDT");
  });

  it("adds up several renames of one tick instead of each undoing the one before", () => {
    const d = desk();
    const dock = d.open("dock-1", {
      tree: split(stack("ladder:A:inst1"), stack("chart:B:inst2")),
      symbol: null,
    });
    dock.landing = false; // the dock reports nothing back within the tick
    dock.x.onSetSymbol("dock-1|inst1", "SOLUSDT");
    dock.x.onSetSymbol("dock-1|inst2", "ETHUSDT");
    expect(allPanels(dock.applied.at(-1) as DockNode)).toEqual([
      "ladder:SOLUSDT:inst1",
      "chart:ETHUSDT:inst2",
    ]);
  });

  it.each([
    ["another window's endpoint", "dock-9|inst1"],
    ["a tag not in this window's tree", "dock-1|inst8"],
  ])("ignores a coin for %s", (_w, to) => {
    const d = desk();
    const dock = d.open("dock-1", { tree: stack("ladder:A:inst1"), symbol: null });
    dock.x.onSetSymbol(to, "SOLUSDT");
    expect(dock.tree).toEqual(stack("ladder:A:inst1"));
  });
});

describe("joining panels", () => {
  it.each([
    ["an instance chart", "chart:ETHUSDT:inst4", true, "dock-1|inst4"],
    ["the base ladder", "ladder", true, "dock-1|win"],
    ["the positions panel", "positions", false, null],
    ["the source itself", "ladder:X:inst1", false, null],
  ] as const)("%s: connected %s", (_w, target, connected, endpoint) => {
    const d = desk();
    const dock = d.open("dock-1", {
      tree: split(stack("ladder", "positions"), stack("ladder:X:inst1"), stack(target)),
      symbol: "BTCUSDT",
    });
    expect(dock.x.connectToPanel(target, "dock-1|inst1", "SOLUSDT")).toBe(connected);
    if (endpoint) {
      expect(partnersOf("dock-1|inst1")).toEqual([endpoint]);
      expect(endpointSymbols("dock-1", dock.tree, dock.symbol).get(endpoint)).toBe("SOLUSDT");
      // Already a partner: nothing more.
      expect(dock.x.connectToPanel(target, "dock-1|inst1", "SOLUSDT")).toBe(false);
    } else expect(readLinks()).toEqual([]);
  });
});

describe("the link gesture across windows", () => {
  function rig(label: string, tree: DockNode, panels: Record<string, PanelId> = {}) {
    const sent: Array<[string, unknown]> = [];
    const marks: string[] = [];
    const x = new LinkExchange({
      label,
      now: () => 0,
      send: (name, payload) => sent.push([name, payload]),
      watch: () => {},
      dock: () => ({
        linkHover: () => {},
        linkHoverClear: () => {},
        linkMark: (px, py) => marks.push(`${px},${py}`),
        linkMarksClear: () => marks.splice(0),
        panelAt: (px, py) => panels[`${px},${py}`] ?? null,
      }),
      tree: () => tree,
      applyTree: () => {},
      selectSymbol: () => {},
      activeSymbol: () => "BTCUSDT",
      windowLabelAt: async (sx) => (sx > 1000 ? "dock-1" : null),
      scaleFactor: async () => 1.5,
      // The receiving window's client area: (1500, 0) on the desktop at scale 2.
      readBounds: async () => ({ x: 1500, y: 0, w: 1600, h: 1200, sf: 2 }),
      tracker: { start() {}, stop() {}, toLocal: (px, py) => ({ lx: px, ly: py }) },
    });
    return { x, sent, marks };
  }
  const at = (clientX: number, clientY: number, screenX: number, shiftKey = false) => ({
    clientX,
    clientY,
    screenX,
    screenY: 100,
    shiftKey,
  });

  it("drops onto another window with the sender's scale, and that window joins the panel there", async () => {
    const main = rig("main", stack("ladder"));
    main.x.handlers.onLinkDragStart("ladder");
    main.x.handlers.onLinkDragMove(at(10, 10, 500));
    main.x.handlers.onLinkDragEnd(at(900, 10, 1100), "ladder");
    main.x.handlers.onLinkDragStop();
    await vi.waitFor(() => expect(main.sent.map(([n]) => n)).toContain("link:drop"));
    expect(main.sent).toEqual([
      ["windowLinkDrag", "main"],
      ["windowLinkDrag", null],
      [
        "link:drop",
        { to: "dock-1", from: "main|win", symbol: "BTCUSDT", screenX: 1100, screenY: 100, sf: 1.5 },
      ],
    ]);
    // 1100 × 1.5 = 1650 on the desktop: 75 CSS pixels into the dock window at scale 2.
    const dock = rig("dock-1", stack("chart:ETHUSDT:inst4"), { "75,75": "chart:ETHUSDT:inst4" });
    await dock.x.onLinkDrop(main.sent[2]?.[1] as never);
    expect(partnersOf("main|win")).toEqual(["dock-1|inst4"]);
  });

  it("with Shift joins every panel passed over, in this window and in another", () => {
    const tree = split(stack("ladder"), stack("chart:A:inst1"), stack("positions"));
    const main = rig("main", tree, { "1,1": "chart:A:inst1", "2,2": "positions" });
    const dock = rig("dock-1", stack("ladder:B:inst2"), { "5,5": "ladder:B:inst2" });
    main.x.handlers.onLinkDragStart("ladder");
    main.x.handlers.onLinkDragMove(at(1, 1, 1, true));
    main.x.handlers.onLinkDragMove(at(2, 2, 2, true));
    const sweep = main.sent.find(([n]) => n === "link:sweep")?.[1];
    expect(sweep).toEqual({ dragger: "main", from: "main|win", symbol: "BTCUSDT", shift: true });
    dock.x.onWindowLinkDrag("main");
    dock.x.onLinkSweep(sweep as never);
    dock.x.onCursorMove(5, 5, "dock-1");
    expect(partnersOf("main|win").sort()).toEqual(["dock-1|inst2", "main|inst1"]);
    expect(main.marks).toEqual(["1,1"]);
    expect(dock.marks).toEqual(["5,5"]);
    main.x.handlers.onLinkDragStop();
    expect(main.sent.at(-2)).toEqual([
      "link:sweep",
      { dragger: "main", from: "", symbol: "", shift: false },
    ]);
    dock.x.onWindowLinkDrag(null);
    expect(dock.marks).toEqual([]);
  });
});
