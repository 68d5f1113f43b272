// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { loadTranslations, setLang } from "@halvern/ui";
import {
  allStacks,
  deserializeTree,
  insertTreeAtZone,
  parseInstancePanelId,
  serializeTree,
  type DockNode,
  type SplitNode,
  type StackNode,
} from "./tree";
import {
  SCENARIOS,
  buildScenarioTree,
  buildTemplateTree,
  scenarioMeta,
  type ScenarioId,
} from "./scenarios";

const ids = (tree: DockNode): string[] => {
  const out: string[] = [];
  const visit = (n: DockNode) => {
    out.push(n.id);
    if (n.type === "split") n.children.forEach(visit);
  };
  visit(tree);
  return out;
};

const column = (node: DockNode) => {
  const col = node as SplitNode;
  const panels = col.children.map((c) => parseInstancePanelId((c as StackNode).panels[0] ?? ""));
  return {
    orientation: col.orientation,
    sizes: col.sizes,
    panels: panels.map((p) => [p?.kind, p?.symbol]),
    sameTag: panels[0]?.seq === panels[1]?.seq,
  };
};

describe("the scenario table", () => {
  afterEach(() => setLang("en"));

  it("lists the four scenarios in order with their slot counts", () => {
    expect(SCENARIOS.map((s) => [s.id, s.label, s.slots])).toEqual([
      ["focus", "Focus", 1],
      ["quad-ladder-top", "Quad · ladders on top", 4],
      ["quad-chart-top", "Quad · charts on top", 4],
      ["custom", "Custom", 0],
    ]);
    expect(scenarioMeta("grid").id).toBe("focus");
  });

  it("translates every label and detail", async () => {
    const english = SCENARIOS.map((s) => [s.label, s.detail]);
    setLang("ru");
    await loadTranslations();
    const russian = SCENARIOS.map((s) => [s.label, s.detail]);
    russian.forEach((pair, i) => {
      expect(pair[0]).not.toBe(english[i]?.[0]);
      expect(pair[1]).not.toBe(english[i]?.[1]);
    });
  });
});

describe("building scenario trees", () => {
  it("lays the first four non-empty symbols out as equal columns, charts on top at 0.6", () => {
    const tree = buildScenarioTree("quad-chart-top", [
      "BTCUSDT",
      "",
      "ETHUSDT",
      "SOLUSDT",
      "XRPUSDT",
    ]) as SplitNode;
    expect(tree.orientation).toBe("row");
    expect(tree.sizes).toEqual([1 / 3, 1 / 3, 1 / 3]);
    expect(tree.children.map(column)).toEqual(
      ["BTCUSDT", "ETHUSDT", "SOLUSDT"].map((symbol) => ({
        orientation: "col",
        sizes: [0.6, 0.4],
        panels: [
          ["chart", symbol],
          ["ladder", symbol],
        ],
        sameTag: true,
      })),
    );
    // Each column has its own tag.
    const tags = tree.children.map(
      (c) => parseInstancePanelId(allStacks(c)[0]?.panels[0] ?? "")?.seq,
    );
    expect(new Set(tags).size).toBe(3);
  });

  it("puts ladders over charts at 0.4 and 0.6 with ladders on top", () => {
    const tree = buildScenarioTree("quad-ladder-top", ["BTCUSDT"]) as SplitNode;
    expect(tree.children.map(column)).toEqual([
      {
        orientation: "col",
        sizes: [0.4, 0.6],
        panels: [
          ["ladder", "BTCUSDT"],
          ["chart", "BTCUSDT"],
        ],
        sameTag: true,
      },
    ]);
  });

  it("builds focus as ladder, chart, tape and screener, the first two paired", () => {
    const tree = buildScenarioTree("focus", ["ETHUSDT", "BTCUSDT"]) as SplitNode;
    expect(tree.sizes).toEqual([0.2, 0.45, 0.17, 0.18]);
    const panels = allStacks(tree).map((s) => s.panels[0]);
    expect(panels.slice(2)).toEqual(["tape", "watchlist"]);
    const [ladder, chart] = panels.slice(0, 2).map((p) => parseInstancePanelId(p ?? ""));
    expect([ladder?.kind, ladder?.symbol, chart?.kind, chart?.symbol]).toEqual([
      "ladder",
      "ETHUSDT",
      "chart",
      "ETHUSDT",
    ]);
    expect(ladder?.seq).toBe(chart?.seq);
    // The root's id is taken before its children's.
    const numbers = ids(tree).map((id) => Number(id.slice(2)));
    expect(numbers[0]).toBeLessThan(Math.min(...numbers.slice(1)));
  });

  it.each([
    ["custom", ["BTCUSDT"]],
    ["focus", []],
    ["focus", [""]],
    ["quad-ladder-top", ["", ""]],
    ["quad-chart-top", []],
  ] as const)("builds nothing for %s over %j", (id, symbols) => {
    expect(buildScenarioTree(id as ScenarioId, symbols)).toBeNull();
  });
});

describe("empty templates", () => {
  it.each(["focus", "custom"] as const)("gives none for %s", (id) => {
    expect(buildTemplateTree(id)).toBeNull();
  });

  it("builds four empty coin slots, each a paired ladder and chart", () => {
    const tree = buildTemplateTree("quad-ladder-top") as SplitNode;
    expect(tree.sizes).toEqual([0.25, 0.25, 0.25, 0.25]);
    for (const col of tree.children.map(column)) {
      expect(col.panels).toEqual([
        ["ladder", ""],
        ["chart", ""],
      ]);
      expect(col.sameTag).toBe(true);
    }
  });

  it("never repeats a node id, also inside a tree stored by an earlier build", () => {
    const a = buildTemplateTree("quad-chart-top") as DockNode;
    const b = buildTemplateTree("quad-chart-top") as DockNode;
    expect(ids(a).filter((id) => ids(b).includes(id))).toEqual([]);
    // A tree written by another run and read back, with a fresh template dropped beside it.
    const stored = deserializeTree(serializeTree(a)) as DockNode;
    const merged = insertTreeAtZone(stored, stored.id, "right", b);
    const all = ids(merged);
    expect(new Set(all).size).toBe(all.length);
  });
});
