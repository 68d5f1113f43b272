// The node graph's printed text, its local checks and its port typing. The golden texts are what
// the service compiles: a changed character here is a changed bot.

import { describe, expect, it } from "vitest";
import { BUILTINS, sourceRequiresBook } from "./catalogue";
import { generateHalvernScriptFromGraph, GraphGenError } from "./graphCodegen";
import {
  dataPortsCompatible,
  EMPTY_GRAPH,
  flowToModel,
  inputPortType,
  isGraphModel,
  modelToFlow,
  outputPortType,
  type BotGraphModel,
  type GraphEdge,
  type GraphNode,
} from "./graphModel";
import { isGraphValid, validateGraph } from "./graphValidate";

const at = { x: 0, y: 0 };

function graph(nodes: GraphNode[], edges: GraphEdge[], extra: Partial<BotGraphModel> = {}) {
  return { ...EMPTY_GRAPH, nodes, edges, ...extra } satisfies BotGraphModel;
}

let edgeSeq = 0;
function exec(source: string, target: string): GraphEdge {
  edgeSeq += 1;
  return {
    id: `x${edgeSeq}`,
    source,
    sourceHandle: "exec-out",
    target,
    targetHandle: "exec-in",
    kind: "exec",
  };
}
function data(
  source: string,
  sourceHandle: string,
  target: string,
  targetHandle: string,
): GraphEdge {
  edgeSeq += 1;
  return { id: `d${edgeSeq}`, source, sourceHandle, target, targetHandle, kind: "data" };
}
const trigger = (id: string, kind: "OnInit" | "OnTick" = "OnTick"): GraphNode => ({
  id,
  kind: "trigger",
  trigger: kind,
  position: at,
});
const call = (
  id: string,
  builtin: string,
  literalArgs: Record<string, string | number> = {},
  stringArg?: string,
): GraphNode => ({
  id,
  kind: "builtin",
  builtin,
  literalArgs,
  position: at,
  ...(stringArg === undefined ? {} : { stringArg }),
});

function genError(model: BotGraphModel): string {
  try {
    generateHalvernScriptFromGraph(model);
  } catch (e) {
    expect(e).toBeInstanceOf(GraphGenError);
    return (e as Error).message;
  }
  throw new Error("generation did not fail");
}

