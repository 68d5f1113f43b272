import { describe, expect, it, vi } from "vitest";
import { CoinPlacement } from "./coinPlacement";
import type { DockNode, PanelId } from "../terminal/layout/tree";

const stack = (...panels: PanelId[]): DockNode => ({
  type: "stack",
  id: "root",
  panels,
  active: panels[0] as PanelId,
});

// The window's client area starts at (100, 50) on the desktop at scale 1; the page answers with
// the panel laid out at each point.
function rig(
  opts: { label?: string; tree?: DockNode | null; layout?: Record<string, PanelId> } = {},
) {
  const sent: Array<[string, unknown]> = [];
  const watch: boolean[] = [];
  const opened: Array<[PanelId, string, number | undefined]> = [];
  const tracker = {
    running: false,
    start: vi.fn(() => (tracker.running = true)),
    stop: vi.fn(() => (tracker.running = false)),
    toLocal: (x: number, y: number) =>
      tracker.running && x >= 100 && y >= 50 ? { lx: x - 100, ly: y - 50 } : null,
  };
  const layout = opts.layout ?? {};
  const p = new CoinPlacement({
    label: opts.label ?? "main",
    tree: () => (opts.tree === undefined ? stack("ladder", "positions") : opts.tree),
    openSymbolInPanel: (id, symbol, price) => opened.push([id, symbol, price]),
    send: (name, payload) => sent.push([name, payload]),
    watch: (running) => watch.push(running),
    panelAt: (lx, ly) => layout[`${lx},${ly}`] ?? null,
    tracker,
  });
  return { p, sent, watch, opened, tracker };
}

describe("the arming window", () => {
  it("arms, broadcasts the coin and turns the watch on; its own echo is not followed", () => {
    const { p, sent, watch, tracker } = rig();
    p.begin("SOLUSDT", 142.5);
    p.onRemote({ symbol: "SOLUSDT", price: 142.5 });
    expect(p.getView()).toEqual({
      placing: { symbol: "SOLUSDT", price: 142.5 },
      mirroring: null,
      hint: null,
    });
    expect(sent).toEqual([["symbolPlacement", { symbol: "SOLUSDT", price: 142.5 }]]);
    expect(watch).toEqual([true]);
    p.end();
    expect(tracker.start).not.toHaveBeenCalled();
    expect(sent.at(-1)).toEqual(["symbolPlacement", null]);
    expect(watch).toEqual([true, false]);
    expect(p.getView().mirroring).toBeNull();
  });

  it.each([
    ["the base ladder", "ladder", [["ladder", "SOLUSDT", 142.5]]],
    ["an instance chart", "chart:BTCUSDT:inst3", [["chart:BTCUSDT:inst3", "SOLUSDT", 142.5]]],
    ["the positions panel", "positions", []],
  ] as const)("a press on %s takes the press and ends the placement", (_w, id, opens) => {
    const { p, sent, opened } = rig();
    p.begin("SOLUSDT", 142.5);
    expect(p.press(id)).toBe(true);
    expect(opened).toEqual(opens);
    expect(p.getView().placing).toBeNull();
    expect(sent.at(-1)).toEqual(["symbolPlacement", null]);
    // The next press belongs to the panel again.
    expect(p.press(id)).toBe(false);
  });

  it("shows the drop hint only on targets", () => {
    const { p } = rig();
    p.hover("ladder");
    expect(p.getView().hint).toBeNull();
    p.begin("SOLUSDT");
    p.hover("ladder");
    expect(p.getView().hint).toBe("ladder");
    p.hover("positions");
    expect(p.getView().hint).toBeNull();
  });

  it.each([
    ["a click in another dock window", "dock-7", false],
    ["a click in the main window from a dock window", "main", false],
    ["a click on the desktop", null, true],
    ["a click in a pop-out", "symbolpair-1", true],
    ["its own click (the page handles that)", "dock-2", true],
  ] as const)("%s: still armed = %s", (_w, over, armed) => {
    const { p } = rig({ label: "dock-2" });
    p.begin("SOLUSDT");
    // A window starting up announces null; that never ends this window's own coin.
    p.onRemote(null);
    p.onCursorClick(500, 500, over);
    expect(p.getView().placing !== null).toBe(armed);
  });

  it.each([
    ["over the window that sent it", "dock-7", false],
    ["over the desktop (a window starting up)", null, true],
    ["over this window", "dock-2", true],
  ] as const)(
    "hears the end of the placement with the pointer %s: still armed = %s",
    (_w, over, armed) => {
      const { p } = rig({ label: "dock-2" });
      p.begin("SOLUSDT");
      p.onCursorMove(500, 500, over);
      p.onRemote(null);
      expect(p.getView().placing !== null).toBe(armed);
    },
  );
});

describe("a window following another window's coin", () => {
  const layout = { "10,10": "ladder", "20,20": "positions", "30,30": "chart:ETHUSDT:inst4" };

  it("hints over targets under the pointer and clears elsewhere", () => {
    const { p, tracker } = rig({ label: "dock-1", layout });
    p.onCursorMove(110, 60, "dock-1");
    expect(p.getView().hint).toBeNull(); // nothing followed yet
    p.onRemote({ symbol: "SOLUSDT" });
    expect(tracker.start).toHaveBeenCalledTimes(1);
    const hints = (
      [
        [110, 60, "dock-1"],
        [120, 70, "dock-1"],
        [130, 80, "dock-1"],
        [130, 80, "main"],
        [130, 80, null],
      ] as const
    ).map(([x, y, over]) => {
      p.onCursorMove(x, y, over);
      return p.getView().hint;
    });
    expect(hints).toEqual(["ladder", null, "chart:ETHUSDT:inst4", null, null]);
    p.onRemote(null);
    expect(tracker.stop).toHaveBeenCalledTimes(1);
    expect(p.getView()).toEqual({ placing: null, mirroring: null, hint: null });
  });

  it.each([
    ["a click on its instance chart opens the coin there", 130, 80, "dock-1", true, true],
    ["a click on its positions opens nothing but ends", 120, 70, "dock-1", false, true],
    ["a click over another window is not its own", 130, 80, "main", false, false],
    ["a click on the desktop is nobody's", 130, 80, null, false, false],
  ] as const)("%s", (_w, x, y, over, opens, ends) => {
    const { p, sent, opened } = rig({ label: "dock-1", layout });
    p.onRemote({ symbol: "SOLUSDT", price: 142.5 });
    p.onCursorClick(x, y, over);
    expect(opened).toEqual(opens ? [["chart:ETHUSDT:inst4", "SOLUSDT", 142.5]] : []);
    expect(sent).toEqual(ends ? [["symbolPlacement", null]] : []);
  });

  it("acts on a press on its own panel once, whether the press or the watch's click comes first", () => {
    const { p, opened, sent } = rig({ label: "dock-1", layout });
    expect(p.press("ladder")).toBe(false);
    p.onRemote({ symbol: "SOLUSDT" });
    expect(p.press("ladder")).toBe(true);
    p.onCursorClick(110, 60, "dock-1");
    expect(opened).toEqual([["ladder", "SOLUSDT", undefined]]);
    expect(sent).toEqual([["symbolPlacement", null]]);
    expect(p.press("ladder")).toBe(false);
  });

  it("stops following once it arms a coin of its own", () => {
    const { p, tracker } = rig({ label: "main" });
    p.onRemote({ symbol: "SOLUSDT" });
    p.begin("ETHUSDT");
    expect(tracker.stop).toHaveBeenCalledTimes(1);
    expect(p.getView().mirroring).toBeNull();
  });
});
