// What the graph editor puts into the canvas and how it answers the trader: the library and its
// search, new nodes, titles and parameter lines, port colours, the connect rule (with the field
// read it inserts between a structure and a plain input), edge labels and dirtiness. Pure data
// and pure functions; the React layer only draws these.

import { tr } from "@halvern/ui";
import {
  BUILTINS,
  BUILTINS_BY_NAME,
  STRUCT_FIELDS,
  TRIGGERS_BY_KIND,
  type BuiltinCategory,
  type PortType,
  type StructName,
  type TriggerKind,
} from "../catalogue";
import {
  dataPortsCompatible,
  EXEC_IN,
  EXEC_OUT,
  inputPortType,
  outputPortType,
  type BotGraphModel,
  type FieldAccessNode,
  type GraphNode,
  type NodeKind,
  type Position,
} from "../graphModel";
import { builtinSummary, nodeSummary } from "./help";

export type GroupKey = "logic" | BuiltinCategory;

export interface GroupInfo {
  key: GroupKey;
  label: string;
  /** A theme colour variable, without var(). */
  colour: string;
}

/** The library's groups in order, with their colour roles. */
export const GROUPS: readonly GroupInfo[] = [
  { key: "logic", label: "Logic", colour: "--mid" },
  { key: "lifecycle", label: "Lifecycle", colour: "--acc" },
  { key: "book", label: "Order book", colour: "--warn" },
  { key: "structural", label: "Structure", colour: "--info" },
  { key: "order", label: "Orders", colour: "--bear" },
  { key: "account", label: "Account", colour: "--violet" },
  { key: "indicator", label: "Indicators", colour: "--low" },
];

export const GROUPS_BY_KEY: ReadonlyMap<GroupKey, GroupInfo> = new Map(
  GROUPS.map((g) => [g.key, g]),
);

export type NodeSpec =
  | { group: GroupKey; kind: Exclude<NodeKind, "builtin"> }
  | { group: GroupKey; kind: "builtin"; builtin: string };

export interface LibraryItem {
  label: string;
  help: string;
  spec: NodeSpec;
}

const LOGIC_ITEMS: readonly LibraryItem[] = [
  {
    label: "Trigger",
    help: "Where a run starts: a tick, a book update, a fill…",
    spec: { group: "logic", kind: "trigger" },
  },
  {
    label: "Guard (if)",
    help: "Stop this run unless the condition is true.",
    spec: { group: "logic", kind: "if" },
  },
  { label: "Let", help: "Store a value under a name.", spec: { group: "logic", kind: "let" } },
  {
    label: "Const",
    help: "A fixed number, flag or constant.",
    spec: { group: "logic", kind: "const" },
  },
  {
    label: "Expression",
    help: "Arithmetic, comparison, and/or.",
    spec: { group: "logic", kind: "binop" },
  },
  {
    label: "Field access",
    help: "Take one field out of a struct.",
    spec: { group: "logic", kind: "field-access" },
  },
];

/** Every item: the six logic items first, then each catalogue built-in. */
export const LIBRARY_ITEMS: readonly LibraryItem[] = [
  ...LOGIC_ITEMS,
  ...BUILTINS.map((b) => ({
    label: b.name,
    help: builtinSummary(b.name),
    spec: { group: b.category, kind: "builtin", builtin: b.name } as NodeSpec,
  })),
];

/** The items a group shows in the library: logic its six items, the others their built-ins. */
export function groupItems(key: GroupKey, items: readonly LibraryItem[]): LibraryItem[] {
  return items.filter((i) =>
    key === "logic" ? LOGIC_ITEMS.includes(i) : i.spec.kind === "builtin" && i.spec.group === key,
  );
}

export function matchesSearch(item: LibraryItem, query: string): boolean {
  const q = query.trim().toLowerCase();
  return q === "" || `${item.label} ${item.help}`.toLowerCase().includes(q);
}

/** The group a placed node belongs to: triggers to lifecycle, built-ins to their category. */
export function nodeGroup(node: GraphNode): GroupInfo {
  let key: GroupKey = "logic";
  if (node.kind === "trigger") key = "lifecycle";
  else if (node.kind === "builtin") key = BUILTINS_BY_NAME.get(node.builtin)?.category ?? "logic";
  return GROUPS_BY_KEY.get(key) as GroupInfo;
}

let counter = 0;

