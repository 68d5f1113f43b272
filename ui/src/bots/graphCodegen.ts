// Prints HalvernScript text from a node graph. The generator only prints: every value the trader
// typed is checked before it reaches the text (graphChecks), so a graph can never print code that
// differs from what its nodes show. Generation stops at the first fault with one message.

import { tr } from "@halvern/ui";
import { BUILTINS_BY_NAME, STRING_ARG_BUILTINS, TRIGGERS_BY_KIND } from "./catalogue";
import {
  checkNode,
  checkParamDecl,
  checkStateDecl,
  checkStrategyName,
  DATA_LOOP_MESSAGE,
  EXEC_LOOP_MESSAGE,
  MISSING_NODE_MESSAGE,
} from "./graphChecks";
import { type BotGraphModel, type GraphEdge, type GraphNode } from "./graphModel";

export class GraphGenError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "GraphGenError";
  }
}

export const NO_TRIGGER_GEN_MESSAGE =
  "graph has no trigger node — every bot needs at least one (OnInit/OnTick/...)";
export const IF_NO_OUTPUT_MESSAGE =
  'an "if" node has no data output — it is a statement, not an expression';

/** A number as the script reads it: whole numbers with ".0", others in their shortest form. */
export function fmt(value: number): string {
  const text = String(value);
  return Number.isInteger(value) && /^-?\d+$/.test(text) ? `${text}.0` : text;
}

/** A typed value read as a number; text that is no number reads as NaN. */
export function readNumber(value: string | number | undefined): number {
  if (typeof value === "number") return value;
  if (value === undefined || value.trim() === "") return Number.NaN;
  return Number(value);
}

const INDENT = "    ";

interface EdgeIndex {
  execFrom: Map<string, GraphEdge>;
  dataTo: Map<string, GraphEdge>;
}

export function indexEdges(edges: readonly GraphEdge[]): EdgeIndex {
  const execFrom = new Map<string, GraphEdge>();
  const dataTo = new Map<string, GraphEdge>();
  // Later edges overwrite earlier ones: the last edge in the list counts.
  for (const e of edges) {
    if (e.kind === "exec") execFrom.set(e.source, e);
    else dataTo.set(`${e.target}\u0000${e.targetHandle}`, e);
  }
  return { execFrom, dataTo };
}

function fail(message: string): never {
  throw new GraphGenError(message);
}

class Printer {
  private readonly nodes: Map<string, GraphNode>;
  private readonly index: EdgeIndex;
  private readonly memo = new Map<string, string>();
  private readonly resolving = new Set<string>();

  constructor(model: BotGraphModel) {
    this.nodes = new Map(model.nodes.map((n) => [n.id, n]));
    this.index = indexEdges(model.edges);
  }

  node(id: string): GraphNode {
    return this.nodes.get(id) ?? fail(tr(MISSING_NODE_MESSAGE, { id }));
  }

  execNext(id: string): GraphEdge | undefined {
    return this.index.execFrom.get(id);
  }

  /** The expression feeding one input: the wired node's output, else the literal. */
  input(node: GraphNode, port: string, literal: string | undefined): string {
    const edge = this.index.dataTo.get(`${node.id}\u0000${port}`);
    if (edge) return this.output(this.node(edge.source), edge.sourceHandle);
    if (literal !== undefined) return literal;
    return fail(
      tr('Node {id}: port "{port}" has no connection and no value', { id: node.id, port }),
    );
  }

  output(node: GraphNode, port: string): string {
    const key = `${node.id}\u0000${port}`;
    const known = this.memo.get(key);
    if (known !== undefined) return known;
    if (this.resolving.has(key)) fail(tr(DATA_LOOP_MESSAGE));
    this.resolving.add(key);
    const text = this.expression(node, port);
    this.resolving.delete(key);
    this.memo.set(key, text);
    return text;
  }

