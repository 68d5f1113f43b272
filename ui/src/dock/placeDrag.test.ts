import { describe, expect, it, vi } from "vitest";
import {
  buildSeedTree,
  clampRectSync,
  dropSizeFor,
  panelForMenu,
  parseMonitor,
  PlaceDrag,
  startsDrag,
} from "./placeDrag";
import { allPanels, type DockNode } from "../terminal/layout/tree";

const FHD = { x: 0, y: 0, width: 1920, height: 1080 };
const RIGHT = { x: 1920, y: 0, width: 2560, height: 1440 };

describe("the window opened at a drop point", () => {
  it.each([
    [
      "a template at scale 1.5 is cut to the monitor, at its origin",
      { template: "quad-ladder-top" },
      1.5,
      { x: 640, y: 360 },
      [FHD],
      { x: 0, y: 0, width: 1920, height: 1080 },
    ],
    [
      "a panel 10 px from the right edge is right-aligned",
      "panel",
      1,
      { x: 1910, y: 500 },
      [FHD],
      { x: 1440, y: 476, width: 480, height: 420 },
    ],
    [
      "a panel on the second monitor stays on it",
      "panel",
      1,
      { x: 1925, y: 10 },
      [FHD, RIGHT],
      { x: 1920, y: 0, width: 480, height: 420 },
    ],
    [
      "no monitor holds the point: the first",
      "panel",
      1,
      { x: 9000, y: 9000 },
      [FHD, RIGHT],
      { x: 1440, y: 660, width: 480, height: 420 },
    ],
    [
      "no monitors known: the bare rectangle",
      "full",
      2,
      { x: 100, y: 100 },
      [],
      { x: -760, y: 152, width: 1920, height: 1400 },
    ],
  ] as const)("%s", (_w, kind, sf, point, monitors, rect) => {
    const item =
      kind === "panel"
        ? { panelId: "chart" }
        : kind === "full"
          ? { label: "Full window", seed: { kind: "full" as const } }
          : { label: "Quad", seed: kind };
    expect(clampRectSync(point, dropSizeFor(item), sf, monitors)).toEqual(rect);
  });

  it("reads the shell's monitors and drops anything else", () => {
    expect(
      parseMonitor({
        name: "a",
        position: { x: 1, y: 2 },
        size: { width: 3, height: 4 },
        scaleFactor: 1,
      }),
    ).toEqual({ x: 1, y: 2, width: 3, height: 4 });
    expect(parseMonitor({ position: { x: 1 }, size: { width: 3, height: 4 } })).toBeNull();
    expect(parseMonitor(null)).toBeNull();
  });
});

describe("a press that travels", () => {
  it.each([
    [3, 3, false],
    [-3, -3, false],
    [4, 0, true],
    [0, -4, true],
  ])("by (%i, %i) starts a drag: %s", (dx, dy, drag) => {
    expect(startsDrag({ x: 100, y: 100 }, { x: 100 + dx, y: 100 + dy })).toBe(drag);
  });
});

describe("which panel a menu drag places", () => {
  const withChart = {
    type: "stack" as const,
    id: "s",
    panels: ["chart", "ladder"],
    active: "chart",
  };
  it.each([
    ["the base chart when the window has none", "chart", null, "BTCUSDT", /^chart$/],
    [
      "a chart of the active coin when the base chart is there",
      "chart",
      withChart,
      "SOLUSDT",
      /^chart:SOLUSDT:/,
    ],
    ["a coinless chart when no coin is open", "chart", withChart, null, /^chart::/],
    ["always a fresh on-chain panel with its own picker", "onchain", null, "SOLUSDT", /^onchain::/],
  ] as const)("%s", (_w, menu, tree, active, expected) => {
    expect(panelForMenu(menu, tree, active)).toMatch(expected);
  });

  it("builds a full window of the inserting window's coin, with ids new to it", () => {
    const a = allPanels(buildSeedTree({ kind: "full" }, "SOLUSDT"));
    const b = allPanels(buildSeedTree({ kind: "full" }, "SOLUSDT"));
    expect(a.map((p) => p.replace(/:[^:]+$/, ""))).toEqual([
      "ladder:SOLUSDT",
      "chart:SOLUSDT",
      "watchlist:",
    ]);
    expect(a.some((p) => b.includes(p))).toBe(false);
  });
});

