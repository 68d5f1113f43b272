// The graph editor's rules as data: which drawn connections become edges (and which insert a
// field read), how cards and wires read, what the library search finds, whether the help
// dictionary covers the whole catalogue, and which windows may be opened for a script.

import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import postcss from "postcss";
import { describe, expect, it } from "vitest";
import { BUILTINS, STRUCT_FIELDS } from "../catalogue";
import type { GraphNode } from "../graphModel";
import {
  edgeLabel,
  isDirty,
  LIBRARY_ITEMS,
  matchesSearch,
  paramLine,
  planConnection,
  shorten,
  specToNode,
  type Connection,
} from "./editorModel";
import { BUILTIN_HELP, portHelp, STRUCT_FIELD_HELP } from "./help";
import { operandValue } from "./Inspector";
import { graphWindowLabel, graphWindowUrl } from "./graphWindow";
import { EMPTY_GRAPH, flowToModel, modelToFlow } from "../graphModel";

const at = (x: number, y: number) => ({ x, y });
const NODES: GraphNode[] = [
  { id: "wall", kind: "builtin", builtin: "FindWall", literalArgs: {}, position: at(0, 0) },
  { id: "plus", kind: "binop", op: "+", position: at(400, 200) },
  { id: "guard", kind: "if", position: at(200, 100) },
  {
    id: "pending",
    kind: "builtin",
    builtin: "PendingCount",
    literalArgs: {},
    position: at(0, 300),
  },
  { id: "tick", kind: "trigger", trigger: "OnTick", position: at(0, 0) },
  { id: "let", kind: "let", varName: "v", position: at(300, 0) },
  { id: "pos", kind: "builtin", builtin: "Position", literalArgs: {}, position: at(0, 0) },
  { id: "buy", kind: "builtin", builtin: "BuyMarket", literalArgs: {}, position: at(0, 0) },
];
const BY_ID = new Map(NODES.map((n) => [n.id, n]));
const link = (source: string, sourceHandle: string, target: string, targetHandle: string) =>
  ({ source, sourceHandle, target, targetHandle }) as Connection;

describe("connecting two ports", () => {
  it.each<[string, Connection, string | null]>([
    ["FindWall's Wall into a float input", link("wall", "out", "plus", "lhs"), "field-read:price"],
    ["FindWall's Wall into a bool input", link("wall", "out", "guard", "cond"), "field-read:found"],
    ["an int into a float input", link("pending", "out", "plus", "lhs"), null],
    [
      "a Position into a float input takes its first float field",
      link("pos", "out", "plus", "rhs"),
      "field-read:size",
    ],
    ["a float into a float input", link("tick", "price", "let", "value"), "data"],
    ["exec out into exec in", link("tick", "exec-out", "let", "exec-in"), "exec"],
    ["exec out into the same node", link("let", "exec-out", "let", "exec-in"), null],
    ["exec out into a data input", link("tick", "exec-out", "let", "value"), null],
    ["a data output into exec in", link("tick", "price", "let", "exec-in"), null],
    ["a struct into a struct-less node input", link("wall", "out", "guard", "nothing"), null],
    ["a node that does not exist", link("ghost", "exec-out", "let", "exec-in"), null],
  ])("%s", (_name, c, want) => {
    const plan = planConnection(BY_ID, c, 1000);
    const got =
      plan === null
        ? null
        : plan.kind === "field-read"
          ? `field-read:${plan.node.field}`
          : plan.kind;
    expect(got).toBe(want);
  });

  it("places an inserted field read midway and wires it in between", () => {
    const plan = planConnection(BY_ID, link("wall", "out", "plus", "lhs"), 1000);
    if (plan?.kind !== "field-read") throw new Error("no field read");
    expect(plan.node).toMatchObject({
      kind: "field-access",
      struct: "Wall",
      position: at(200, 100),
    });
    expect(plan.node.id.startsWith("field-access-")).toBe(true);
    expect(plan.into).toEqual(link("wall", "out", plan.node.id, "in"));
    expect(plan.out).toEqual(link(plan.node.id, "out", "plus", "lhs"));
  });
});

