// The dock's React edge in the test document, with explicit fakes for the browser pieces jsdom
// lacks: a ResizeObserver whose size the test sets, element rectangles, and pointer events.

import { act, useEffect, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, fire, key, render } from "@halvern/ui/testing";
import { DockManager, type DockManagerProps } from "./DockManager";
import type { PanelLinkHandlers } from "./manager";
import { Splitter } from "../shared/Splitter";
import {
  EMPTY_TREE,
  allPanels,
  renamePairSymbol,
  serializeTree,
  type DockNode,
  type SplitNode,
  type StackNode,
} from "../terminal/layout/tree";

const KEY = "ht.test.dockTree";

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

// ---- Fakes ----

class FakeResizeObserver {
  static all = new Set<FakeResizeObserver>();
  constructor(private readonly cb: ResizeObserverCallback) {
    FakeResizeObserver.all.add(this);
  }
  observe() {}
  unobserve() {}
  disconnect() {
    FakeResizeObserver.all.delete(this);
  }
  static fire() {
    for (const o of FakeResizeObserver.all) o.cb([], o as unknown as ResizeObserver);
  }
}

let size = { width: 1000, height: 600 };
function setWorkspaceSize(width: number, height: number) {
  size = { width, height };
  act(() => FakeResizeObserver.fire());
}

const rectSpy = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect");

beforeEach(() => {
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  size = { width: 1000, height: 600 };
  rectSpy.mockImplementation(function (this: HTMLElement) {
    const w = this.classList.contains("ht-dock__flat") ? size : { width: 0, height: 0 };
    return DOMRect.fromRect({ x: 0, y: 0, ...w });
  });
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const pointer = (type: string, init: PointerEventInit) =>
  new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 1, button: 0, ...init });

// ---- Panels that count their mounts ----

