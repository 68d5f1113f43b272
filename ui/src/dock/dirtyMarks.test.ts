import { describe, expect, it } from "vitest";
import { dropShown, markDirty } from "./dirtyMarks";
import type { DockNode } from "../terminal/layout/tree";

const tree = (active: string): DockNode =>
  ({
    type: "split",
    id: "root",
    orientation: "row",
    sizes: [0.5, 0.5],
    children: [
      { type: "stack", id: "a", panels: ["ladder"], active: "ladder" },
      { type: "stack", id: "b", panels: ["positions", "orders"], active },
    ],
  }) as DockNode;

describe("dirty tab marks", () => {
  it.each([
    ["a hidden tab", "positions", ["orders"]],
    ["the shown tab", "orders", []],
  ])("marks %s only when it is not in view", (_, active, marked) => {
    expect([...markDirty(new Set(), tree(active), "orders")]).toEqual(marked);
  });

  it("keeps the same set when nothing changes, and clears a mark once its tab is shown", () => {
    const marks = markDirty(new Set(), tree("positions"), "orders");
    expect(markDirty(marks, tree("positions"), "orders")).toBe(marks);
    expect(dropShown(marks, tree("positions"))).toBe(marks);
    expect([...dropShown(marks, tree("orders"))]).toEqual([]);
  });
});