describe("the card's parameter line", () => {
  it.each<[string, GraphNode, string]>([
    [
      "an expression without operands",
      { id: "b", kind: "binop", op: "<", position: at(0, 0) },
      "lhs < rhs",
    ],
    [
      "an expression with a left literal",
      { id: "b", kind: "binop", op: "*", literalLhs: 2.5, position: at(0, 0) },
      "2.5 * rhs",
    ],
    [
      "a built-in with text and literals, empty ones left out",
      {
        id: "l",
        kind: "builtin",
        builtin: "Log",
        stringArg: "hi",
        literalArgs: { a: "1", b: "" },
        position: at(0, 0),
      },
      '"hi", a=1',
    ],
    [
      "a constant",
      { id: "c", kind: "const", type: "int", value: "3", position: at(0, 0) },
      "int 3",
    ],
    ["a guard", { id: "g", kind: "if", position: at(0, 0) }, "if not (cond): return"],
    [
      "a field read",
      { id: "f", kind: "field-access", struct: "Wall", field: "usd", position: at(0, 0) },
      "Wall.usd",
    ],
  ])("%s", (_name, node, line) => {
    expect(paramLine(node)).toBe(line);
  });

  it("prints lhs again once the left field is emptied", () => {
    const node: GraphNode = { id: "b", kind: "binop", op: "+", literalLhs: 3, position: at(0, 0) };
    const next = { ...node, literalLhs: operandValue("") };
    expect(paramLine(next)).toBe("lhs + rhs");
    expect(operandValue(" 4 ")).toBe(4);
  });
});

describe("new nodes", () => {
  it.each<[Parameters<typeof specToNode>[0], Partial<GraphNode>]>([
    [
      { group: "logic", kind: "trigger" },
      { kind: "trigger", trigger: "OnTick" },
    ],
    [
      { group: "logic", kind: "const" },
      { kind: "const", type: "float", value: "0" },
    ],
    [
      { group: "logic", kind: "binop" },
      { kind: "binop", op: "+" },
    ],
    [
      { group: "logic", kind: "field-access" },
      { struct: "TierInfo", field: "total_usd" },
    ],
    [
      { group: "book", kind: "builtin", builtin: "FindWall" },
      { builtin: "FindWall", literalArgs: {} },
    ],
  ])("%j gets its defaults", (spec, want) => {
    const node = specToNode(spec, at(10, 20), 77);
    expect(node).toMatchObject({ ...want, position: at(10, 20) });
    expect(node.id).toMatch(new RegExp(`^${spec.kind}-77-\\d+$`));
  });

  it("gives two nodes of one millisecond different ids and lets different names", () => {
    const a = specToNode({ group: "logic", kind: "let" }, at(0, 0), 5);
    const b = specToNode({ group: "logic", kind: "let" }, at(0, 0), 5);
    expect(a.id).not.toBe(b.id);
    expect((a as { varName: string }).varName).not.toBe((b as { varName: string }).varName);
  });
});

describe("library search", () => {
  const labels = (q: string) =>
    LIBRARY_ITEMS.filter((i) => matchesSearch(i, q)).map((i) => i.label);
  it.each<[string, string[]]>([
    ["  ", LIBRARY_ITEMS.map((i) => i.label)],
    ["FINDWALL", ["FindWall"]],
    ["oversold", ["RSI"]],
    ["zzz-nothing", []],
  ])("%j finds %j", (q, want) => {
    expect(labels(q)).toEqual(want);
  });
});

