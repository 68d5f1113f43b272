import { describe, expect, it } from "vitest";
import {
  EMPTY_TREE,
  addPanelHome,
  allPanels,
  allStacks,
  buildDefaultInstanceTree,
  buildDefaultTree,
  computeDropZone,
  deserializeTree,
  findNode,
  genNodeId,
  insertAtZone,
  insertPairAtZone,
  insertTreeAtZone,
  isEmptyTree,
  makeInstancePanelId,
  parseInstancePanelId,
  removePanel,
  renamePairSymbol,
  serializeTree,
  setActivePanel,
  type DockNode,
  type SplitNode,
  type StackNode,
} from "./tree";

// Small builders so each case reads as the tree it is.
const st = (id: string, panels: string[], active = panels[0] ?? ""): StackNode => ({
  type: "stack",
  id,
  panels,
  active,
});
const row = (id: string, children: DockNode[], sizes: number[]): SplitNode => ({
  type: "split",
  id,
  orientation: "row",
  children,
  sizes,
});
const col = (id: string, children: DockNode[], sizes: number[]): SplitNode => ({
  type: "split",
  id,
  orientation: "col",
  children,
  sizes,
});

const sizesOf = (node: DockNode | null) => (node?.type === "split" ? node.sizes : null);
const close = (values: readonly number[] | null, expected: number[]) => {
  expect(values).not.toBeNull();
  expect(values?.length).toBe(expected.length);
  values?.forEach((v, i) => expect(v).toBeCloseTo(expected[i] as number, 10));
};

// Every invariant an operation must keep.
function checkInvariants(tree: DockNode) {
  const panels = allPanels(tree);
  expect(new Set(panels).size).toBe(panels.length);
  const ids: string[] = [];
  const visit = (n: DockNode) => {
    ids.push(n.id);
    if (n.type === "stack") {
      if (n !== tree || n.panels.length > 0) expect(n.panels).toContain(n.active);
      return;
    }
    expect(n.children.length).toBeGreaterThan(0);
    expect(n.sizes.length).toBe(n.children.length);
    n.children.forEach(visit);
  };
  visit(tree);
  expect(new Set(ids).size).toBe(ids.length);
}

describe("panel identifiers", () => {
  it.each([
    ["ladder:BTCUSDT:inst7", { kind: "ladder", symbol: "BTCUSDT", seq: "inst7" }],
    ["chart::inst12", { kind: "chart", symbol: "", seq: "inst12" }],
    ["onchain-market:ETHUSDT:inst3", { kind: "onchain-market", symbol: "ETHUSDT", seq: "inst3" }],
    ["onchain:ETHUSDT:inst3", { kind: "onchain", symbol: "ETHUSDT", seq: "inst3" }],
    ["ladder", null],
    ["ladder:BTC:USDT:inst7", null],
    ["ladder:BTCUSDT:inst", null],
    ["ladder:BTCUSDT:inst7x", null],
    ["heatmap:BTCUSDT:inst7", null],
    ["ladder:BTCUSDT:n7", null],
  ])("%j parses as %j", (id, info) => {
    expect(parseInstancePanelId(id)).toEqual(info);
  });

  it("draws a fresh digits-only sequence when none is given, and node ids never repeat", () => {
    const a = makeInstancePanelId("chart", "SOLUSDT");
    const b = makeInstancePanelId("chart", "SOLUSDT");
    expect(a).not.toBe(b);
    expect(parseInstancePanelId(a)?.seq).toMatch(/^inst\d+$/);
    expect(makeInstancePanelId("ladder", "X", "inst5")).toBe("ladder:X:inst5");
    expect(genNodeId()).toMatch(/^n\d+$/);
    expect(genNodeId("stack")).not.toBe(genNodeId("stack"));
  });
});

