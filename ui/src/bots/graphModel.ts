// A node-graph bot as data: the model stored as the script's builderJson, its port typing (which
// connections the editor allows) and the conversion to and from the editor widget's node and edge
// lists. Pure data and pure functions; the generator and the validation live beside it.

import {
  BUILTINS_BY_NAME,
  STRUCT_FIELDS,
  TRIGGERS_BY_KIND,
  type PortType,
  type StructName,
  type TriggerKind,
} from "./catalogue";

export interface ParamDecl {
  name: string;
  defaultValue: number;
}

export type StateType = "float" | "int" | "bool";

export interface StateDecl {
  name: string;
  type: StateType;
  initialValue: number;
}

export type BinOp =
  "+" | "-" | "*" | "/" | "%" | "==" | "!=" | "<" | "<=" | ">" | ">=" | "and" | "or";

export const BIN_OPS: readonly BinOp[] = [
  "+",
  "-",
  "*",
  "/",
  "%",
  "==",
  "!=",
  "<",
  "<=",
  ">",
  ">=",
  "and",
  "or",
];

const BOOL_OPS: ReadonlySet<string> = new Set(["==", "!=", "<", "<=", ">", ">=", "and", "or"]);

export type ConstType = "float" | "int" | "bool" | "enum";

export interface Position {
  x: number;
  y: number;
}

interface NodeBase {
  id: string;
  position: Position;
}

export interface TriggerNode extends NodeBase {
  kind: "trigger";
  trigger: TriggerKind;
}

export interface BuiltinNode extends NodeBase {
  kind: "builtin";
  builtin: string;
  literalArgs: Record<string, string | number>;
  stringArg?: string;
}

export interface FieldAccessNode extends NodeBase {
  kind: "field-access";
  struct: string;
  field: string;
}

export interface ConstNode extends NodeBase {
  kind: "const";
  type: ConstType;
  value: string;
}

export interface IfNode extends NodeBase {
  kind: "if";
}

export interface LetNode extends NodeBase {
  kind: "let";
  varName: string;
}

export interface BinopNode extends NodeBase {
  kind: "binop";
  op: BinOp;
  literalLhs?: number;
  literalRhs?: number;
}

export type GraphNode =
  TriggerNode | BuiltinNode | FieldAccessNode | ConstNode | IfNode | LetNode | BinopNode;

export type NodeKind = GraphNode["kind"];

export type EdgeKind = "exec" | "data";

export interface GraphEdge {
  id: string;
  source: string;
  sourceHandle: string;
  target: string;
  targetHandle: string;
  kind: EdgeKind;
}

export interface BotGraphModel {
  version: 1;
  strategyName: string;
  params: ParamDecl[];
  state: StateDecl[];
  nodes: GraphNode[];
  edges: GraphEdge[];
}

export const EMPTY_GRAPH: BotGraphModel = {
  version: 1,
  strategyName: "MyBot",
  params: [],
  state: [],
  nodes: [{ id: "trigger-1", kind: "trigger", trigger: "OnTick", position: { x: 40, y: 120 } }],
  edges: [],
};

/** A stored builderJson that the graph editor opens (a rule set has no nodes and never passes). */
export function isGraphModel(builderJson: unknown): builderJson is BotGraphModel {
  if (typeof builderJson !== "object" || builderJson === null) return false;
  const o = builderJson as { version?: unknown; nodes?: unknown };
  return o.version === 1 && Array.isArray(o.nodes);
}

export const EXEC_IN = "exec-in";
export const EXEC_OUT = "exec-out";

/** The key two ports must share to be connected: there is no widening between types. */
export function portTypeKey(type: PortType): string {
  return typeof type === "string" ? type : `struct:${type.struct}`;
}

function fieldType(struct: string, field: string): PortType {
  const fields = STRUCT_FIELDS[struct as StructName] as
    (typeof STRUCT_FIELDS)[StructName] | undefined;
  return fields?.find((f) => f.name === field)?.type ?? "float";
}

/** The type of a node's data output, or undefined when it has none. */
export function outputPortType(node: GraphNode): PortType | undefined {
  switch (node.kind) {
    case "trigger":
      return TRIGGERS_BY_KIND.get(node.trigger)?.argType ?? undefined;
    case "builtin": {
      const result = BUILTINS_BY_NAME.get(node.builtin)?.result;
      return result === "void" ? undefined : result;
    }
    case "const":
      return node.type;
    case "if":
      return undefined;
    case "let":
      return "float";
    case "binop":
      return BOOL_OPS.has(node.op) ? "bool" : "float";
    case "field-access":
      return fieldType(node.struct, node.field);
  }
}

/** The type of a node's data input by handle, or undefined when the node has no such input. */
export function inputPortType(node: GraphNode, handle: string): PortType | undefined {
  switch (node.kind) {
    case "builtin":
      return BUILTINS_BY_NAME.get(node.builtin)?.args.find((a) => a.name === handle)?.type;
    case "if":
      return handle === "cond" ? "bool" : undefined;
    case "let":
      return handle === "value" ? "float" : undefined;
    case "binop":
      return handle === "lhs" || handle === "rhs" ? "float" : undefined;
    case "field-access":
      return handle === "in" ? { struct: node.struct } : undefined;
    default:
      return undefined;
  }
}

export interface ConnectionCandidate {
  sourceId: string;
  sourceHandle: string;
  targetId: string;
  targetHandle: string;
}

/** Whether a data connection may be drawn: both nodes exist, both ports are typed, same type. */
export function dataPortsCompatible(
  nodesById: ReadonlyMap<string, GraphNode>,
  candidate: ConnectionCandidate,
): boolean {
  const source = nodesById.get(candidate.sourceId);
  const target = nodesById.get(candidate.targetId);
  if (!source || !target) return false;
  const out = outputPortType(source);
  const input = inputPortType(target, candidate.targetHandle);
  if (out === undefined || input === undefined) return false;
  return portTypeKey(out) === portTypeKey(input);
}

// The editor widget's records: a node's own record rides as the widget node's data and its kind
// as the widget node's type; an edge keeps its kind in its data.
export interface FlowNode {
  id: string;
  type: string;
  position: Position;
  data: Record<string, unknown>;
}

export interface FlowEdge {
  id: string;
  source: string;
  target: string;
  sourceHandle?: string | null;
  targetHandle?: string | null;
  data?: { kind?: EdgeKind };
}

export function modelToFlow(model: BotGraphModel): { nodes: FlowNode[]; edges: FlowEdge[] } {
  return {
    nodes: model.nodes.map((node) => {
      const { id, kind, position, ...rest } = node;
      return { id, type: kind, position: { ...position }, data: { ...rest } };
    }),
    edges: model.edges.map((e) => ({
      id: e.id,
      source: e.source,
      sourceHandle: e.sourceHandle,
      target: e.target,
      targetHandle: e.targetHandle,
      data: { kind: e.kind },
    })),
  };
}

export function flowToModel(
  nodes: readonly FlowNode[],
  edges: readonly FlowEdge[],
  meta: Pick<BotGraphModel, "strategyName" | "params" | "state">,
): BotGraphModel {
  return {
    version: 1,
    strategyName: meta.strategyName,
    params: meta.params,
    state: meta.state,
    nodes: nodes.map(
      (n) => ({ ...n.data, id: n.id, kind: n.type, position: { ...n.position } }) as GraphNode,
    ),
    edges: edges.map((e) => ({
      id: e.id,
      source: e.source,
      sourceHandle: e.sourceHandle ?? "",
      target: e.target,
      targetHandle: e.targetHandle ?? "",
      kind: e.data?.kind ?? "data",
    })),
  };
}