describe("edge labels", () => {
  const src: GraphNode = { id: "s", kind: "const", type: "float", value: "2", position: at(0, 0) };
  const far: GraphNode = { id: "t", kind: "let", varName: "v", position: at(200, 0) };
  it.each<[string, "exec" | "data", GraphNode, string | null]>([
    ["hidden when the nodes sit close", "data", { ...far, position: at(100, 50) }, null],
    [
      "a data wire: source summary and the port's help",
      "data",
      far,
      "Value: 2 → The value to store.",
    ],
    ["an exec wire: then and the target's summary", "exec", far, 'then: Stored value "v"'],
  ])("%s", (_name, kind, target, want) => {
    expect(edgeLabel(kind, src, target, "value", portHelp)).toBe(want);
  });

  it.each<[string, string]>([
    ["short", "short"],
    ["a".repeat(28), "a".repeat(28)],
    ["b".repeat(29), `${"b".repeat(27)}…`],
    ["first line\nsecond", "first line"],
  ])("shortens %j", (text, want) => {
    expect(shorten(text)).toBe(want);
  });
});

describe("the help dictionary", () => {
  it("covers the 49 built-ins with every argument and a result, and every structure field", () => {
    expect(BUILTINS).toHaveLength(49);
    const missing: string[] = [];
    for (const b of BUILTINS) {
      const help = BUILTIN_HELP[b.name];
      if (!help?.summary || !help.result) missing.push(b.name);
      for (const a of b.args) if (!help?.args[a.name]) missing.push(`${b.name}.${a.name}`);
    }
    for (const [struct, fields] of Object.entries(STRUCT_FIELDS)) {
      const help = (STRUCT_FIELD_HELP as Record<string, Record<string, string>>)[struct];
      for (const f of fields) if (!help?.[f.name]) missing.push(`${struct}.${f.name}`);
    }
    expect(missing).toEqual([]);
  });
});

describe("dirtiness", () => {
  it("follows the model's JSON, whatever the order of its keys", () => {
    // The canvas gives a node back with its own fields first and id, kind, position after.
    const { nodes, edges } = modelToFlow(EMPTY_GRAPH);
    const roundTrip = flowToModel(nodes, edges, EMPTY_GRAPH);
    expect(isDirty(roundTrip, EMPTY_GRAPH)).toBe(false);
    expect(isDirty({ ...roundTrip, strategyName: "Other" }, EMPTY_GRAPH)).toBe(true);
    const moved = { ...roundTrip.nodes[0]!, position: at(41, 120) } as GraphNode;
    expect(isDirty({ ...roundTrip, nodes: [moved] }, EMPTY_GRAPH)).toBe(true);
  });
});

describe("the graph window of a script", () => {
  it.each<[string, string | null, string]>([
    ["abc-123", "graph-abc-123", "index.html?graphBot=abc-123"],
    ["a b", null, "index.html?graphBot=a%20b"],
    ["a/b", null, "index.html?graphBot=a%2Fb"],
    ["a_b", null, "index.html?graphBot=a_b"],
    ["x&y=1", null, "index.html?graphBot=x%26y%3D1"],
  ])("%j → label %j, address %j", (id, label, url) => {
    expect(graphWindowLabel(id)).toBe(label);
    expect(graphWindowUrl(id)).toBe(url);
  });
});

// The engine is Chromium 102: these would be dropped silently there and break the canvas.
describe("the canvas widget's stylesheet", () => {
  const require = createRequire(import.meta.url);
  it.each(["@xyflow/react/dist/style.css"])("%s avoids color-mix, :has() and nesting", (name) => {
    const root = postcss.parse(readFileSync(require.resolve(name), "utf8"));
    const found: string[] = [];
    root.walkRules((r) => {
      if (r.parent?.type === "rule") found.push(`nested ${r.selector}`);
      if (r.selector.includes(":has(")) found.push(r.selector);
    });
    root.walkDecls((d) => {
      if (d.value.includes("color-mix(")) found.push(`${d.prop}: ${d.value}`);
    });
    expect(found).toEqual([]);
  });
});
