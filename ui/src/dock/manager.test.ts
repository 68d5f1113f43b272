// The dock manager's state as plain data: the stored tree, the undo history and every gesture,
// driven with points, fake stack elements, a fake clock and fake timers.

import { describe, expect, it, vi } from "vitest";
import { DockController, HISTORY_LIMIT, type DockHooks, type PointerPoint } from "./manager";
import type { WindowBoundsCss } from "../terminal/layout/panelRegistry";
import {
  EMPTY_TREE,
  allPanels,
  findNode,
  serializeTree,
  type DockNode,
  type SplitNode,
  type StackNode,
} from "../terminal/layout/tree";

const KEY = "ht.dockTree.v2";

const st = (id: string, panels: string[], active = panels[0] ?? ""): StackNode => ({
  type: "stack",
  id,
  panels,
  active,
});
const split = (
  id: string,
  orientation: "row" | "col",
  children: DockNode[],
  sizes: number[],
): SplitNode => ({ type: "split", id, orientation, children, sizes });

// Ladder and chart side by side on a 1000 × 800 page; the screener under the chart.
const twoColumns = () =>
  split(
    "root",
    "row",
    [
      st("L", ["ladder"]),
      split("right", "col", [st("C", ["chart"]), st("W", ["watchlist"])], [0.5, 0.5]),
    ],
    [0.5, 0.5],
  );
const RECTS: Record<string, [number, number, number, number]> = {
  L: [0, 0, 497, 800],
  C: [503, 0, 497, 397],
  W: [503, 403, 497, 397],
};

function harness(
  stored: string | null = serializeTree(twoColumns()),
  bounds: WindowBoundsCss | null = null,
) {
  let now = 10_000;
  let timers: { at: number; fn: () => void }[] = [];
  const store = new Map<string, string>();
  if (stored !== null) store.set(KEY, stored);
  const cursors: (string | null)[] = [];
  const c = new DockController(KEY, {
    storage: () => ({
      getItem: (k) => store.get(k) ?? null,
      setItem: (k, v) => void store.set(k, v),
    }),
    now: () => now,
    setTimer: (fn, ms) => {
      const t = { at: now + ms, fn };
      timers.push(t);
      return t;
    },
    clearTimer: (h) => {
      timers = timers.filter((t) => t !== h);
    },
    viewport: () => ({ width: 1000, height: 800 }),
    fetchBounds: () => Promise.resolve(bounds),
    setCursor: (cursor) => cursors.push(cursor),
  });
  const hooks: Required<Pick<DockHooks, "onTreeChange">> & DockHooks = { onTreeChange: vi.fn() };
  c.setHooks(hooks);
  for (const [id, [left, top, width, height]] of Object.entries(RECTS)) {
    c.registerStack(id, { getBoundingClientRect: () => ({ left, top, width, height }) });
  }
  const advance = (ms: number) => {
    now += ms;
    const due = timers.filter((t) => t.at <= now);
    timers = timers.filter((t) => t.at > now);
    for (const t of due) t.fn();
  };
  const stored_ = () => store.get(KEY) ?? null;
  return { c, hooks, advance, stored: stored_, cursors };
}

const at = (x: number, y: number, screenX = x + 2000, screenY = y + 100): PointerPoint => ({
  clientX: x,
  clientY: y,
  screenX,
  screenY,
});

describe("loading and writing the stored tree", () => {
  it("starts empty with nothing stored and stores the empty tree at once", () => {
    const { c, hooks, stored } = harness(null);
    expect(c.getState().tree).toEqual(EMPTY_TREE);
    c.start();
    expect(stored()).toBe(serializeTree(EMPTY_TREE));
    expect(hooks.onTreeChange).toHaveBeenCalledWith(EMPTY_TREE);
  });

  it.each([
    ["not JSON", "{"],
    ["not a tree", '{"type":"stack","id":"a","panels":["chart"],"active":"tape"}'],
  ])("gives the empty workspace for a stored value that is %s", (_what, text) => {
    expect(harness(text).c.getState().tree).toEqual(EMPTY_TREE);
  });

  it("writes every change and reports it", () => {
    const { c, hooks, stored } = harness();
    c.close("watchlist");
    expect(JSON.parse(stored() ?? "")).toEqual(c.getState().tree);
    expect(hooks.onTreeChange).toHaveBeenLastCalledWith(c.getState().tree);
    expect(allPanels(c.getState().tree)).toEqual(["ladder", "chart"]);
  });
});