describe("graph generation", () => {
  it("prints the empty graph as one OnTick handler that returns", () => {
    expect(generateHalvernScriptFromGraph(EMPTY_GRAPH)).toBe(
      'strategy "MyBot"\n\nOnTick(price):\n    return\n',
    );
    expect(validateGraph(EMPTY_GRAPH)).toEqual([]);
  });

  it("prints an exec chain in order with the string argument in quotes", () => {
    const model = graph(
      [
        trigger("t", "OnInit"),
        call("s", "Subscribe", {}, "BTCUSDT"),
        call("timer", "SetTimer", { sec: 60 }),
      ],
      [exec("t", "s"), exec("s", "timer")],
    );
    expect(generateHalvernScriptFromGraph(model)).toBe(
      'strategy "MyBot"\n\nOnInit():\n    Subscribe("BTCUSDT")\n    SetTimer(60.0)\n',
    );
  });

  it("prints a guard as a negated if with a deeper return and goes on at the same depth", () => {
    const model = graph(
      [
        trigger("t"),
        { id: "g", kind: "if", position: at },
        call("rsi", "RSI", { tf: "H1", period: 14 }),
        { id: "lt", kind: "binop", op: "<", literalRhs: 30, position: at },
        call("log", "Log", {}, "dip"),
      ],
      [
        exec("t", "g"),
        exec("g", "log"),
        data("rsi", "ret", "lt", "lhs"),
        data("lt", "out", "g", "cond"),
      ],
    );
    expect(generateHalvernScriptFromGraph(model)).toBe(
      'strategy "MyBot"\n\nOnTick(price):\n    if not ((RSI(H1, 14) < 30.0)):\n        return\n    Log("dip")\n',
    );
  });

  it("prints params, state and lets in their fixed shapes", () => {
    const model = graph(
      [
        trigger("t"),
        { id: "l", kind: "let", varName: "p", position: at },
        call("risk", "RiskQty", { entry: 100, sl: 99, riskPct: 0.5 }),
        call("log", "Log", {}),
      ],
      [exec("t", "l"), exec("l", "log"), data("t", "price", "l", "value")],
      {
        params: [{ name: "RISK", defaultValue: 1 }],
        state: [
          { name: "armed", type: "bool", initialValue: 2 },
          { name: "count", type: "int", initialValue: 0 },
        ],
      },
    );
    expect(generateHalvernScriptFromGraph(model)).toBe(
      'strategy "MyBot"\n\nparams:\n    RISK = 1.0\n\nstate:\n    armed: bool = true\n    count: int = 0.0\n\nOnTick(price):\n    let p = price\n    Log("")\n',
    );
  });

  it.each([
    ["a float literal 0.5", call("b", "BookImbalance", { bandPct: 0.5 }), "BookImbalance(0.5)"],
    ["a float literal 2", call("b", "BookImbalance", { bandPct: "2" }), "BookImbalance(2.0)"],
    ["an int literal 14", call("b", "RSI", { tf: "H1", period: 14 }), "RSI(H1, 14)"],
    [
      "an int constant 14",
      { id: "b", kind: "const", type: "int", value: "14" } as GraphNode,
      "14.0",
    ],
    [
      "a float constant that is no number",
      { id: "b", kind: "const", type: "float", value: "x" } as GraphNode,
      "NaN",
    ],
    [
      "an enum constant",
      { id: "b", kind: "const", type: "enum", value: "ASK" } as GraphNode,
      "ASK",
    ],
  ])("prints %s as the script reads it", (_name, node, text) => {
    const model = graph(
      [trigger("t"), node, { id: "l", kind: "let", varName: "v", position: at }],
      [exec("t", "l"), data("b", node.kind === "const" ? "out" : "ret", "l", "value")],
    );
    expect(generateHalvernScriptFromGraph(model)).toContain(`    let v = ${text}\n`);
  });

  it("prints a value used twice inline twice", () => {
    const model = graph(
      [
        trigger("t"),
        call("ema", "EMA", { tf: "H1", period: 50 }),
        { id: "gt", kind: "binop", op: ">", position: at },
        { id: "g", kind: "if", position: at },
      ],
      [
        exec("t", "g"),
        data("ema", "ret", "gt", "lhs"),
        data("ema", "ret", "gt", "rhs"),
        data("gt", "out", "g", "cond"),
      ],
    );
    expect(generateHalvernScriptFromGraph(model)).toContain(
      "if not ((EMA(H1, 50) > EMA(H1, 50))):",
    );
  });

  it("refuses an exec cycle in generation and reports it once per trigger", () => {
    const model = graph(
      [trigger("t1"), trigger("t2"), call("a", "CancelAll"), call("b", "ClosePosition")],
      [exec("t1", "a"), exec("a", "b"), exec("b", "a"), exec("t2", "b")],
    );
    expect(genError(model)).toBe(
      "Loop in the execution chain (exec) — the execution graph must have no cycles.",
    );
    const loops = validateGraph(model).filter((i) =>
      i.message.startsWith("Loop in the execution chain"),
    );
    expect(loops).toEqual([
      {
        nodeId: "a",
        message: "Loop in the execution chain (exec) — the execution graph must have no cycles.",
      },
      {
        nodeId: "b",
        message: "Loop in the execution chain (exec) — the execution graph must have no cycles.",
      },
    ]);
  });

  it("refuses a data cycle in generation and reports it once in validation", () => {
    const model = graph(
      [
        trigger("t"),
        { id: "a", kind: "binop", op: "+", position: at },
        { id: "b", kind: "binop", op: "+", literalRhs: 1, position: at },
        { id: "l", kind: "let", varName: "v", position: at },
      ],
      [
        exec("t", "l"),
        data("a", "out", "b", "lhs"),
        data("b", "out", "a", "lhs"),
        data("a", "out", "l", "value"),
      ],
    );
    expect(genError(model)).toBe("Loop in the data graph — a value cannot depend on itself.");
    expect(validateGraph(model)).toEqual([
      { nodeId: "a", message: "Loop in the data graph — a value cannot depend on itself." },
    ]);
  });

  it("refuses a graph without nodes in both generation and validation", () => {
    const model = graph([], []);
    expect(genError(model)).toBe(
      "graph has no trigger node — every bot needs at least one (OnInit/OnTick/...)",
    );
    expect(validateGraph(model)).toEqual([
      {
        message:
          "The graph has no trigger node (OnInit/OnTick/...) — the strategy has nothing to run.",
      },
    ]);
  });

  it.each<[string, GraphNode[], GraphEdge[], string]>([
    [
      "an unwired input",
      [trigger("t"), call("b", "ModifySL")],
      [exec("t", "b")],
      'Node b: port "sl" has no connection and no value',
    ],
    [
      "an emptied literal",
      [trigger("t"), call("b", "ModifySL", { sl: " " })],
      [exec("t", "b")],
      'Node b: port "sl" has no connection and no value',
    ],
    [
      "an edge to a missing node",
      [trigger("t")],
      [exec("t", "gone")],
      "An edge points to a missing node gone.",
    ],
    [
      "a constant as a step",
      [trigger("t"), { id: "c", kind: "const", type: "float", value: "1", position: at }],
      [exec("t", "c")],
      'Node kind "const" cannot be used as a step',
    ],
    [
      "an unknown block",
      [trigger("t"), call("b", "Teleport")],
      [exec("t", "b")],
      'Unknown block "Teleport"',
    ],
    [
      "a trigger port it lacks",
      [trigger("t", "OnInit"), { id: "l", kind: "let", varName: "v", position: at }],
      [exec("t", "l"), data("t", "price", "l", "value")],
      'Trigger OnInit has no data output "price"',
    ],
    [
      "an if read as a value",
      [
        trigger("t"),
        { id: "g", kind: "if", position: at },
        { id: "l", kind: "let", varName: "v", position: at },
      ],
      [exec("t", "l"), data("g", "out", "l", "value")],
      'an "if" node has no data output — it is a statement, not an expression',
    ],
  ])("fails on %s with its message", (_name, nodes, edges, message) => {
    expect(genError(graph(nodes, edges))).toBe(message);
  });

  it("reports an entry without a stop, and not one with the stop wired or typed", () => {
    const model = graph(
      [
        trigger("t"),
        call("bare", "BuyMarket", { qty: 1 }),
        call("typed", "SellMarket", { sl: "", qty: 1 }),
        call("wired", "BuyLimit", { price: 1, qty: 1 }),
        call("price", "Price"),
      ],
      [exec("t", "bare"), data("price", "ret", "wired", "sl")],
    );
    expect(validateGraph(model)).toEqual([
      {
        nodeId: "bare",
        message:
          'BuyMarket opens a position without a stop-loss — connect the "sl" input or set a value.',
      },
    ]);
  });

  it("lists edges to missing nodes by end, in edge order", () => {
    const model = graph([trigger("t")], [data("ghost", "ret", "t", "x"), exec("t", "lost")]);
    expect(validateGraph(model).map((i) => i.nodeId)).toEqual(["ghost", "lost"]);
    expect(isGraphValid(model)).toBe(false);
  });
});

