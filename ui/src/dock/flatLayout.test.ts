import { describe, expect, it } from "vitest";
import { boxStyle, dividerStyle, layoutTree, pressFraction, sizeReadout } from "./flatLayout";
import type { DockNode, SplitNode, StackNode } from "../terminal/layout/tree";

const st = (id: string): StackNode => ({ type: "stack", id, panels: [id], active: id });
const split = (
  id: string,
  orientation: "row" | "col",
  children: DockNode[],
  sizes: number[],
): SplitNode => ({ type: "split", id, orientation, children, sizes });

describe("laying out a tree", () => {
  it("gives a row of sizes 1 and 1 two halves, with one divider between them", () => {
    const out = layoutTree(split("r", "row", [st("ladder"), st("chart")], [1, 1]));
    expect(out.stacks.map((s) => s.rect)).toEqual([
      { x: 0, y: 0, w: 0.5, h: 1 },
      { x: 0.5, y: 0, w: 0.5, h: 1 },
    ]);
    expect(out.dividers).toEqual([
      {
        key: "r-0",
        splitId: "r",
        index: 0,
        isRow: true,
        rect: { x: 0, y: 0, w: 1, h: 1 },
        pos: 0.5,
        sizes: [1, 1],
      },
    ]);
  });

  it("nests columns inside rows and records every split's rectangle", () => {
    const tree = split(
      "r",
      "row",
      [st("ladder"), split("c", "col", [st("chart"), st("tape")], [0.75, 0.25])],
      [0.4, 0.6],
    );
    const out = layoutTree(tree);
    const rects = Object.fromEntries(out.stacks.map((s) => [s.stack.id, s.rect]));
    expect(rects.chart).toEqual({ x: 0.4, y: 0, w: 0.6, h: 0.75 });
    expect(rects.tape?.y).toBeCloseTo(0.75, 12);
    expect(out.splits.get("c")).toEqual({ x: 0.4, y: 0, w: 0.6, h: 1 });
    expect(out.dividers.map((d) => [d.key, d.isRow, d.pos])).toEqual([
      ["r-0", true, 0.4],
      ["c-0", false, 0.75],
    ]);
  });
});

describe("placing boxes and dividers", () => {
  it("pulls boxes in by half the gutter only where they meet another area", () => {
    expect(boxStyle({ x: 0, y: 0, w: 0.5, h: 1 })).toEqual({
      left: "calc(0% + 0px)",
      top: "calc(0% + 0px)",
      width: "calc(50% - 3px)",
      height: "calc(100% - 0px)",
    });
    expect(boxStyle({ x: 0.5, y: 0, w: 0.5, h: 1 })).toEqual({
      left: "calc(50% + 3px)",
      top: "calc(0% + 0px)",
      width: "calc(50% - 3px)",
      height: "calc(100% - 0px)",
    });
    expect(boxStyle({ x: 0.25, y: 0.5, w: 0.5, h: 0.25 }).height).toBe("calc(25% - 6px)");
  });

  it("centres a 6 px strip on the boundary across the split's extent", () => {
    const [row] = layoutTree(split("r", "row", [st("a"), st("b")], [0.3, 0.7])).dividers;
    expect(row && dividerStyle(row)).toEqual({
      left: "calc(30% - 3px)",
      top: "0%",
      width: "6px",
      height: "100%",
    });
    const [col] = layoutTree(split("c", "col", [st("a"), st("b")], [0.5, 0.5])).dividers;
    expect(col && dividerStyle(col)).toEqual({
      left: "0%",
      top: "calc(50% - 3px)",
      width: "100%",
      height: "6px",
    });
  });
});

describe("the size readout", () => {
  it.each([
    [[300, 301], 601, { a: 300, b: 301, equal: true }],
    [[300, 302], 602, { a: 300, b: 302, equal: false }],
    [[0.5, 0.5], 800, { a: 400, b: 400, equal: true }],
  ])("sizes %j over %d px read %j", (sizes, length, out) => {
    expect(sizeReadout(sizes, 0, length)).toEqual(out);
  });
});

describe("the press position along a divider", () => {
  const container = { left: 10, top: 20, width: 1000, height: 500 };
  it("is the fraction of the split's extent across the drag axis", () => {
    expect(
      pressFraction(true, { x: 0, y: 0.5, w: 1, h: 0.5 }, container, 0, 20 + 250 + 50),
    ).toBeCloseTo(0.2);
    expect(
      pressFraction(false, { x: 0.5, y: 0, w: 0.5, h: 1 }, container, 10 + 500 + 125, 0),
    ).toBeCloseTo(0.25);
    expect(pressFraction(true, { x: 0, y: 0, w: 1, h: 1 }, null, 5, 5)).toBe(0.5);
  });
});
