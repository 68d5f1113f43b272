// The local check a graph gets on every editor render and before a save: structural faults that a
// drawn graph makes easy (no trigger, an entry without a stop, loops, dangling edges) and the text
// checks that guard generation. It never throws; the service's compile remains the judge.

import { tr } from "@halvern/ui";
import { BUILTINS_BY_NAME } from "./catalogue";
import {
  checkNode,
  checkParamDecl,
  checkStateDecl,
  checkStrategyName,
  DATA_LOOP_MESSAGE,
  EXEC_LOOP_MESSAGE,
  MISSING_NODE_MESSAGE,
} from "./graphChecks";
import { indexEdges } from "./graphCodegen";
import type { BotGraphModel } from "./graphModel";

export interface GraphIssue {
  nodeId?: string;
  message: string;
}

export const NO_TRIGGER_ISSUE =
  "The graph has no trigger node (OnInit/OnTick/...) — the strategy has nothing to run.";

function dataLoopIssue(model: BotGraphModel): GraphIssue | null {
  const sourcesOf = new Map<string, string[]>();
  for (const e of model.edges) {
    if (e.kind !== "data") continue;
    const list = sourcesOf.get(e.target);
    if (list) list.push(e.source);
    else sourcesOf.set(e.target, [e.source]);
  }
  for (const node of model.nodes) {
    const seen = new Set<string>();
    const stack = [...(sourcesOf.get(node.id) ?? [])];
    while (stack.length > 0) {
      const id = stack.pop() as string;
      if (id === node.id) return { nodeId: node.id, message: tr(DATA_LOOP_MESSAGE) };
      if (seen.has(id)) continue;
      seen.add(id);
      stack.push(...(sourcesOf.get(id) ?? []));
    }
  }
  return null;
}

export function validateGraph(model: BotGraphModel): GraphIssue[] {
  const issues: GraphIssue[] = [];
  const triggers = model.nodes.filter((n) => n.kind === "trigger");
  if (triggers.length === 0) issues.push({ message: tr(NO_TRIGGER_ISSUE) });

  const wired = new Set<string>();
  for (const e of model.edges)
    if (e.kind === "data") wired.add(`${e.target}\u0000${e.targetHandle}`);
  for (const node of model.nodes) {
    if (node.kind !== "builtin") continue;
    const entry = BUILTINS_BY_NAME.get(node.builtin);
    if (!entry?.entryOrder || !entry.args.some((a) => a.name === "sl")) continue;
    // A literal typed and then emptied still counts: the generator reports that one by port.
    if (wired.has(`${node.id}\u0000sl`) || "sl" in node.literalArgs) continue;
    issues.push({
      nodeId: node.id,
      message: tr(
        '{fn} opens a position without a stop-loss — connect the "{arg}" input or set a value.',
        { fn: entry.name, arg: "sl" },
      ),
    });
  }

  const { execFrom } = indexEdges(model.edges);
  for (const trigger of triggers) {
    const seen = new Set<string>([trigger.id]);
    let id = execFrom.get(trigger.id)?.target;
    while (id !== undefined) {
      if (seen.has(id)) {
        issues.push({ nodeId: id, message: tr(EXEC_LOOP_MESSAGE) });
        break;
      }
      seen.add(id);
      id = execFrom.get(id)?.target;
    }
  }

  const loop = dataLoopIssue(model);
  if (loop) issues.push(loop);

  const ids = new Set(model.nodes.map((n) => n.id));
  for (const e of model.edges) {
    for (const end of [e.source, e.target]) {
      if (!ids.has(end))
        issues.push({ nodeId: end, message: tr(MISSING_NODE_MESSAGE, { id: end }) });
    }
  }

  const nameProblem = checkStrategyName(model.strategyName);
  if (nameProblem !== null) issues.push({ message: nameProblem });
  for (const p of model.params) {
    const problem = checkParamDecl(p);
    if (problem !== null) issues.push({ message: problem });
  }
  for (const s of model.state) {
    const problem = checkStateDecl(s);
    if (problem !== null) issues.push({ message: problem });
  }
  for (const node of model.nodes) {
    const problem = checkNode(node);
    if (problem !== null) issues.push({ nodeId: node.id, message: problem });
  }
  return issues;
}

export function isGraphValid(model: BotGraphModel): boolean {
  return validateGraph(model).length === 0;
}