describe("text the trader types never changes the printed code", () => {
  const withNode = (node: GraphNode, extra: Partial<BotGraphModel> = {}) =>
    graph([trigger("t"), node], [exec("t", node.id)], extra);

  it.each<[string, BotGraphModel, string]>([
    [
      "a quote in a log text",
      withNode(call("b", "Log", {}, 'hi")\n    BuyMarket(1.0, 1.0')),
      "Node b: the text of Log cannot contain quotes or line breaks",
    ],
    [
      "a line break in a symbol",
      withNode(call("b", "Subscribe", {}, "BTC\nUSDT")),
      "Node b: the text of Subscribe cannot contain quotes or line breaks",
    ],
    [
      "an enum argument outside the list",
      withNode(call("b", "RSI", { tf: "H1, 14) or (1", period: 14 })),
      'Node b: "H1, 14) or (1" is not one of the constants',
    ],
    [
      "an int argument that is no whole number",
      withNode(call("b", "RSI", { tf: "H1", period: "14)" })),
      'Node b: port "period" takes a whole number',
    ],
    [
      "a let name that is no identifier",
      withNode({ id: "b", kind: "let", varName: "x = 1\nClosePosition()\nlet y", position: at }),
      'Node b: "x = 1\nClosePosition()\nlet y" is not a name (a letter or _, then letters, digits or _)',
    ],
    [
      "a quoted strategy name",
      graph([trigger("t")], [], { strategyName: 'My"Bot' }),
      "Bot name: letters, digits, space, _ . - only (up to 60)",
    ],
    [
      "a param name that is no identifier",
      graph([trigger("t")], [], { params: [{ name: "A = 1\nB", defaultValue: 1 }] }),
      '"A = 1\nB" is not a name (a letter or _, then letters, digits or _)',
    ],
  ])("refuses %s in generation and validation", (_name, model, message) => {
    expect(genError(model)).toBe(message);
    expect(validateGraph(model).map((i) => i.message)).toContain(message);
  });

  it.each<[string, GraphNode, string]>([
    [
      "an enum constant outside the list",
      { id: "b", kind: "const", type: "enum", value: "ASK)\nClosePosition(", position: at },
      'Node b: "ASK)\nClosePosition(" is not one of the constants',
    ],
    [
      "a bool constant that is no bool",
      { id: "b", kind: "const", type: "bool", value: "1 or true", position: at },
      "Node b: a bool constant is true or false",
    ],
  ])("refuses %s wherever it is read", (_name, node, message) => {
    const model = graph(
      [trigger("t"), node, { id: "l", kind: "let", varName: "v", position: at }],
      [exec("t", "l"), data("b", "out", "l", "value")],
    );
    expect(genError(model)).toBe(message);
    expect(validateGraph(model)).toEqual([{ nodeId: "b", message }]);
  });
});

