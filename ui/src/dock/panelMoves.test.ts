// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import {
  acceptIncomingPanel,
  handlePanelDraggedOut,
  listenForIncomingPanels,
  pairPartner,
  returnPanelToMain,
  seedTree,
  withoutPanelAndPartner,
  type DockWindowOps,
  type ReturnOps,
} from "./panelMoves";
import { allPanels, parseInstancePanelId, type DockNode } from "../terminal/layout/tree";

let fake: InstalledFakeIpc | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
});

const stack = (id: string, ...panels: string[]): DockNode => ({
  type: "stack",
  id,
  panels,
  active: panels[0] as string,
});
const row = (...children: DockNode[]): DockNode => ({
  type: "split",
  id: "r",
  orientation: "row",
  children,
  sizes: children.map(() => 1 / children.length),
});

const ETH_LADDER = "ladder:ETHUSDT:inst1";
const ETH_CHART = "chart:ETHUSDT:inst2";
const BTC_CHART = "chart:BTCUSDT:inst3";

function ops(over: Partial<DockWindowOps> = {}) {
  const log: unknown[] = [];
  let current: DockNode | null = over.tree?.() ?? null;
  const o: DockWindowOps = {
    label: "dock-a",
    activeSymbol: () => "SOLUSDT",
    tree: () => current,
    applyTree: (t) => {
      current = t;
      log.push(["tree", allPanels(t)]);
    },
    selectSymbol: (s) => log.push(["select", s]),
    activate: (id) => log.push(["activate", id]),
    windowLabelAt: () => Promise.resolve(null),
    openDockWindow: (seed) => log.push(["open", seed]),
    ...over,
  };
  if (over.tree) o.tree = () => current;
  return { o, log, tree: () => current };
}

describe("the pair rule", () => {
  it.each([
    [
      "an instance ladder takes the first chart of its symbol",
      row(stack("s1", ETH_LADDER), stack("s2", BTC_CHART, ETH_CHART, "chart:ETHUSDT:inst9")),
      ETH_LADDER,
      ETH_CHART,
    ],
    [
      "an instance chart takes the ladder of its symbol",
      row(stack("s1", ETH_LADDER), stack("s2", ETH_CHART)),
      ETH_CHART,
      ETH_LADDER,
    ],
    [
      "no partner of another symbol",
      row(stack("s1", ETH_LADDER), stack("s2", BTC_CHART)),
      ETH_LADDER,
      null,
    ],
    ["base panels have none", row(stack("s1", "ladder"), stack("s2", "chart")), "ladder", null],
  ])("%s", (_, tree, panel, partner) => {
    expect(pairPartner(tree, panel)).toBe(partner);
  });

  it("removes both of a pair", () => {
    const tree = row(stack("s1", ETH_LADDER, "radar"), stack("s2", ETH_CHART));
    expect(allPanels(withoutPanelAndPartner(tree, ETH_CHART))).toEqual(["radar"]);
  });
});

describe("a dock window's first tree", () => {
  it.each([
    [
      { kind: "ladder", symbol: "ETHUSDT" },
      [
        ["ladder", "ETHUSDT"],
        ["chart", "ETHUSDT"],
      ],
    ],
    [
      { kind: "chart", symbol: "" },
      [
        ["ladder", "SOLUSDT"],
        ["chart", "SOLUSDT"],
      ],
    ],
    [
      null,
      [
        ["ladder", "SOLUSDT"],
        ["chart", "SOLUSDT"],
      ],
    ],
    [{ kind: "radar", symbol: "" }, [["radar", null]]],
    [{ kind: "nonsense", symbol: "" }, null],
  ] as const)("%j", (seed, panels) => {
    const tree = seedTree(seed, "SOLUSDT");
    if (panels === null) {
      expect(tree).toBeNull();
      return;
    }
    expect(
      allPanels(tree as DockNode).map((p) => {
        const inst = parseInstancePanelId(p);
        return inst ? [inst.kind, inst.symbol] : [p, null];
      }),
    ).toEqual(panels);
  });
});