describe("the undo history", () => {
  it("records closes but not tab switches, and restores the stored copy too", () => {
    const tabs = split(
      "root",
      "row",
      [st("A", ["ladder", "tape"]), st("B", ["chart"])],
      [0.5, 0.5],
    );
    const { c, stored } = harness(serializeTree(tabs));
    c.setActive("A", "tape");
    expect(c.getState().historySize).toBe(0);
    c.close("chart");
    expect(c.getState().historySize).toBe(1);
    expect(c.undo()).toBe(true);
    expect(c.getState().tree).toEqual({
      ...tabs,
      children: [st("A", ["ladder", "tape"], "tape"), st("B", ["chart"])],
    });
    expect(JSON.parse(stored() ?? "")).toEqual(c.getState().tree);
    expect(c.undo()).toBe(false);
  });

  it("keeps at most fifty layouts", () => {
    const { c } = harness(null);
    const trees = Array.from({ length: HISTORY_LIMIT + 1 }, (_, i) => st(`s${i}`, ["chart"]));
    for (const t of trees) c.applyTree(t);
    let undone = 0;
    while (c.undo()) undone += 1;
    expect(undone).toBe(50);
    expect(c.getState().tree).toBe(trees[0]);
  });
});

describe("dragging a panel", () => {
  it("is a plain click below 4 pixels of movement: no drag, no history", () => {
    const { c } = harness();
    c.pressPanel("chart", "C", at(600, 10));
    c.movePanel(at(603, 13));
    expect(c.getState().drag).toBeNull();
    c.releasePanel(at(603, 13));
    expect(c.getState().historySize).toBe(0);
    expect(c.getState().tree).toEqual(twoColumns());
  });

  it("drops on the right zone of another stack once the zone has held for 120 ms", async () => {
    const { c, advance, stored, cursors } = harness();
    const seen = vi.fn();
    c.subscribe(seen);
    c.pressPanel("watchlist", "W", at(700, 410));
    await Promise.resolve();
    c.movePanel(at(450, 400));
    expect(c.getState().drag).toMatchObject({ overNodeId: "L", zone: "right", detachReady: false });
    expect(cursors.at(-1)).toBe("grabbing");
    const drag = c.getState().drag;
    expect(drag && c.zoneLit(drag)).toBe(false);
    seen.mockClear();
    advance(130);
    // A pointer held still still lights its zone: the timer re-renders.
    expect(seen).toHaveBeenCalled();
    expect(drag && c.zoneLit(drag)).toBe(true);
    c.releasePanel(at(450, 400));
    expect(c.getState().historySize).toBe(1);
    expect(JSON.parse(stored() ?? "")).toEqual(c.getState().tree);
    const tree = c.getState().tree as SplitNode;
    // The screener is spliced into the root row right of the ladder, which gives up half its share.
    expect(tree.children.map((n) => (n.type === "stack" ? n.panels : n.id))).toEqual([
      ["ladder"],
      ["watchlist"],
      "right",
    ]);
    expect(tree.sizes).toEqual([0.25, 0.25, 0.5]);
    expect(findNode(tree, "right")).toEqual(split("right", "col", [st("C", ["chart"])], [1]));
    expect(c.getState().drag).toBeNull();
    expect(cursors.at(-1)).toBeNull();
  });

  it("changes nothing for a release less than 120 ms after entering the zone", () => {
    const { c, advance } = harness();
    c.pressPanel("watchlist", "W", at(700, 410));
    c.movePanel(at(450, 400));
    advance(119);
    c.releasePanel(at(450, 400));
    expect(c.getState().tree).toEqual(twoColumns());
    expect(c.getState().historySize).toBe(0);
  });

  it("restarts the hold when the zone changes", () => {
    const { c, advance } = harness();
    c.pressPanel("watchlist", "W", at(700, 410));
    c.movePanel(at(450, 400));
    advance(100);
    c.movePanel(at(250, 400));
    advance(100);
    c.releasePanel(at(250, 400));
    expect(c.getState().tree).toEqual(twoColumns());
  });

  it.each([
    ["the base chart stays and is reported", "chart", "C", ["ladder", "chart", "watchlist"]],
    ["any other panel is removed first", "watchlist", "W", ["ladder", "chart"]],
  ])("past the window edge: %s", (_what, panel, stack, left) => {
    const { c, hooks, cursors } = harness();
    const out = vi.fn();
    hooks.onPanelDraggedOut = out;
    c.pressPanel(panel, stack, at(700, 10));
    c.movePanel(at(1010, 10, 3010, 110));
    expect(c.getState().drag?.detachReady).toBe(true);
    expect(cursors.at(-1)).toBe("alias");
    c.releasePanel(at(1020, 10, 3020, 110));
    expect(out).toHaveBeenCalledWith(panel, { screenX: 3020, screenY: 110 });
    expect(allPanels(c.getState().tree)).toEqual(left);
    expect(c.getState().historySize).toBe(1);
  });

  // A maximised main window's rectangle holds every point of its monitor, also where a dock
  // window lies above it: the window on top decides, not the rectangle.
  it.each([
    ["another window on top takes the panel", () => Promise.resolve(true), "out"],
    ["this window on top drops on the held zone", () => Promise.resolve(false), "zone"],
    ["a failed question drops on the held zone", () => Promise.reject(new Error("gone")), "zone"],
  ] as const)("a release inside the window: %s", async (_what, answer, outcome) => {
    const { c, hooks, advance } = harness();
    const out = vi.fn();
    const asked = vi.fn(answer);
    hooks.onPanelDraggedOut = out;
    hooks.otherWindowOnTop = asked;
    c.pressPanel("watchlist", "W", at(700, 410));
    c.movePanel(at(450, 400));
    advance(130);
    c.releasePanel(at(450, 400));
    expect(asked).toHaveBeenCalledWith({ screenX: 2450, screenY: 500 });
    await vi.waitFor(() => expect(c.getState().historySize).toBe(1));
    const panels = allPanels(c.getState().tree);
    if (outcome === "out") {
      expect(out).toHaveBeenCalledWith("watchlist", { screenX: 2450, screenY: 500 });
      expect(panels).toEqual(["ladder", "chart"]);
    } else {
      expect(out).not.toHaveBeenCalled();
      expect(panels).toEqual(["ladder", "watchlist", "chart"]);
    }
  });

  it("changes nothing past the edge when the host handles no pop-outs", () => {
    const { c } = harness();
    c.pressPanel("watchlist", "W", at(700, 410));
    c.movePanel(at(-5, 400));
    c.releasePanel(at(-5, 400));
    expect(c.getState().tree).toEqual(twoColumns());
    expect(c.getState().historySize).toBe(0);
  });

  it("asks the window's frame once and then judges the edge by desktop coordinates", async () => {
    const { c } = harness(undefined, { x: 2000, y: 100, width: 1000, height: 800 });
    c.pressPanel("chart", "C", at(600, 10));
    await Promise.resolve();
    await Promise.resolve();
    // Inside the page's area, but past the frame on the desktop.
    c.movePanel(at(700, 10, 1990, 110));
    expect(c.getState().drag?.detachReady).toBe(true);
    c.movePanel(at(1005, 10, 2990, 110));
    expect(c.getState().drag?.detachReady).toBe(false);
  });

  it("ends without change on a pointer cancel", () => {
    const { c, advance } = harness();
    c.pressPanel("watchlist", "W", at(700, 410));
    c.movePanel(at(450, 400));
    advance(200);
    c.cancelPanel();
    expect(c.getState().drag).toBeNull();
    c.releasePanel(at(450, 400));
    expect(c.getState().tree).toEqual(twoColumns());
  });
});

