import { describe, expect, it } from "vitest";
import { getPanelMeta } from "./panelRegistry";
import {
  computeMinSize,
  equalizeSplit,
  flattenBoundary,
  isolateBoundary,
  localizeBoundary,
  resizeSplit,
  resizeSplitAligned,
  resizeSplitSnapped,
} from "./resize";
import { allStacks, findNode, type DockNode, type SplitNode, type StackNode } from "./tree";

const st = (id: string, panel: string): StackNode => ({
  type: "stack",
  id,
  panels: [panel],
  active: panel,
});
const split = (
  id: string,
  orientation: "row" | "col",
  children: DockNode[],
  sizes: number[],
): SplitNode => ({ type: "split", id, orientation, children, sizes });

const sizes = (tree: DockNode, id: string) => (findNode(tree, id) as SplitNode).sizes;
const close = (values: readonly number[], expected: number[]) => {
  expect(values.length).toBe(expected.length);
  values.forEach((v, i) => expect(v).toBeCloseTo(expected[i] as number, 9));
};

describe("moving one boundary", () => {
  it.each([
    ["a move inside the room", [0.5, 0.5], 0.1, [0.6, 0.4]],
    ["a move past the far side stops at its floor", [0.5, 0.5], 0.6, [0.97, 0.03]],
    ["a move past the near side stops at its floor", [0.5, 0.5], -0.6, [0.03, 0.97]],
    ["two sides below the floor both become the floor", [0.02, 0.02], 0, [0.03, 0.03]],
  ])("%s", (_what, start, delta, expected) => {
    const tree = split("r", "row", [st("a", "ladder"), st("b", "chart")], start);
    close(sizes(resizeSplit(tree, "r", 0, delta), "r"), expected);
  });

  it("keeps the other sizes and ignores a boundary or split that does not exist", () => {
    const tree = split(
      "r",
      "row",
      [st("a", "ladder"), st("b", "chart"), st("c", "tape")],
      [0.3, 0.4, 0.3],
    );
    close(sizes(resizeSplit(tree, "r", 1, 0.1), "r"), [0.3, 0.5, 0.2]);
    expect(resizeSplit(tree, "r", 2, 0.1)).toBe(tree);
    expect(resizeSplit(tree, "a", 0, 0.1)).toBe(tree);
    expect(resizeSplit(tree, "nope", 0, 0.1)).toBe(tree);
  });
});

// A root row of two columns: the first holds two rows, the second one row.
const workspace = () =>
  split(
    "root",
    "row",
    [
      split(
        "colA",
        "col",
        [
          split("row1", "row", [st("a", "ladder"), st("b", "chart")], [0.5, 0.5]),
          split("row2", "row", [st("c", "tape"), st("d", "orders")], [0.5, 0.5]),
        ],
        [0.5, 0.5],
      ),
      split(
        "colB",
        "col",
        [split("row3", "row", [st("e", "radar"), st("f", "watchlist")], [0.5, 0.5])],
        [1],
      ),
    ],
    [0.5, 0.5],
  );

describe("moving parallel boundaries with Ctrl", () => {
  it("moves the boundary of every row under the same column, and nothing else", () => {
    const out = resizeSplitAligned(workspace(), "row1", 0, 0.1);
    close(sizes(out, "row1"), [0.6, 0.4]);
    close(sizes(out, "row2"), [0.6, 0.4]);
    close(sizes(out, "row3"), [0.5, 0.5]);
    close(sizes(out, "root"), [0.5, 0.5]);
  });

  it("needs a split as its target", () => {
    const tree = workspace();
    expect(resizeSplitAligned(tree, "a", 0, 0.1)).toBe(tree);
  });
});