describe("dragging a panel out", () => {
  it("sends the pair to the window on top, or opens one dock window holding it", async () => {
    // The dock manager has taken the dragged chart out already; its ladder is still there.
    const tree = row(stack("s1", ETH_LADDER), stack("s2", "radar"));
    fake = installFakeIpc({});
    const sent: unknown[] = [];
    fake.transport.listen("dock:moveTo", (p) => sent.push(p));

    const over = ops({ tree: () => tree, windowLabelAt: () => Promise.resolve("main") });
    await handlePanelDraggedOut(over.o, ETH_CHART, { screenX: 10, screenY: 10 });
    expect(allPanels(over.tree() as DockNode)).toEqual(["radar"]);
    expect(sent).toEqual([{ to: "main", kind: "chart", symbol: "ETHUSDT" }]);

    const desktop = ops({ tree: () => tree });
    await handlePanelDraggedOut(desktop.o, ETH_CHART, { screenX: 10, screenY: 10 });
    expect(desktop.log).toContainEqual(["open", { kind: "chart", symbol: "ETHUSDT" }]);
    expect(sent).toHaveLength(1);
  });

  it("takes the dragged panel out too when the window's tree still shows it", async () => {
    const stale = ops({
      tree: () => row(stack("s1", ETH_LADDER), stack("s2", ETH_CHART, "radar")),
    });
    await handlePanelDraggedOut(stale.o, ETH_CHART, { screenX: 0, screenY: 0 });
    expect(allPanels(stale.tree() as DockNode)).toEqual(["radar"]);
  });

  it("a base panel travels with the window's active symbol", async () => {
    const desktop = ops({ tree: () => row(stack("s1", "ladder")) });
    await handlePanelDraggedOut(desktop.o, "ladder", { screenX: 0, screenY: 0 });
    expect(desktop.log).toEqual([["open", { kind: "ladder", symbol: "SOLUSDT" }]]);
  });
});

describe("receiving a panel", () => {
  it("a ladder or chart brings its symbol; a radar goes home; only the addressed window acts", () => {
    fake = installFakeIpc({});
    const acks: unknown[] = [];
    fake.transport.listen("dock:moveToAck", (p) => acks.push(p));
    const main = ops({ label: "main", tree: () => row(stack("s1", "ladder")) });
    const off = listenForIncomingPanels(main.o);
    fake.emit("dock:moveTo", { to: "dock-b", kind: "radar", symbol: "" });
    fake.emit("dock:moveTo", { to: "main", kind: 5, symbol: "" });
    fake.emit("dock:moveTo", { to: "main", kind: "chart", symbol: "ETHUSDT", reqId: "q1" });
    fake.emit("dock:moveTo", { to: "main", kind: "radar", symbol: "" });
    off();
    expect(main.log).toEqual([
      ["select", "ETHUSDT"],
      ["activate", "chart"],
      ["tree", ["ladder", "radar"]],
    ]);
    expect(acks).toEqual([{ reqId: "q1" }]);
  });

  it("activates a radar already present instead of adding another", () => {
    const main = ops({ label: "main", tree: () => row(stack("s1", "ladder", "radar")) });
    acceptIncomingPanel(main.o, "radar", "");
    expect(main.log).toEqual([["tree", ["ladder", "radar"]]]);
  });
});

describe("returning a panel to the main window", () => {
  function returning(tree: DockNode) {
    fake = installFakeIpc({});
    const timers: Array<() => void> = [];
    const base = ops({ tree: () => tree });
    const events: unknown[] = [];
    const r: ReturnOps = {
      ...base.o,
      closeEmptyWindow: () => events.push("closed"),
      notifyStayed: (s) => events.push(["stayed", s]),
      newReqId: () => "r1",
      setTimer: (fn) => timers.push(fn),
      clearTimer: () => {},
    };
    return { r, base, events, timers, fake };
  }

  it("takes the pair out on the first acknowledgement and ignores a second", () => {
    const t = returning(row(stack("s1", ETH_LADDER, "radar"), stack("s2", ETH_CHART)));
    const moves: unknown[] = [];
    t.fake.transport.listen("dock:moveTo", (p) => moves.push(p));
    returnPanelToMain(t.r, ETH_LADDER);
    expect(moves).toEqual([{ to: "main", kind: "ladder", symbol: "ETHUSDT", reqId: "r1" }]);
    t.fake.emit("dock:moveToAck", { reqId: "other" });
    expect(t.base.log).toEqual([]);
    t.fake.emit("dock:moveToAck", { reqId: "r1" });
    t.fake.emit("dock:moveToAck", { reqId: "r1" });
    expect(t.base.log).toEqual([["tree", ["radar"]]]);
    t.timers.forEach((fire) => fire());
    expect(t.events).toEqual([]);
  });

  it("closes the window when its last panel went back", () => {
    const t = returning(stack("s1", "radar"));
    returnPanelToMain(t.r, "radar");
    t.fake.emit("dock:moveToAck", { reqId: "r1" });
    expect(t.events).toEqual(["closed"]);
  });

  it("keeps the panel and tells the trader when no answer comes in time", () => {
    vi.useFakeTimers();
    try {
      const t = returning(stack("s1", ETH_CHART));
      const r = { ...t.r, setTimer: undefined, clearTimer: undefined };
      returnPanelToMain(r, ETH_CHART);
      vi.advanceTimersByTime(2499);
      expect(t.events).toEqual([]);
      vi.advanceTimersByTime(1);
      expect(t.events).toEqual([["stayed", "ETHUSDT"]]);
      t.fake.emit("dock:moveToAck", { reqId: "r1" });
      expect(t.base.log).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });
});