describe("removing a panel", () => {
  it("closes the last panel into the empty tree", () => {
    const tree = removePanel(st("s", ["chart"]), "chart");
    expect(tree).toEqual(EMPTY_TREE);
    expect(isEmptyTree(tree)).toBe(true);
  });

  it("activates the first remaining tab, not the neighbour, when the active tab closes", () => {
    const tree = removePanel(st("s", ["ladder", "chart", "tape"], "tape"), "tape");
    expect(tree).toEqual(st("s", ["ladder", "chart"], "ladder"));
    const kept = removePanel(st("s", ["ladder", "chart", "tape"], "tape"), "ladder");
    expect(kept).toEqual(st("s", ["chart", "tape"], "tape"));
  });

  it("leaves a one-child split of size 1, which a write and a read turn into its child", () => {
    const tree = removePanel(
      row("r", [st("a", ["ladder"]), st("b", ["chart"])], [0.3, 0.7]),
      "ladder",
    );
    expect(tree).toEqual(row("r", [st("b", ["chart"])], [1]));
    expect(deserializeTree(serializeTree(tree))).toEqual(st("b", ["chart"]));
  });

  it("renormalises the kept sizes of the split that lost a child", () => {
    const tree = row(
      "r",
      [st("a", ["ladder"]), st("b", ["chart"]), st("c", ["tape"])],
      [0.2, 0.5, 0.3],
    );
    close(sizesOf(removePanel(tree, "chart")), [0.4, 0.6]);
  });

  it("keeps untouched subtrees and changes nothing for a panel it does not hold", () => {
    const left = col("l", [st("a", ["ladder"]), st("b", ["tape"])], [0.5, 0.5]);
    const tree = row("r", [left, st("c", ["chart"])], [0.5, 0.5]);
    expect(removePanel(tree, "radar")).toBe(tree);
    const out = removePanel(tree, "chart") as SplitNode;
    expect(out.children[0]).toBe(left);
  });
});

describe("dropping a panel on a zone", () => {
  const three = () =>
    row("r", [st("a", ["ladder"]), st("b", ["chart"]), st("c", ["watchlist"])], [0.3, 0.4, 0.3]);

  it("changes nothing for the centre of the panel's own stack", () => {
    const tree = three();
    expect(insertAtZone(tree, "b", "center", "chart")).toBe(tree);
  });

  it("splits a lone two-tab stack into the moved panel's new stack and the old stack", () => {
    const out = insertAtZone(st("s", ["ladder", "chart"], "chart"), "s", "left", "chart");
    expect(out.type).toBe("split");
    const split = out as SplitNode;
    expect(split.orientation).toBe("row");
    expect(split.sizes).toEqual([0.5, 0.5]);
    expect(split.children[0]).toMatchObject({ type: "stack", panels: ["chart"], active: "chart" });
    expect(split.children[1]).toEqual(st("s", ["ladder"]));
    checkInvariants(out);
  });

  it("splices a side drop into the target's row, halving the target, without nesting", () => {
    const tree = row(
      "r",
      [st("a", ["ladder"]), st("b", ["chart"]), st("c", ["watchlist"])],
      [0.3, 0.4, 0.3],
    );
    const out = insertAtZone(tree, "b", "right", "tape") as SplitNode;
    expect(out.id).toBe("r");
    close(out.sizes, [0.3, 0.2, 0.2, 0.3]);
    expect(out.children.map((c) => (c as StackNode).panels)).toEqual([
      ["ladder"],
      ["chart"],
      ["tape"],
      ["watchlist"],
    ]);
    checkInvariants(out);
  });

  it("wraps a row's child in a new column for a top drop; the row keeps its children", () => {
    const out = insertAtZone(three(), "b", "top", "tape") as SplitNode;
    expect(out.children).toHaveLength(3);
    expect(out.sizes).toEqual([0.3, 0.4, 0.3]);
    const wrapped = out.children[1] as SplitNode;
    expect(wrapped.orientation).toBe("col");
    expect(wrapped.sizes).toEqual([0.5, 0.5]);
    expect((wrapped.children[0] as StackNode).panels).toEqual(["tape"]);
    expect(wrapped.children[1]).toEqual(st("b", ["chart"]));
    checkInvariants(out);
  });

  it("moves the only panel of a stack dropped on its own side into a new right half", () => {
    const tree = row("r", [st("a", ["ladder"]), st("b", ["chart"])], [0.5, 0.5]);
    const out = insertAtZone(tree, "a", "left", "ladder") as SplitNode;
    expect(out.orientation).toBe("row");
    expect(out.sizes).toEqual([0.5, 0.5]);
    expect(out.children[0]).toEqual(row("r", [st("b", ["chart"])], [1]));
    expect((out.children[1] as StackNode).panels).toEqual(["ladder"]);
  });

  it("leaves the tree unchanged when its only panel is dropped anywhere", () => {
    const tree = st("s", ["chart"]);
    for (const zone of ["left", "right", "top", "bottom", "center"] as const) {
      expect(insertAtZone(tree, "s", zone, "chart")).toBe(tree);
    }
  });

  it("adds a panel that is not in the tree and appends a centre drop as the active tab", () => {
    const out = insertAtZone(three(), "a", "center", "tape");
    expect(findNode(out, "a")).toEqual(st("a", ["ladder", "tape"], "tape"));
  });

  it("places a subtree or a pair beside a node as a new two-child split", () => {
    const tree = three();
    const pair = insertPairAtZone(tree, "c", "bottom", "ladder:X:inst1", "chart:X:inst1");
    const wrapped = (pair as SplitNode).children[2] as SplitNode;
    expect(wrapped.orientation).toBe("col");
    expect(wrapped.children[0]).toEqual(st("c", ["watchlist"]));
    const added = wrapped.children[1] as SplitNode;
    expect(added.orientation).toBe("row");
    expect(added.children.map((c) => (c as StackNode).panels[0])).toEqual([
      "ladder:X:inst1",
      "chart:X:inst1",
    ]);
    checkInvariants(pair);
    expect(insertTreeAtZone(tree, "nope", "left", st("z", ["tape"]))).toBe(tree);
  });
});

