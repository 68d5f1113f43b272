// The bots editors' checks run on every render and keystroke: validation plus generation of a
// 200-node graph (goal 2 ms) and the quick check of 2,000 lines (goal 5 ms). Each group carries a
// reference measured in the same run (a JSON copy of the same graph, a bare line scan of the same
// text), since on a shared machine only the ratio is stable.

import { bench, describe } from "vitest";
import { generateHalvernScriptFromGraph } from "./graphCodegen";
import { EMPTY_GRAPH, type BotGraphModel, type GraphEdge, type GraphNode } from "./graphModel";
import { validateGraph } from "./graphValidate";
import { quickLint } from "./quickLint";
import { generateHalvernScriptFromRules } from "./rulesCodegen";
import { RULES_SAMPLES } from "./rulesModel";

/** A trigger, 66 RSI guards (call, comparison, if) and a closing log: 200 nodes. */
function bigGraph(): BotGraphModel {
  const at = { x: 0, y: 0 };
  const nodes: GraphNode[] = [{ id: "t", kind: "trigger", trigger: "OnTick", position: at }];
  const edges: GraphEdge[] = [];
  let prev = "t";
  const edge = (kind: "exec" | "data", source: string, sh: string, target: string, th: string) =>
    edges.push({
      id: `e${edges.length}`,
      source,
      sourceHandle: sh,
      target,
      targetHandle: th,
      kind,
    });
  for (let i = 0; i < 66; i++) {
    nodes.push(
      {
        id: `r${i}`,
        kind: "builtin",
        builtin: "RSI",
        literalArgs: { tf: "H1", period: 14 + i },
        position: at,
      },
      { id: `c${i}`, kind: "binop", op: "<", literalRhs: 30 + i / 2, position: at },
      { id: `g${i}`, kind: "if", position: at },
    );
    edge("data", `r${i}`, "ret", `c${i}`, "lhs");
    edge("data", `c${i}`, "out", `g${i}`, "cond");
    edge("exec", prev, "exec-out", `g${i}`, "exec-in");
    prev = `g${i}`;
  }
  nodes.push({
    id: "log",
    kind: "builtin",
    builtin: "Log",
    literalArgs: {},
    stringArg: "go",
    position: at,
  });
  edge("exec", prev, "exec-out", "log", "exec-in");
  return { ...EMPTY_GRAPH, nodes, edges };
}

describe("graph editor render: 200 nodes", () => {
  const model = bigGraph();
  bench("validateGraph + generateHalvernScriptFromGraph", () => {
    if (validateGraph(model).length > 0) throw new Error("the benchmark graph must be valid");
    generateHalvernScriptFromGraph(model);
  });
  bench("reference: JSON copy of the same graph", () => {
    JSON.parse(JSON.stringify(model));
  });
});

describe("code editor keystroke: 2,000 lines", () => {
  const sample = generateHalvernScriptFromRules(RULES_SAMPLES[3]!.model).split("\n");
  const lines: string[] = [];
  for (let i = 0; lines.length < 2000; i++) lines.push(sample[i % sample.length] as string);
  const source = lines.join("\n");
  bench("quickLint", () => {
    quickLint(source);
  });
  bench("reference: split and one pattern per line", () => {
    let n = 0;
    for (const line of source.split("\n")) if (/\bwhile\b/.test(line)) n += 1;
    if (n < 0) throw new Error("unreachable");
  });
});