/** A fresh node id: kind, time and a per-page counter, so two adds in one millisecond differ. */
export function newNodeId(kind: string, now: number = Date.now()): string {
  counter += 1;
  return `${kind}-${now}-${counter}`;
}

const FIRST_STRUCT = Object.keys(STRUCT_FIELDS)[0] as StructName;

/** A new node of the given specification at a canvas point, with the defaults of its kind. */
export function specToNode(
  spec: NodeSpec,
  position: Position,
  now: number = Date.now(),
): GraphNode {
  const id = newNodeId(spec.kind, now);
  switch (spec.kind) {
    case "trigger":
      return { id, position, kind: "trigger", trigger: "OnTick" };
    case "if":
      return { id, position, kind: "if" };
    case "let":
      return { id, position, kind: "let", varName: `x${counter}` };
    case "const":
      return { id, position, kind: "const", type: "float", value: "0" };
    case "binop":
      return { id, position, kind: "binop", op: "+" };
    case "field-access":
      return {
        id,
        position,
        kind: "field-access",
        struct: FIRST_STRUCT,
        field: STRUCT_FIELDS[FIRST_STRUCT][0]?.name ?? "",
      };
    case "builtin":
      return { id, position, kind: "builtin", builtin: spec.builtin, literalArgs: {} };
  }
}

export function nodeTitle(node: GraphNode): string {
  switch (node.kind) {
    case "trigger":
      return node.trigger;
    case "builtin":
      return node.builtin;
    case "const":
      return "Const";
    case "if":
      return "Guard";
    case "let":
      return "Let";
    case "binop":
      return "Expression";
    case "field-access":
      return "Field";
  }
}

/** The card's one-line summary of the node's own settings ("" when there is none). */
export function paramLine(node: GraphNode): string {
  switch (node.kind) {
    case "builtin": {
      const parts: string[] = [];
      if (node.stringArg !== undefined && node.stringArg !== "") parts.push(`"${node.stringArg}"`);
      for (const [name, value] of Object.entries(node.literalArgs)) {
        if (String(value) !== "") parts.push(`${name}=${value}`);
      }
      return parts.join(", ");
    }
    case "const":
      return `${node.type} ${node.value}`;
    case "if":
      return "if not (cond): return";
    case "let":
      return node.varName;
    case "binop":
      return `${node.literalLhs ?? "lhs"} ${node.op} ${node.literalRhs ?? "rhs"}`;
    case "field-access":
      return `${node.struct}.${node.field}`;
    case "trigger":
      return "";
  }
}

/** The colour variable of a port by its type; exec ports take the accent. */
export function portColour(type: PortType | "exec"): string {
  if (type === "exec") return "--acc";
  if (typeof type !== "string") return "--violet";
  switch (type) {
    case "bool":
      return "--bull";
    case "float":
    case "int":
      return "--info";
    case "enum":
      return "--warn";
    case "void":
      return "--line";
  }
}

export function typeKey(type: PortType): string {
  return typeof type === "string" ? type : type.struct;
}

export interface PortInfo {
  handle: string;
  type: PortType;
}

/** The data inputs a card shows, in call order. */
export function dataInputs(node: GraphNode): PortInfo[] {
  switch (node.kind) {
    case "builtin":
      return (BUILTINS_BY_NAME.get(node.builtin)?.args ?? []).map((a) => ({
        handle: a.name,
        type: a.type,
      }));
    case "if":
      return [{ handle: "cond", type: "bool" }];
    case "let":
      return [{ handle: "value", type: "float" }];
    case "binop":
      return [
        { handle: "lhs", type: "float" },
        { handle: "rhs", type: "float" },
      ];
    case "field-access":
      return [{ handle: "in", type: { struct: node.struct } }];
    default:
      return [];
  }
}

/** The data output's handle: a trigger's argument name, "out" for everything else. */
export function dataOutput(node: GraphNode): PortInfo | null {
  const type = outputPortType(node);
  if (type === undefined) return null;
  if (node.kind === "trigger") {
    const arg = TRIGGERS_BY_KIND.get(node.trigger)?.arg;
    return arg ? { handle: arg, type } : null;
  }
  return { handle: "out", type };
}

export function hasExecIn(node: GraphNode): boolean {
  return node.kind === "builtin" || node.kind === "if" || node.kind === "let";
}