  private expression(node: GraphNode, port: string): string {
    checkOrFail(node);
    switch (node.kind) {
      case "trigger": {
        const arg = TRIGGERS_BY_KIND.get(node.trigger)?.arg;
        if (arg !== null && arg !== undefined && port === arg) return arg;
        return fail(tr('Trigger {t} has no data output "{port}"', { t: node.trigger, port }));
      }
      case "const":
        return node.type === "enum" || node.type === "bool"
          ? node.value
          : fmt(readNumber(node.value));
      case "field-access":
        return `${this.input(node, "in", undefined)}.${node.field}`;
      case "builtin":
        return this.call(node);
      case "let":
        return node.varName;
      case "binop": {
        const literal = (v: number | undefined) => (v === undefined ? undefined : fmt(v));
        const lhs = this.input(node, "lhs", literal(node.literalLhs));
        const rhs = this.input(node, "rhs", literal(node.literalRhs));
        return `(${lhs} ${node.op} ${rhs})`;
      }
      case "if":
        return fail(IF_NO_OUTPUT_MESSAGE);
    }
  }

  call(node: GraphNode & { kind: "builtin" }): string {
    const entry = BUILTINS_BY_NAME.get(node.builtin);
    if (!entry) return fail(tr('Unknown block "{b}"', { b: node.builtin }));
    const args: string[] = [];
    if (STRING_ARG_BUILTINS.has(entry.name)) args.push(`"${node.stringArg ?? ""}"`);
    for (const arg of entry.args) {
      const raw = node.literalArgs[arg.name];
      let literal: string | undefined;
      // A literal typed and then emptied is no value to print.
      if (raw !== undefined && String(raw).trim() !== "") {
        literal = arg.type === "float" ? fmt(readNumber(raw)) : String(raw).trim();
      }
      args.push(this.input(node, arg.name, literal));
    }
    return `${entry.name}(${args.join(", ")})`;
  }

  statement(node: GraphNode, indent: string, out: string[]): void {
    checkOrFail(node);
    switch (node.kind) {
      case "if":
        out.push(`${indent}if not (${this.input(node, "cond", undefined)}):`);
        out.push(`${indent}${INDENT}return`);
        return;
      case "let":
        out.push(`${indent}let ${node.varName} = ${this.input(node, "value", undefined)}`);
        return;
      case "builtin":
        out.push(indent + this.output(node, "ret"));
        return;
      default:
        fail(tr('Node kind "{k}" cannot be used as a step', { k: node.kind }));
    }
  }

  /** The statements from one node along its exec edges. */
  chain(startId: string, indent: string, out: string[]): void {
    const printed = new Set<string>();
    let id: string | undefined = startId;
    while (id !== undefined) {
      if (printed.has(id)) fail(tr(EXEC_LOOP_MESSAGE));
      printed.add(id);
      const node = this.node(id);
      this.statement(node, indent, out);
      id = this.execNext(id)?.target;
    }
  }
}

function checkOrFail(node: GraphNode): void {
  const problem = checkNode(node);
  if (problem !== null) fail(problem);
}

/** The script text of a graph; throws `GraphGenError` with the first fault found. */
export function generateHalvernScriptFromGraph(model: BotGraphModel): string {
  const nameProblem = checkStrategyName(model.strategyName);
  if (nameProblem !== null) fail(nameProblem);
  const printer = new Printer(model);
  const lines: string[] = [`strategy "${model.strategyName}"`, ""];

  if (model.params.length > 0) {
    lines.push("params:");
    for (const p of model.params) {
      const problem = checkParamDecl(p);
      if (problem !== null) fail(problem);
      lines.push(`${INDENT}${p.name} = ${fmt(p.defaultValue)}`);
    }
    lines.push("");
  }
  if (model.state.length > 0) {
    lines.push("state:");
    for (const s of model.state) {
      const problem = checkStateDecl(s);
      if (problem !== null) fail(problem);
      const initial =
        s.type === "bool" ? (s.initialValue !== 0 ? "true" : "false") : fmt(s.initialValue);
      lines.push(`${INDENT}${s.name}: ${s.type} = ${initial}`);
    }
    lines.push("");
  }

  const triggers = model.nodes.filter((n) => n.kind === "trigger");
  if (triggers.length === 0) fail(NO_TRIGGER_GEN_MESSAGE);
  for (const trigger of triggers) {
    checkOrFail(trigger);
    const arg = TRIGGERS_BY_KIND.get(trigger.trigger)?.arg ?? "";
    lines.push(`${trigger.trigger}(${arg}):`);
    const first = printer.execNext(trigger.id);
    // The language has no empty statement: an unwired handler returns at once.
    if (first) printer.chain(first.target, INDENT, lines);
    else lines.push(`${INDENT}return`);
    lines.push("");
  }
  return lines.join("\n").replace(/\n{3,}/g, "\n\n");
}