describe("placing by hover and click", () => {
  it("puts a panel straight at its home in an empty workspace and flashes it", () => {
    const { c, advance } = harness(null);
    c.beginPlacing("chart");
    expect(c.getState().placing).toBeNull();
    expect(allPanels(c.getState().tree)).toEqual(["chart"]);
    expect(c.getState().flashId).toBe("chart");
    expect(c.getState().historySize).toBe(1);
    advance(300);
    expect(c.getState().flashId).toBeNull();
  });

  it("lights the zone under the pointer at once and drops there on the click", () => {
    const { c } = harness();
    c.beginPlacing("tape");
    c.placingMove(100, 400);
    const drag = c.getState().drag;
    expect(drag).toMatchObject({ overNodeId: "L", zone: "left", hoverSince: 0, sourceStackId: "" });
    expect(drag && c.zoneLit(drag)).toBe(true);
    c.placingCommit(250, 400);
    expect(findNode(c.getState().tree, "L")).toEqual(st("L", ["ladder", "tape"], "tape"));
    expect(c.getState().placing).toBeNull();
    expect(c.getState().flashId).toBe("tape");
  });

  it("places an arrangement dropped on a stack's centre to its right, built at the drop", () => {
    const { c } = harness();
    const build = vi.fn(() =>
      split("pair", "row", [st("p1", ["ladder:X:inst1"]), st("p2", ["chart:X:inst1"])], [0.5, 0.5]),
    );
    c.beginPlacingTree("Pair", build);
    expect(build).not.toHaveBeenCalled();
    c.placingCommit(250, 400);
    expect(build).toHaveBeenCalledTimes(1);
    const wrapped = (c.getState().tree as SplitNode).children[0] as SplitNode;
    expect(wrapped.orientation).toBe("row");
    expect(wrapped.children.map((n) => n.id)).toEqual(["L", "pair"]);
  });

  it("ends without change over no stack, and on Escape", () => {
    const { c } = harness();
    c.beginPlacing("tape");
    c.placingCommit(500, 400);
    expect(c.getState().placing).toBeNull();
    expect(c.getState().historySize).toBe(0);
    c.beginPlacing("tape");
    c.toggleMaximize("C");
    c.escape();
    expect(c.getState().placing).toBeNull();
    expect(c.getState().maximized).toBeNull();
  });

  it("starts placement for an activate request of a panel not in the tree", () => {
    const { c } = harness();
    c.activate("radar");
    expect(c.getState().placing?.panelId).toBe("radar");
    c.cancelPlacing();
    c.activate("chart");
    expect(c.getState().flashId).toBe("chart");
  });
});

