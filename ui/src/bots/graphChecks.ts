// The checks that keep a graph's printed text equal to what its nodes show: names are names,
// string arguments stay inside their quotes, constants come from their lists. Generation fails on
// the first of them and validation lists them all, so the editor explains a refusal before a save.

import { tr } from "@halvern/ui";
import {
  BUILTINS_BY_NAME,
  ENUM_CONSTANTS,
  STRING_ARG_BUILTINS,
  TRIGGERS_BY_KIND,
} from "./catalogue";
import { BIN_OPS, type GraphNode, type ParamDecl, type StateDecl } from "./graphModel";
import {
  BOT_NAME_MESSAGE,
  BOT_NAME_PATTERN,
  isIdentifier,
  isStringLiteralSafe,
} from "./scriptText";

export const EXEC_LOOP_MESSAGE =
  "Loop in the execution chain (exec) — the execution graph must have no cycles.";
export const DATA_LOOP_MESSAGE = "Loop in the data graph — a value cannot depend on itself.";
export const MISSING_NODE_MESSAGE = "An edge points to a missing node {id}.";

const ENUMS: ReadonlySet<string> = new Set(ENUM_CONSTANTS);
const OPS: ReadonlySet<string> = new Set(BIN_OPS);
const STATE_TYPES: ReadonlySet<string> = new Set(["float", "int", "bool"]);

export function checkStrategyName(name: string): string | null {
  return BOT_NAME_PATTERN.test(name) ? null : tr(BOT_NAME_MESSAGE);
}

export function checkParamDecl(p: ParamDecl): string | null {
  return isIdentifier(p.name)
    ? null
    : tr('"{name}" is not a name (a letter or _, then letters, digits or _)', { name: p.name });
}

export function checkStateDecl(s: StateDecl): string | null {
  if (!isIdentifier(s.name)) {
    return tr('"{name}" is not a name (a letter or _, then letters, digits or _)', {
      name: s.name,
    });
  }
  if (!STATE_TYPES.has(s.type)) {
    return tr("State variable {name}: the type is float, int or bool", { name: s.name });
  }
  return null;
}

function notAName(id: string, name: string): string {
  return tr('Node {id}: "{name}" is not a name (a letter or _, then letters, digits or _)', {
    id,
    name,
  });
}

function notAConstant(id: string, value: string): string {
  return tr('Node {id}: "{value}" is not one of the constants', { id, value });
}

function checkBuiltin(node: GraphNode & { kind: "builtin" }): string | null {
  const entry = BUILTINS_BY_NAME.get(node.builtin);
  if (!entry) return null;
  if (STRING_ARG_BUILTINS.has(entry.name) && !isStringLiteralSafe(node.stringArg ?? "")) {
    return tr("Node {id}: the text of {b} cannot contain quotes or line breaks", {
      id: node.id,
      b: entry.name,
    });
  }
  for (const arg of entry.args) {
    const raw = node.literalArgs[arg.name];
    if (raw === undefined) continue;
    const text = String(raw).trim();
    if (text === "") continue;
    if (arg.type === "enum" && !ENUMS.has(text)) return notAConstant(node.id, text);
    if (arg.type === "int" && !/^-?\d+$/.test(text)) {
      return tr('Node {id}: port "{port}" takes a whole number', { id: node.id, port: arg.name });
    }
  }
  return null;
}

/** The first thing in a node that would print as anything other than what the node shows. */
export function checkNode(node: GraphNode): string | null {
  switch (node.kind) {
    case "trigger":
      return TRIGGERS_BY_KIND.has(node.trigger)
        ? null
        : tr('Unknown block "{b}"', { b: node.trigger });
    case "builtin":
      return checkBuiltin(node);
    case "const":
      if (node.type === "enum" && !ENUMS.has(node.value)) return notAConstant(node.id, node.value);
      if (node.type === "bool" && node.value !== "true" && node.value !== "false") {
        return tr("Node {id}: a bool constant is true or false", { id: node.id });
      }
      return null;
    case "let":
      return isIdentifier(node.varName) ? null : notAName(node.id, node.varName);
    case "field-access":
      return isIdentifier(node.field) ? null : notAName(node.id, node.field);
    case "binop":
      return OPS.has(node.op)
        ? null
        : tr('Node {id}: unknown operator "{op}"', { id: node.id, op: node.op });
    case "if":
      return null;
  }
}