describe("snapping onto a parallel boundary", () => {
  const rows = () =>
    split(
      "col",
      "col",
      [
        split("top", "row", [st("a", "ladder"), st("b", "chart")], [0.4, 0.6]),
        split("bottom", "row", [st("c", "tape"), st("d", "orders")], [0.5, 0.5]),
      ],
      [0.5, 0.5],
    );

  it.each([
    ["a drag ending within the snap distance lands on the boundary", 0.095, [0.5, 0.5]],
    ["a drag ending farther away stays where it ended", 0.07, [0.47, 0.53]],
  ])("%s", (_what, delta, expected) => {
    const out = resizeSplitSnapped(rows(), "top", 0, delta, 0.03, 0.007);
    close(sizes(out, "top"), expected);
    close(sizes(out, "bottom"), [0.5, 0.5]);
  });

  it("does not snap without a snap distance, nor onto a spot below the floor", () => {
    close(sizes(resizeSplitSnapped(rows(), "top", 0, 0.095, 0.03, 0), "top"), [0.495, 0.505]);
    close(sizes(resizeSplitSnapped(rows(), "top", 0, 0.095, 0.501, 0.007), "top"), [0.501, 0.501]);
  });
});

describe("equalising and minimum sizes", () => {
  it("gives every child an equal share", () => {
    const tree = split(
      "r",
      "row",
      [st("a", "ladder"), st("b", "chart"), st("c", "tape")],
      [0.6, 0.3, 0.1],
    );
    close(sizes(equalizeSplit(tree, "r"), "r"), [1 / 3, 1 / 3, 1 / 3]);
  });

  it("takes a split's floor from its largest child, not the sum", () => {
    const column = split("c", "col", [st("a", "ladder"), st("b", "chart")], [0.5, 0.5]);
    expect(computeMinSize(column, getPanelMeta)).toEqual({ w: 160, h: 120 });
  });

  it("takes a stack's floor from its largest panel and ignores panels without metadata", () => {
    const stack: StackNode = {
      type: "stack",
      id: "s",
      panels: ["tape", "onchain-market", "x"],
      active: "tape",
    };
    expect(computeMinSize(stack, (p) => (p === "x" ? null : getPanelMeta(p)))).toEqual({
      w: 260,
      h: 200,
    });
  });
});