describe("hit testing", () => {
  it("finds the active panel under a point, none over a gutter, only the maximised stack", () => {
    const { c } = harness();
    expect(c.panelAt(100, 100)).toBe("ladder");
    expect(c.panelAt(500, 100)).toBeNull();
    c.toggleMaximize("C");
    expect(c.panelAt(100, 100)).toBeNull();
    c.toggleMaximize("C");
    expect(c.panelAt(100, 100)).toBe("ladder");
  });
});

describe("the link thread", () => {
  it("starts after 4 pixels, reports every move and the release, and outlines no source", () => {
    const { c, hooks } = harness();
    const link = {
      isLinked: () => false,
      onUnlink: vi.fn(),
      onLinkDragStart: vi.fn(),
      onLinkDragMove: vi.fn(),
      onLinkDragEnd: vi.fn(),
      onLinkDragStop: vi.fn(),
    };
    hooks.panelLink = link;
    c.pressLink(at(600, 10), "C", "chart");
    c.moveLink({ ...at(602, 12), shiftKey: false });
    expect(link.onLinkDragStart).not.toHaveBeenCalled();
    c.moveLink({ ...at(620, 40), shiftKey: true });
    expect(link.onLinkDragStart).toHaveBeenCalledWith("chart");
    expect(link.onLinkDragMove).toHaveBeenCalledWith({ ...at(620, 40), shiftKey: true });
    expect(c.getState().thread).toEqual({ x0: 600, y0: 10, x: 620, y: 40 });
    c.linkHover(620, 40);
    expect(c.getState().linkHoverStack).toBeNull();
    c.linkHover(100, 100);
    expect(c.getState().linkHoverStack).toBe("L");
    c.linkMark(100, 100);
    c.linkMark(600, 100);
    expect([...c.getState().linkMarkedStacks]).toEqual(["L"]);
    c.releaseLink({ ...at(100, 100), shiftKey: false });
    expect(link.onLinkDragEnd).toHaveBeenCalledWith({ ...at(100, 100), shiftKey: false }, "chart");
    expect(link.onLinkDragStop).toHaveBeenCalledTimes(1);
    expect(c.getState()).toMatchObject({ thread: null, linkHoverStack: null });
    expect(c.getState().linkMarkedStacks.size).toBe(0);
  });

  it("reports only the stop on a cancel after the start, and nothing before it", () => {
    const { c, hooks } = harness();
    const stop = vi.fn();
    const end = vi.fn();
    hooks.panelLink = {
      isLinked: () => false,
      onUnlink: () => {},
      onLinkDragStart: () => {},
      onLinkDragMove: () => {},
      onLinkDragEnd: end,
      onLinkDragStop: stop,
    };
    c.pressLink(at(600, 10), "C", "chart");
    c.cancelLink();
    expect(stop).not.toHaveBeenCalled();
    c.pressLink(at(600, 10), "C", "chart");
    c.moveLink({ ...at(640, 10), shiftKey: false });
    c.cancelLink();
    expect(stop).toHaveBeenCalledTimes(1);
    expect(end).not.toHaveBeenCalled();
  });
});