describe("the drop zone of a point", () => {
  const rect = { left: 100, top: 0, width: 100, height: 100 };
  it.each([
    [125, 50, "left"],
    [126, 50, "center"],
    [174, 50, "center"],
    [175, 50, "right"],
    [105, 5, "left"],
    [195, 95, "right"],
    [150, 33, "top"],
    [150, 34, "center"],
    [150, 67, "bottom"],
  ] as const)("(%d, %d) lies in %s", (x, y, zone) => {
    expect(computeDropZone(rect, x, y)).toBe(zone);
  });

  it("is the centre over a rectangle without area", () => {
    expect(computeDropZone({ left: 0, top: 0, width: 0, height: 10 }, 0, 0)).toBe("center");
  });
});

describe("adding a panel at its home", () => {
  it("starts an empty or absent tree with the panel alone", () => {
    for (const tree of [null, undefined, EMPTY_TREE]) {
      const out = addPanelHome(tree, "chart");
      expect(out).toMatchObject({ type: "stack", panels: ["chart"], active: "chart" });
    }
  });

  it("always wraps the whole tree for a bottom panel, even beside its kin", () => {
    const tree = col("c", [st("a", ["chart"]), st("b", ["orders"])], [0.7, 0.3]);
    const out = addPanelHome(tree, "positions") as SplitNode;
    expect(out.orientation).toBe("col");
    close(out.sizes, [0.74, 0.26]);
    expect(out.children[0]).toBe(tree);
    expect((out.children[1] as StackNode).panels).toEqual(["positions"]);
  });

  it("joins a stack of the same home as its active tab", () => {
    const tree = row("r", [st("a", ["chart"]), st("b", ["watchlist"])], [0.5, 0.5]);
    expect(findNode(addPanelHome(tree, "radar"), "b")).toEqual(
      st("b", ["watchlist", "radar"], "radar"),
    );
  });

  it("puts a centre panel second in a root row, scaling the others", () => {
    const tree = row("r", [st("a", ["ladder"]), st("b", ["watchlist"])], [0.5, 0.5]);
    const out = addPanelHome(tree, "chart") as SplitNode;
    expect(out.id).toBe("r");
    close(out.sizes, [0.25, 0.5, 0.25]);
    expect((out.children[1] as StackNode).panels).toEqual(["chart"]);
  });

  it.each([
    ["ladder", "row", 0, [0.3, 0.7]],
    ["watchlist", "row", 1, [0.8, 0.2]],
    ["chart", "row", 1, [0.5, 0.5]],
  ] as const)("places %s beside a lone stack of another home", (panel, orientation, at, sizes) => {
    const tree = st("s", ["positions"]);
    const out = addPanelHome(tree, panel) as SplitNode;
    expect(out.orientation).toBe(orientation);
    close(out.sizes, [...sizes]);
    expect((out.children[at] as StackNode).panels).toEqual([panel]);
  });

  it("brings a panel already in the tree forward", () => {
    const tree = st("s", ["ladder", "chart"], "ladder");
    expect(addPanelHome(tree, "chart")).toEqual(st("s", ["ladder", "chart"], "chart"));
  });
});