describe("pointer-local resize", () => {
  const quad = () =>
    split(
      "root",
      "row",
      [
        split(
          "colA",
          "col",
          [st("la", "ladder:BTC:inst1"), st("ca", "chart:BTC:inst1")],
          [0.5, 0.5],
        ),
        split(
          "colB",
          "col",
          [st("lb", "ladder:ETH:inst2"), st("cb", "chart:ETH:inst2")],
          [0.49, 0.51],
        ),
      ],
      [0.5, 0.5],
    );

  it("turns two aligned columns into a column of rows and continues on the row under the press", () => {
    const out = isolateBoundary(quad(), "root", 0, 0.2);
    expect(out.index).toBe(0);
    expect(out.scale).toBe(1);
    const root = out.tree as SplitNode;
    expect(root.sizes).toEqual([1]);
    const column = root.children[0] as SplitNode;
    expect(column.orientation).toBe("col");
    close(column.sizes, [0.495, 0.505]);
    const [ladders, charts] = column.children as SplitNode[];
    expect(out.splitId).toBe(ladders?.id);
    expect(ladders?.children.map((c) => c.id)).toEqual(["la", "lb"]);
    expect(charts?.children.map((c) => c.id)).toEqual(["ca", "cb"]);
    close(ladders?.sizes ?? [], [0.5, 0.5]);
    // Dragging the redirected boundary resizes only the ladders.
    const dragged = resizeSplit(out.tree, out.splitId, out.index, 0.1);
    close(sizes(dragged, ladders?.id ?? ""), [0.6, 0.4]);
    close(sizes(dragged, charts?.id ?? ""), [0.5, 0.5]);
  });

  it("picks the row under a press lower down, and keeps every stack's id", () => {
    const out = isolateBoundary(quad(), "root", 0, 0.9);
    const column = (out.tree as SplitNode).children[0] as SplitNode;
    expect(out.splitId).toBe(column.children[1]?.id);
    expect(
      allStacks(out.tree)
        .map((s) => s.id)
        .sort(),
    ).toEqual(["ca", "cb", "la", "lb"]);
  });

  it.each([
    [
      "different numbers of panels",
      split(
        "colB",
        "col",
        [st("lb", "ladder:ETH:inst2"), st("cb", "chart:ETH:inst2"), st("tb", "tape")],
        [0.4, 0.3, 0.3],
      ),
    ],
    [
      "inner boundaries too far apart",
      split(
        "colB",
        "col",
        [st("lb", "ladder:ETH:inst2"), st("cb", "chart:ETH:inst2")],
        [0.45, 0.55],
      ),
    ],
    ["a single stack beside the line", st("lb", "ladder:ETH:inst2")],
  ])("does not apply with %s", (_what, second) => {
    const tree = split("root", "row", [quad().children[0] as DockNode, second], [0.5, 0.5]);
    const out = isolateBoundary(tree, "root", 0, 0.2);
    expect(out).toEqual({ tree, splitId: "root", index: 0, scale: 1 });
  });

  it("hoists a same-orientation neighbour so only the panel at the line moves", () => {
    const tree = split(
      "root",
      "row",
      [
        split("c1", "col", [st("a", "ladder"), st("b", "chart")], [0.5, 0.5]),
        split(
          "inner",
          "row",
          [
            split("c2", "col", [st("c", "tape"), st("d", "orders")], [0.5, 0.5]),
            st("s", "watchlist"),
            st("r", "radar"),
          ],
          [0.5, 0.3, 0.2],
        ),
      ],
      [0.5, 0.5],
    );
    const out = flattenBoundary(tree, "root", 0);
    expect(out.index).toBe(0);
    close(sizes(out.tree, "root"), [0.5, 0.25, 0.15, 0.1]);
    expect((out.tree as SplitNode).children.map((c) => c.id)).toEqual(["c1", "c2", "s", "r"]);
  });

  it("moves the boundary index past a hoisted child before it", () => {
    const tree = split(
      "root",
      "row",
      [split("inner", "row", [st("a", "ladder"), st("b", "chart")], [1, 3]), st("c", "tape")],
      [0.6, 0.4],
    );
    const out = flattenBoundary(tree, "root", 0);
    expect(out.index).toBe(1);
    close(sizes(out.tree, "root"), [0.15, 0.45, 0.4]);
  });

  it("isolates columns whose ladders end within the looser tolerance after flattening", () => {
    const tree = split(
      "root",
      "row",
      [
        split(
          "colA",
          "col",
          [st("la", "ladder:BTC:inst1"), st("ca", "chart:BTC:inst1")],
          [0.5, 0.5],
        ),
        split(
          "colB",
          "col",
          [st("lb", "ladder:ETH:inst2"), st("cb", "chart:ETH:inst2")],
          [0.47, 0.53],
        ),
      ],
      [0.5, 0.5],
    );
    expect(isolateBoundary(tree, "root", 0, 0.2).tree).toBe(tree);
    const out = localizeBoundary(tree, "root", 0, 0.2);
    expect(out.tree).not.toBe(tree);
    expect(out.splitId).not.toBe("root");
  });

  it("returns the flattened tree with the new index when isolation does not apply", () => {
    const tree = split(
      "root",
      "row",
      [split("inner", "row", [st("a", "ladder"), st("b", "chart")], [0.5, 0.5]), st("c", "tape")],
      [0.5, 0.5],
    );
    const out = localizeBoundary(tree, "root", 0, 0.5);
    expect(out.splitId).toBe("root");
    expect(out.index).toBe(1);
    expect(out.scale).toBe(1);
    close(sizes(out.tree, "root"), [0.25, 0.25, 0.5]);
  });
});