describe("dragging a divider", () => {
  it("records a press without movement but changes nothing", () => {
    const { c } = harness();
    c.resizeStart(false, { splitId: "root", index: 0, position: 0.5 });
    c.resizeEnd();
    expect(c.getState().historySize).toBe(1);
    expect(c.getState().tree).toEqual(twoColumns());
  });

  it("stops at the larger minimum width of the two sides", () => {
    const { c } = harness();
    c.resizeStart(false, { splitId: "root", index: 0, position: 0.5 });
    c.resize("root", 0, -900, 1000, false);
    // The right side's chart and screener need 160 px of 1000.
    const sizes = () => (c.getState().tree as SplitNode).sizes;
    expect(sizes()[0]).toBeCloseTo(0.16, 12);
    expect(sizes()[1]).toBeCloseTo(0.84, 12);
    c.resize("root", 0, 2000, 1000, false);
    expect(sizes()[0]).toBeCloseTo(0.84, 12);
    expect(sizes()[1]).toBeCloseTo(0.16, 12);
  });

  it("resizes only the two panels beside the pointer in a row of aligned columns", () => {
    const quad = split(
      "root",
      "row",
      [
        split(
          "A",
          "col",
          [st("la", ["ladder:BTC:inst1"]), st("ca", ["chart:BTC:inst1"])],
          [0.4, 0.6],
        ),
        split(
          "B",
          "col",
          [st("lb", ["ladder:ETH:inst2"]), st("cb", ["chart:ETH:inst2"])],
          [0.4, 0.6],
        ),
      ],
      [0.5, 0.5],
    );
    const { c } = harness(serializeTree(quad));
    c.resizeStart(false, { splitId: "root", index: 0, position: 0.2 });
    c.resize("root", 0, 100, 1000, false);
    const tree = c.getState().tree;
    const ladders = findNode(tree, c.getState().resizing?.splitId ?? "") as SplitNode;
    expect(ladders.children.map((n) => n.id)).toEqual(["la", "lb"]);
    expect(ladders.sizes[0]).toBeCloseTo(0.6, 9);
    const charts = ((tree as SplitNode).children[0] as SplitNode).children[1] as SplitNode;
    expect(charts.sizes).toEqual([0.5, 0.5]);
    // One history entry for the whole drag, the reshaping included.
    expect(c.getState().historySize).toBe(1);
    c.resizeEnd();
    expect(c.getState().resizing).toBeNull();
  });

  it("moves every parallel boundary with Ctrl and leaves the tree's shape alone", () => {
    const rows = split(
      "root",
      "col",
      [
        split("r1", "row", [st("a", ["ladder"]), st("b", ["chart"])], [0.5, 0.5]),
        split("r2", "row", [st("c", ["tape"]), st("d", ["orders"])], [0.5, 0.5]),
      ],
      [0.5, 0.5],
    );
    const { c } = harness(serializeTree(rows));
    c.resizeStart(true, { splitId: "r1", index: 0, position: 0.5 });
    c.resize("r1", 0, 100, 1000, true);
    expect((findNode(c.getState().tree, "r2") as SplitNode).sizes).toEqual([0.6, 0.4]);
    expect(findNode(c.getState().tree, "r1")).not.toBeNull();
  });

  it("shows the Ctrl hint for 4 s on a plain press with more than two panels, then rests 20 s", () => {
    const { c, advance } = harness();
    c.resizeStart(false, { splitId: "root", index: 0, position: 0.5 });
    expect(c.getState().alignHint).toBe(true);
    advance(4000);
    expect(c.getState().alignHint).toBe(false);
    c.resizeStart(false, { splitId: "root", index: 0, position: 0.5 });
    expect(c.getState().alignHint).toBe(false);
    advance(16_000);
    c.resizeStart(false, { splitId: "root", index: 0, position: 0.5 });
    expect(c.getState().alignHint).toBe(true);
    c.resize("root", 0, 5, 1000, true);
    expect(c.getState().alignHint).toBe(false);
  });

  it("double-click equalises with a history entry", () => {
    const { c } = harness();
    c.resizeStart(false, { splitId: "root", index: 0, position: 0.5 });
    c.resize("root", 0, 100, 1000, false);
    c.resizeEnd();
    c.equalize("root");
    expect((c.getState().tree as SplitNode).sizes).toEqual([0.5, 0.5]);
    expect(c.getState().historySize).toBe(2);
  });
});