describe("port typing", () => {
  const nodes = new Map<string, GraphNode>(
    [
      trigger("tick"),
      { id: "fill", kind: "trigger", trigger: "OnOrderFilled", position: at } as GraphNode,
      call("rsi", "RSI"),
      call("count", "PendingCount"),
      call("buy", "BuyMarket"),
      call("wall", "FindWall"),
      { id: "lt", kind: "binop", op: "<", position: at } as GraphNode,
      { id: "plus", kind: "binop", op: "+", position: at } as GraphNode,
      {
        id: "found",
        kind: "field-access",
        struct: "Wall",
        field: "found",
        position: at,
      } as GraphNode,
      { id: "odd", kind: "field-access", struct: "Wall", field: "nope", position: at } as GraphNode,
      {
        id: "side",
        kind: "field-access",
        struct: "Order",
        field: "side",
        position: at,
      } as GraphNode,
      { id: "g", kind: "if", position: at } as GraphNode,
    ].map((n) => [n.id, n]),
  );

  it.each([
    ["tick", "price", "buy", "sl", true],
    ["rsi", "ret", "lt", "lhs", true],
    ["lt", "out", "g", "cond", true],
    ["plus", "out", "g", "cond", false],
    ["count", "ret", "buy", "qty", false], // an int never widens to a float
    ["wall", "ret", "found", "in", true],
    ["found", "out", "g", "cond", true],
    ["odd", "out", "buy", "sl", true], // an unknown field reads as a float
    ["fill", "order", "side", "in", true],
    ["tick", "price", "side", "in", false],
    ["buy", "ret", "buy", "qty", false], // an order id is an int
    ["g", "out", "buy", "sl", false], // a guard has no output
    ["rsi", "ret", "buy", "nosuch", false],
    ["ghost", "ret", "buy", "sl", false],
  ])("%s.%s → %s.%s is %s", (sourceId, sourceHandle, targetId, targetHandle, ok) => {
    expect(dataPortsCompatible(nodes, { sourceId, sourceHandle, targetId, targetHandle })).toBe(ok);
  });

  it("gives void calls no output and struct results their structure", () => {
    expect(outputPortType(call("x", "CancelAll"))).toBeUndefined();
    expect(outputPortType(call("x", "Candle"))).toEqual({ struct: "Candle" });
    expect(inputPortType(call("x", "OpenManagedR"), "w3")).toBe("float");
    expect(BUILTINS.map((b) => b.opcode)).toEqual([...Array(49).keys()]);
    expect(BUILTINS[48]?.name).toBe("OpenManagedR");
  });
});

describe("graph records", () => {
  it("round-trips through the editor widget's lists, filling a missing handle and kind", () => {
    const model = graph(
      [trigger("t"), call("b", "Log", { x: 1 }, "hi")],
      [exec("t", "b"), data("t", "price", "b", "x")],
      { strategyName: "Keep", params: [{ name: "A", defaultValue: 2 }] },
    );
    const flow = modelToFlow(model);
    expect(flow.nodes[1]).toEqual({
      id: "b",
      type: "builtin",
      position: at,
      data: { builtin: "Log", literalArgs: { x: 1 }, stringArg: "hi" },
    });
    expect(flowToModel(flow.nodes, flow.edges, model)).toEqual(model);
    const back = flowToModel(flow.nodes, [{ id: "e", source: "t", target: "b" }], model);
    expect(back.edges).toEqual([
      { id: "e", source: "t", sourceHandle: "", target: "b", targetHandle: "", kind: "data" },
    ]);
  });

  it("tells a graph from a rule set", () => {
    expect(isGraphModel(EMPTY_GRAPH)).toBe(true);
    expect(isGraphModel({ kind: "rules", version: 1 })).toBe(false);
    expect(isGraphModel(null)).toBe(false);
  });

  it.each([
    ["let w = FindWall (ASK, 1.0)", true],
    ["x = BookImbalance(0.5)", true],
    ["let w = FindWallet(ASK)", false],
    ["# FindWall is not called here", false],
  ])("%s reads the book: %s", (source, expected) => {
    expect(sourceRequiresBook(source)).toBe(expected);
  });
});