const mounts = new Map<string, number>();
const renders = new Map<string, number>();
let serials = 0;
function Probe({ id }: { id: string }) {
  renders.set(id, (renders.get(id) ?? 0) + 1);
  // A new serial only for a new mount; a re-render with another id keeps it.
  const [serial] = useState(() => ++serials);
  useEffect(() => {
    mounts.set(id, (mounts.get(id) ?? 0) + 1);
    // Counted once per mount, under the id it was mounted with.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <span data-probe={id} data-serial={serial}>
      {id}
    </span>
  );
}

function mount(tree: DockNode | null, extra: Partial<DockManagerProps> = {}) {
  if (tree) localStorage.setItem(KEY, serializeTree(tree));
  mounts.clear();
  renders.clear();
  const onTreeChange = vi.fn();
  const props: DockManagerProps = {
    storageKey: KEY,
    renderPanel: (id) => <Probe id={id} />,
    onTreeChange,
    ...extra,
  };
  const r = render(<DockManager {...props} />);
  const stored = () => JSON.parse(localStorage.getItem(KEY) ?? "null") as DockNode;
  return { ...r, props, onTreeChange, stored };
}

const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const qa = (sel: string) => [...document.querySelectorAll<HTMLElement>(sel)];
const buttonNamed = (name: string) =>
  qa("button").find((b) => b.getAttribute("aria-label") === name || b.textContent === name);

describe("the empty workspace", () => {
  it("shows the add screen with one button per kind and stores the empty tree at once", () => {
    const { onTreeChange, stored } = mount(null);
    expect(document.body.textContent).toContain("Empty workspace — add a panel");
    expect(qa(".ht-dock__kinds button").map((b) => b.textContent)).toEqual([
      "Ladder",
      "Tape",
      "Chart",
      "Positions",
      "Open orders",
      "Radar",
      "Screener",
      "On-chain",
      "On-chain (market)",
      "Charts",
    ]);
    expect(stored()).toEqual(EMPTY_TREE);
    expect(onTreeChange).toHaveBeenCalledWith(EMPTY_TREE);
    click(buttonNamed("Chart"));
    expect(allPanels(stored())).toEqual(["chart"]);
    expect(q("[data-probe=chart]")).not.toBeNull();
  });
});

describe("tabs, closing and undo", () => {
  const tabs = () => row("r", [st("A", ["ladder", "tape"]), st("B", ["chart"])], [0.5, 0.5]);

  it("selects a tab on a click without recording it, and Ctrl+Z restores a close", () => {
    const { stored } = mount(tabs());
    const tab = qa(".ht-tab").find((t) => t.textContent?.startsWith("Tape"));
    fire(tab, pointer("pointerdown", { clientX: 10, clientY: 10 }));
    fire(window, pointer("pointerup", { clientX: 12, clientY: 11 }));
    click(tab);
    expect((stored() as SplitNode).children[0]).toEqual(st("A", ["ladder", "tape"], "tape"));
    click(buttonNamed("Close panel"));
    expect(allPanels(stored())).toEqual(["ladder", "tape"]);
    key(document.body, "z", { ctrlKey: true });
    expect(allPanels(stored())).toEqual(["ladder", "tape", "chart"]);
    // Only the close was recorded: a further Ctrl+Z finds nothing.
    const before = localStorage.getItem(KEY);
    key(document.body, "Z", { ctrlKey: true });
    expect(localStorage.getItem(KEY)).toBe(before);
  });

  it("leaves Ctrl+Z to a field being typed in", () => {
    const { stored } = mount(tabs());
    click(buttonNamed("Close panel"));
    const input = document.createElement("input");
    document.body.appendChild(input);
    input.focus();
    key(input, "z", { ctrlKey: true });
    expect(allPanels(stored())).toEqual(["ladder", "tape"]);
    input.remove();
  });

  it("keeps the surviving tab's content mounted when its neighbour closes", () => {
    mount(tabs());
    expect(mounts.get("ladder")).toBe(1);
    click(buttonNamed("Close Tape"));
    expect(q(".ht-tabs")).toBeNull();
    expect(q("[data-probe=ladder]")).not.toBeNull();
    expect(mounts.get("ladder")).toBe(1);
  });

  it("shows no symbol chip or link handle on a stack of two symbol-bound panels", () => {
    const isLinked = () => true;
    const panelLink: PanelLinkHandlers = {
      isLinked,
      onUnlink: () => {},
      onLinkDragStart: () => {},
      onLinkDragMove: () => {},
      onLinkDragEnd: () => {},
      onLinkDragStop: () => {},
    };
    mount(row("r", [st("A", ["ladder", "chart"]), st("B", ["tape"])], [0.5, 0.5]), {
      symbolFor: () => "BTCUSDT",
      panelLink,
    });
    expect(q(".ht-panel__chip")).toBeNull();
    expect(qa("button").some((b) => b.getAttribute("aria-label")?.startsWith("Linked"))).toBe(
      false,
    );
  });
});

describe("reshaping without rebuilding", () => {
  it("keeps an instance chart's content across a new symbol and rebuilds an instance ladder", () => {
    const tree = row("r", [st("A", ["ladder::inst5"]), st("B", ["chart::inst5"])], [0.5, 0.5]);
    const { props, rerender } = mount(tree);
    const serial = (id: string) => q(`[data-probe='${id}']`)?.dataset.serial;
    const chartBefore = serial("chart::inst5");
    const ladderBefore = serial("ladder::inst5");
    rerender(
      <DockManager
        {...props}
        applyTreeRequest={{ tree: renamePairSymbol(tree, "inst5", "ETHUSDT"), nonce: 1 }}
      />,
    );
    expect(serial("chart:ETHUSDT:inst5")).toBe(chartBefore);
    expect(serial("ladder:ETHUSDT:inst5")).toBeDefined();
    expect(serial("ladder:ETHUSDT:inst5")).not.toBe(ladderBefore);
  });

  it("moves stacks without remounting them when the tree's shape changes", () => {
    const tree = row(
      "r",
      [st("A", ["ladder"]), st("B", ["chart"]), st("C", ["tape"])],
      [0.3, 0.4, 0.3],
    );
    const { props, rerender } = mount(tree);
    const serialsBefore = qa("[data-probe]")
      .map((p) => p.dataset.serial)
      .sort();
    rerender(
      <DockManager
        {...props}
        applyTreeRequest={{
          tree: row(
            "r",
            [
              st("C", ["tape"]),
              row("inner", [st("B", ["chart"]), st("A", ["ladder"])], [0.5, 0.5]),
            ],
            [0.5, 0.5],
          ),
          nonce: 2,
        }}
      />,
    );
    expect(
      qa("[data-probe]")
        .map((p) => p.dataset.serial)
        .sort(),
    ).toEqual(serialsBefore);
    expect([...mounts.values()]).toEqual([1, 1, 1]);
  });
});

describe("a drag across the workspace", () => {
  it("repaints the frames but not the panels' contents", () => {
    mount(row("r", [st("A", ["ladder"]), st("B", ["chart", "tape"])], [0.5, 0.5]));
    const before = new Map(renders);
    fire(qa(".ht-panel__hd")[0], pointer("pointerdown", { clientX: 50, clientY: 10 }));
    for (let x = 60; x < 400; x += 40)
      fire(window, pointer("pointermove", { clientX: x, clientY: 30 }));
    expect(q(".ht-dock__ghost")?.textContent).toBe("Ladder");
    fire(window, pointer("pointerup", { clientX: 400, clientY: 30 }));
    expect(q(".ht-dock__ghost")).toBeNull();
    expect(renders).toEqual(before);
  });
});

describe("maximise", () => {
  it("fills the workspace with one stack, hides the others and the dividers; Escape restores", () => {
    mount(row("r", [st("A", ["tape"]), st("B", ["positions"])], [0.5, 0.5]));
    expect(qa(".ht-splitter")).toHaveLength(1);
    const header = qa(".ht-panel__hd")[0];
    fire(header, new MouseEvent("dblclick", { bubbles: true }));
    const boxes = qa(".ht-dock__box");
    const byStack = Object.fromEntries(boxes.map((b) => [b.dataset.stackId, b]));
    expect(byStack.A?.style.width).toBe("100%");
    expect(byStack.B?.style.visibility).toBe("hidden");
    expect(q("[data-probe=positions]")).not.toBeNull();
    expect(qa(".ht-splitter")).toHaveLength(0);
    key(document.body, "Escape");
    expect(qa(".ht-splitter")).toHaveLength(1);
    expect(byStack.B?.style.visibility).toBe("");
  });
});

describe("the link button", () => {
  it.each([
    ["a click within 4 pixels unlinks", 2, 1],
    ["a longer movement was a thread drag", 20, 0],
  ])("%s", (_what, moved, unlinks) => {
    const onUnlink = vi.fn();
    mount(row("r", [st("A", ["chart"]), st("B", ["tape"])], [0.5, 0.5]), {
      symbolFor: () => "BTCUSDT",
      panelLink: {
        isLinked: () => true,
        onUnlink,
        onLinkDragStart: () => {},
        onLinkDragMove: () => {},
        onLinkDragEnd: () => {},
        onLinkDragStop: () => {},
      },
    });
    const button = qa("button").find((b) => b.getAttribute("aria-label")?.startsWith("Linked"));
    fire(button, pointer("pointerdown", { clientX: 100, clientY: 50 }));
    fire(window, pointer("pointerup", { clientX: 100 + moved, clientY: 50 }));
    fire(button, new MouseEvent("click", { bubbles: true, clientX: 100 + moved, clientY: 50 }));
    expect(onUnlink).toHaveBeenCalledTimes(unlinks);
  });
});

describe("dividers", () => {
  it("resizes by the pointer's movement, reads out both sides, and stops at the minimum", () => {
    const { stored } = mount(row("r", [st("A", ["ladder"]), st("B", ["chart"])], [0.5, 0.5]));
    setWorkspaceSize(1000, 600);
    const divider = q(".ht-splitter");
    fire(divider, pointer("pointerdown", { clientX: 500, clientY: 300 }));
    fire(window, pointer("pointermove", { clientX: 601, clientY: 300 }));
    expect((stored() as SplitNode).sizes[0]).toBeCloseTo(0.601, 9);
    expect(q(".ht-dock__readout")?.textContent).toBe("601px399px");
    expect(divider?.dataset.active).toBe("true");
    fire(window, pointer("pointermove", { clientX: 2000, clientY: 300 }));
    // The chart needs 160 px of the 1000.
    expect((stored() as SplitNode).sizes[1]).toBeCloseTo(0.16, 9);
    fire(window, pointer("pointerup", { clientX: 2000, clientY: 300 }));
    expect(q(".ht-dock__readout")).toBeNull();
    fire(q(".ht-splitter"), new MouseEvent("dblclick", { bubbles: true }));
    expect((stored() as SplitNode).sizes).toEqual([0.5, 0.5]);
  });

  it("marks equal sides in the readout", () => {
    mount(row("r", [st("A", ["ladder"]), st("B", ["chart"])], [0.5, 0.5]));
    setWorkspaceSize(601, 600);
    fire(q(".ht-splitter"), pointer("pointerdown", { clientX: 300, clientY: 300 }));
    fire(window, pointer("pointermove", { clientX: 300.4, clientY: 300 }));
    expect(q(".ht-dock__readout")?.getAttribute("data-on")).toBe("true");
    expect(q(".ht-dock__eq")?.textContent).toBe("=");
    fire(window, pointer("pointerup", {}));
  });
});

describe("the divider element", () => {
  it("reports movement along its axis only when it is not zero, and its end", () => {
    const onMove = vi.fn();
    const onStart = vi.fn();
    const onEnd = vi.fn();
    render(<Splitter dir="h" onStart={onStart} onMove={onMove} onEnd={onEnd} />);
    const el = q(".ht-splitter");
    expect(el?.getAttribute("role")).toBe("separator");
    expect(el?.getAttribute("aria-orientation")).toBe("horizontal");
    fire(el, pointer("pointerdown", { clientX: 10, clientY: 100, ctrlKey: true }));
    expect(onStart).toHaveBeenCalledWith("h", true, 10, 100);
    fire(window, pointer("pointermove", { clientX: 50, clientY: 100 }));
    fire(window, pointer("pointermove", { clientX: 50, clientY: 90, ctrlKey: true }));
    fire(window, pointer("pointermove", { clientX: 50, clientY: 95 }));
    expect(onMove.mock.calls).toEqual([
      [-10, true],
      [5, false],
    ]);
    fire(window, pointer("pointerup", {}));
    expect(onEnd).toHaveBeenCalledTimes(1);
    fire(window, pointer("pointermove", { clientX: 50, clientY: 20 }));
    expect(onMove).toHaveBeenCalledTimes(2);
  });
});