describe("renaming a pair", () => {
  const tree = row(
    "r",
    [
      st("a", ["ladder::inst4"]),
      st("b", ["tape", "chart::inst4"], "chart::inst4"),
      st("c", ["chart::inst9"]),
    ],
    [0.3, 0.4, 0.3],
  );

  it("gives both panels of the sequence the symbol, in panels and active", () => {
    const out = renamePairSymbol(tree, "inst4", "ETHUSDT");
    expect(allPanels(out)).toEqual([
      "ladder:ETHUSDT:inst4",
      "tape",
      "chart:ETHUSDT:inst4",
      "chart::inst9",
    ]);
    expect((findNode(out, "b") as StackNode).active).toBe("chart:ETHUSDT:inst4");
    expect((out as SplitNode).children[2]).toBe(tree.children[2]);
  });

  it("returns the identical tree when nothing changes", () => {
    expect(renamePairSymbol(tree, "inst77", "ETHUSDT")).toBe(tree);
    const named = renamePairSymbol(tree, "inst4", "ETHUSDT");
    expect(renamePairSymbol(named, "inst4", "ETHUSDT")).toBe(named);
  });
});

describe("default trees", () => {
  it("lays out ladder, chart and screener at 0.4, 0.42 and 0.18", () => {
    expect(buildDefaultTree()).toEqual(
      row(
        "root",
        [
          st("ladderStack", ["ladder"]),
          st("chartStack", ["chart"]),
          st("screenerStack", ["watchlist"]),
        ],
        [0.4, 0.42, 0.18],
      ),
    );
  });

  it("builds the same columns from fresh instances with their own sequences", () => {
    const tree = buildDefaultInstanceTree("BTCUSDT") as SplitNode;
    expect(tree.sizes).toEqual([0.4, 0.42, 0.18]);
    const infos = allPanels(tree).map(parseInstancePanelId);
    expect(infos.map((i) => [i?.kind, i?.symbol])).toEqual([
      ["ladder", "BTCUSDT"],
      ["chart", "BTCUSDT"],
      ["watchlist", ""],
    ]);
    expect(new Set(infos.map((i) => i?.seq)).size).toBe(3);
    const other = buildDefaultInstanceTree("BTCUSDT");
    const ids = (t: DockNode) => [t.id, ...allStacks(t).map((s) => s.id)];
    expect(ids(tree).filter((id) => ids(other).includes(id))).toEqual([]);
  });
});