describe("a placement drag", () => {
  function rig(
    opts: {
      otherWindow?: string | null;
      label?: string;
      monitors?: Promise<Array<{ x: number; y: number; width: number; height: number }>>;
    } = {},
  ) {
    const log: string[] = [];
    const sent: Array<[string, unknown]> = [];
    const dock = {
      beginPlacing: (id: string) => log.push(`begin ${id}`),
      beginPlacingTree: (label: string, build: () => DockNode) =>
        log.push(`beginTree ${label} ${allPanels(build()).length}`),
      placingMove: (x: number, y: number) => log.push(`move ${x},${y}`),
      placingCommit: (x: number, y: number) => log.push(`commit ${x},${y}`),
      cancelPlacing: () => log.push("cancel"),
    };
    const ghost: string[] = [];
    const drag = new PlaceDrag({
      label: opts.label ?? "main",
      dock: () => dock,
      tree: () => null,
      activeSymbol: () => "SOLUSDT",
      send: (name, payload) => sent.push([name, payload]),
      watch: (on) => log.push(on ? "watch on" : "watch off"),
      // The window's frame: (100, 100) to (900, 700) in CSS pixels.
      readBounds: async () => ({ x: 100, y: 100, width: 800, height: 600 }),
      readScale: async () => 1,
      readMonitors: () =>
        opts.monitors ?? Promise.resolve([{ x: 0, y: 0, width: 1920, height: 1080 }]),
      pageSize: () => ({ width: 800, height: 600 }),
      setCursor: () => {},
      windowLabelAt: async () => opts.otherWindow ?? null,
      ghost: {
        show: (r) => ghost.push(`show ${r.x},${r.y},${r.width}x${r.height}`),
        hide: () => ghost.push("hide"),
      },
      openPanelAt: (id, symbol, r) =>
        log.push(`open ${id} ${symbol} ${r.x},${r.y},${r.width}x${r.height}`),
      openTreeAt: (seed, r) => log.push(`openTree ${JSON.stringify(seed)} ${r.width}x${r.height}`),
      toLocal: (x, y) => ({ lx: x - 100, ly: y - 100 }),
      trackerStart: () => log.push("tracker on"),
      trackerStop: () => log.push("tracker off"),
      readLocal: async (x, y) => ({ lx: x - 100, ly: y - 100 }),
    });
    return { drag, log, sent, ghost };
  }
  const p = (clientX: number, clientY: number) => ({
    clientX,
    clientY,
    screenX: clientX + 100,
    screenY: clientY + 100,
  });
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("is a click while the press travels under 4 px", async () => {
    const { drag, log, sent } = rig();
    const click = vi.fn();
    drag.start({ panelId: "chart" }, p(50, 50), click);
    await settle();
    drag.move(p(53, 47));
    await drag.release(p(53, 47));
    expect(click).toHaveBeenCalledTimes(1);
    expect(log).toEqual(["cancel"]);
    expect(sent).toEqual([]);
  });

  it("places inside the window, shows the ghost outside and hides it back inside", async () => {
    const { drag, log, sent, ghost } = rig();
    drag.start({ panelId: "chart" }, p(50, 50), vi.fn());
    await settle();
    drag.move(p(54, 50));
    drag.move(p(1000, 300)); // outside the frame: screen (1100, 400)
    drag.move(p(60, 60));
    await drag.release(p(60, 60));
    expect(log).toEqual([
      "watch on",
      "begin chart",
      "move 54,50",
      "move 60,60",
      "watch off",
      "commit 60,60",
    ]);
    expect(ghost).toEqual(["hide", "show 860,376,480x420", "hide", "hide"]);
    expect(sent).toEqual([
      ["panelPlacement", { panelId: "chart" }],
      ["panelPlacement", null],
    ]);
  });

  // A pointer that comes to rest sends no further move: what the drag learns later (the
  // monitors, the window the cursor watch finds under it) must still show or hide the ghost.
  it("shows the ghost at a resting pointer once the monitors are read", async () => {
    let monitorsRead: (
      m: Array<{ x: number; y: number; width: number; height: number }>,
    ) => void = () => {};
    const { drag, ghost } = rig({ monitors: new Promise((r) => (monitorsRead = r)) });
    drag.start({ panelId: "chart" }, p(50, 50), vi.fn());
    await settle();
    drag.move(p(1000, 300));
    expect(ghost).toEqual(["hide"]);
    monitorsRead([{ x: 0, y: 0, width: 1920, height: 1080 }]);
    await settle();
    expect(ghost).toEqual(["hide", "show 860,376,480x420"]);
  });

  it("gives way to another window's cue when the cursor watch finds it under a resting pointer", async () => {
    const { drag, ghost } = rig();
    drag.start({ panelId: "chart" }, p(50, 50), vi.fn());
    await settle();
    drag.move(p(1000, 300));
    drag.onCursorMove(1100, 400, "dock-3");
    drag.onCursorMove(1100, 400, "dock-3");
    drag.onCursorMove(1100, 400, null);
    expect(ghost).toEqual(["show 860,376,480x420", "hide", "show 860,376,480x420"]);
  });

  it("opens a window at a release over the desktop", async () => {
    const { drag, log } = rig();
    drag.start({ label: "Quad", seed: { template: "quad-ladder-top" } }, p(50, 50), vi.fn());
    await settle();
    drag.move(p(1200, 400));
    await drag.release(p(1200, 400));
    expect(log).toEqual([
      "watch on",
      "beginTree Quad 8",
      "watch off",
      "cancel",
      'openTree {"template":"quad-ladder-top"} 1280x860',
    ]);
  });

  it("commits over another window before announcing the end of the drag", async () => {
    const { drag, sent } = rig({ otherWindow: "dock-3" });
    drag.start({ panelId: "chart" }, p(50, 50), vi.fn());
    await settle();
    drag.move(p(1200, 400));
    await drag.release(p(1200, 400));
    expect(sent.slice(1)).toEqual([
      ["panelPlacementCommit", { to: "dock-3", screenX: 1300, screenY: 500, sf: 1 }],
      ["panelPlacement", null],
    ]);
  });

  it("takes the item up at a commit that comes before the pointer was seen over it", async () => {
    const { drag, log } = rig({ label: "dock-3" });
    drag.onRemoteItem({ panelId: "chart" }, false);
    await drag.onCommit({ to: "dock-3", screenX: 200, screenY: 150 });
    expect(log).toEqual(["tracker on", "begin chart", "move 100,50", "commit 100,50"]);
  });

  it("follows another window's drag and inserts on a commit addressed to it", async () => {
    const { drag, log } = rig({ label: "dock-3" });
    drag.onRemoteItem({ panelId: "chart" }, false);
    drag.onCursorMove(150, 150, "main");
    drag.onCursorMove(150, 150, "dock-3");
    drag.onCursorMove(160, 170, "dock-3");
    await drag.onCommit({ to: "main", screenX: 1, screenY: 1 });
    await drag.onCommit({ to: "dock-3", screenX: 200, screenY: 150, sf: 1.5 });
    drag.onRemoteItem(null, false);
    expect(log).toEqual([
      "tracker on",
      "begin chart",
      "move 50,50",
      "move 60,70",
      "move 200,125",
      "commit 200,125",
      "tracker off",
    ]);
  });
});