export function hasExecOut(node: GraphNode): boolean {
  return hasExecIn(node) || node.kind === "trigger";
}

export interface Connection {
  source: string;
  sourceHandle: string;
  target: string;
  targetHandle: string;
}

export type ConnectPlan =
  | { kind: "exec" }
  | { kind: "data" }
  | { kind: "field-read"; node: FieldAccessNode; into: Connection; out: Connection };

/** What a drawn connection becomes: an exec edge, a data edge, a field read inserted between a
 *  structure and a plain input, or nothing (null) when the ports do not fit. */
export function planConnection(
  nodesById: ReadonlyMap<string, GraphNode>,
  c: Connection,
  now: number = Date.now(),
): ConnectPlan | null {
  if (c.sourceHandle === EXEC_OUT || c.targetHandle === EXEC_IN) {
    const fits = c.sourceHandle === EXEC_OUT && c.targetHandle === EXEC_IN;
    return fits && c.source !== c.target && nodesById.has(c.source) && nodesById.has(c.target)
      ? { kind: "exec" }
      : null;
  }
  const candidate = {
    sourceId: c.source,
    sourceHandle: c.sourceHandle,
    targetId: c.target,
    targetHandle: c.targetHandle,
  };
  if (dataPortsCompatible(nodesById, candidate)) return { kind: "data" };
  const source = nodesById.get(c.source);
  const target = nodesById.get(c.target);
  if (!source || !target) return null;
  const out = outputPortType(source);
  const want = inputPortType(target, c.targetHandle);
  if (out === undefined || typeof out === "string" || typeof want !== "string") return null;
  const fields = STRUCT_FIELDS[out.struct as StructName] as
    (typeof STRUCT_FIELDS)[StructName] | undefined;
  const field = (fields?.find((f) => f.type === want) ?? fields?.[0])?.name;
  if (field === undefined) return null;
  const id = `field-access-${now}-${(counter += 1)}`;
  const node: FieldAccessNode = {
    id,
    kind: "field-access",
    struct: out.struct,
    field,
    position: {
      x: (source.position.x + target.position.x) / 2,
      y: (source.position.y + target.position.y) / 2,
    },
  };
  return {
    kind: "field-read",
    node,
    into: { source: c.source, sourceHandle: c.sourceHandle, target: id, targetHandle: "in" },
    out: { source: id, sourceHandle: "out", target: c.target, targetHandle: c.targetHandle },
  };
}

/** A new edge id of the editor. */
export function newEdgeId(now: number = Date.now()): string {
  counter += 1;
  return `edge-${now}-${counter}`;
}

/** The first line, cut to 27 characters and "…" when longer than 28. */
export function shorten(text: string): string {
  const line = text.split("\n")[0] ?? "";
  return line.length > 28 ? `${line.slice(0, 27)}…` : line;
}

export const EDGE_LABEL_MIN_DISTANCE = 160;

/** The label drawn on a wire, or null when its two nodes sit too close for one. */
export function edgeLabel(
  kind: "exec" | "data",
  source: GraphNode,
  target: GraphNode,
  targetHandle: string,
  portHelp: (node: GraphNode, handle: string) => string | undefined,
): string | null {
  const dx = source.position.x - target.position.x;
  const dy = source.position.y - target.position.y;
  if (Math.hypot(dx, dy) < EDGE_LABEL_MIN_DISTANCE) return null;
  if (kind === "exec") return `${tr("then")}: ${shorten(nodeSummary(target))}`;
  return `${shorten(nodeSummary(source))} → ${shorten(portHelp(target, targetHandle) ?? targetHandle)}`;
}

/** JSON with every object's keys in sorted order: the canvas hands a node's fields back in
 *  another order than the service stored them, which is no change. */
function canonicalJson(value: unknown): string {
  return JSON.stringify(value, (_key, v: unknown) =>
    typeof v === "object" && v !== null && !Array.isArray(v)
      ? Object.fromEntries(Object.entries(v).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)))
      : v,
  );
}

/** Whether the editor holds changes: the models differ as JSON (keys in any order). */
export function isDirty(current: BotGraphModel, initial: BotGraphModel): boolean {
  return canonicalJson(current) !== canonicalJson(initial);
}

export const TRIGGER_KINDS: readonly TriggerKind[] = [...TRIGGERS_BY_KIND.keys()] as TriggerKind[];