describe("reading the stored text", () => {
  it("reads back what it wrote", () => {
    const tree = row(
      "r",
      [
        st("a", ["ladder"]),
        col("c", [st("b", ["chart"]), st("d", ["tape", "orders"], "orders")], [0.6, 0.4]),
      ],
      [0.3, 0.7],
    );
    expect(deserializeTree(serializeTree(tree))).toEqual(tree);
  });

  it.each([
    ["not JSON", "{oops"],
    ["an empty list", "[]"],
    ["null", "null"],
    [
      "a split with no children",
      '{"type":"split","id":"r","orientation":"row","children":[],"sizes":[]}',
    ],
    [
      "sizes of the wrong length",
      '{"type":"split","id":"r","orientation":"row","children":[{"type":"stack","id":"a","panels":["chart"],"active":"chart"}],"sizes":[0.5,0.5]}',
    ],
    [
      "an unknown orientation",
      '{"type":"split","id":"r","orientation":"diag","children":[{"type":"stack","id":"a","panels":["chart"],"active":"chart"}],"sizes":[1]}',
    ],
    ["an unknown node type", '{"type":"tab","id":"r"}'],
    ["a stack without an id", '{"type":"stack","panels":["chart"],"active":"chart"}'],
    [
      "a panel this build does not know",
      '{"type":"stack","id":"a","panels":["heatmap"],"active":"heatmap"}',
    ],
    ["a panel that is not text", '{"type":"stack","id":"a","panels":[7],"active":"chart"}'],
    [
      "an active tab outside its stack",
      '{"type":"stack","id":"a","panels":["chart"],"active":"tape"}',
    ],
    [
      "a panel in two stacks",
      '{"type":"split","id":"r","orientation":"row","children":[{"type":"stack","id":"a","panels":["chart"],"active":"chart"},{"type":"stack","id":"b","panels":["chart"],"active":"chart"}],"sizes":[0.5,0.5]}',
    ],
    [
      "a size that is not a number",
      '{"type":"split","id":"r","orientation":"row","children":[{"type":"stack","id":"a","panels":["chart"],"active":"chart"},{"type":"stack","id":"b","panels":["tape"],"active":"tape"}],"sizes":["0.5",0.5]}',
    ],
    [
      "a negative size",
      '{"type":"split","id":"r","orientation":"row","children":[{"type":"stack","id":"a","panels":["chart"],"active":"chart"},{"type":"stack","id":"b","panels":["tape"],"active":"tape"}],"sizes":[-0.5,1.5]}',
    ],
    [
      "an empty stack inside a split",
      '{"type":"split","id":"r","orientation":"row","children":[{"type":"stack","id":"a","panels":[],"active":""},{"type":"stack","id":"b","panels":["tape"],"active":"tape"}],"sizes":[0.5,0.5]}',
    ],
  ])("refuses %s whole", (_what, text) => {
    expect(deserializeTree(text)).toBeNull();
  });

  it("refuses a tree nested deeper than any arrangement", () => {
    let text = '{"type":"stack","id":"s","panels":["chart"],"active":"chart"}';
    for (let i = 0; i < 100; i++) {
      text = `{"type":"split","id":"p${i}","orientation":"row","children":[${text}],"sizes":[1]}`;
    }
    expect(deserializeTree(text)).toBeNull();
  });

  it("reads a stored empty stack as the empty workspace", () => {
    const tree = deserializeTree('{"type":"stack","id":"empty","panels":[],"active":""}');
    expect(isEmptyTree(tree)).toBe(true);
  });

  it("gives the second of two nodes sharing an id a fresh id, panels unchanged", () => {
    const text = serializeTree(row("r", [st("x", ["ladder"]), st("x", ["chart"])], [0.5, 0.5]));
    const tree = deserializeTree(text) as SplitNode;
    expect(tree.children[0]?.id).toBe("x");
    expect(tree.children[1]?.id).toMatch(/^stack\d+$/);
    expect(allPanels(tree)).toEqual(["ladder", "chart"]);
  });

  it("collapses single-child splits bottom up but keeps stored sizes and nesting", () => {
    const text = serializeTree(
      row(
        "r",
        [row("inner", [st("a", ["ladder"]), col("c", [st("b", ["chart"])], [1])], [1, 3])],
        [1],
      ),
    );
    expect(deserializeTree(text)).toEqual(
      row("inner", [st("a", ["ladder"]), st("b", ["chart"])], [1, 3]),
    );
  });

  it("never throws on a stored value that is not text", () => {
    expect(deserializeTree(null)).toBeNull();
    expect(deserializeTree(undefined)).toBeNull();
  });
});

describe("tab switching", () => {
  it("activates only a panel the stack holds", () => {
    const tree = st("s", ["ladder", "chart"]);
    expect(setActivePanel(tree, "s", "chart")).toEqual(st("s", ["ladder", "chart"], "chart"));
    expect(setActivePanel(tree, "s", "tape")).toBe(tree);
  });
});
