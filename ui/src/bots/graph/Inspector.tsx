// The right column: the selected node's settings by kind, its help and its ports; with nothing
// selected, the graph's size and the number of findings.

import { Dropdown, Input, tr } from "@halvern/ui";
import { BUILTINS_BY_NAME, ENUM_CONSTANTS, STRING_ARG_BUILTINS, STRUCT_FIELDS } from "../catalogue";
import { BIN_OPS, type BinOp, type ConstType, type GraphNode } from "../graphModel";
import {
  dataInputs,
  dataOutput,
  nodeGroup,
  nodeTitle,
  TRIGGER_KINDS,
  typeKey,
} from "./editorModel";
import { helpBlock } from "./help";
import { GROUP_ICONS } from "./NodeCard";

export interface InspectorProps {
  node: GraphNode | null;
  nodeCount: number;
  findingCount: number;
  onChange: (node: GraphNode) => void;
}

const CONST_TYPES: readonly ConstType[] = ["float", "int", "bool", "enum"];

const field = (label: string, control: React.ReactNode) => (
  <label style={{ display: "grid", gap: 2 }}>
    <span style={{ color: "var(--mid)" }}>{label}</span>
    {control}
  </label>
);

/** An operand field: emptied it unsets the literal, anything else is stored read as a number. */
export function operandValue(text: string): number | undefined {
  return text.trim() === "" ? undefined : Number(text);
}

function Controls({ node, onChange }: { node: GraphNode; onChange: (n: GraphNode) => void }) {
  switch (node.kind) {
    case "trigger":
      return (
        <Dropdown
          label={tr("Trigger")}
          value={node.trigger}
          options={TRIGGER_KINDS.map((t) => ({ value: t, label: t }))}
          onChange={(trigger) => onChange({ ...node, trigger })}
        />
      );
    case "builtin": {
      const args = BUILTINS_BY_NAME.get(node.builtin)?.args ?? [];
      const text = STRING_ARG_BUILTINS.has(node.builtin);
      if (!text && args.length === 0) return <span>{tr("No parameters.")}</span>;
      return (
        <>
          {text &&
            field(
              tr("Symbol / text"),
              <Input
                value={node.stringArg ?? ""}
                onChange={(e) => onChange({ ...node, stringArg: e.target.value })}
              />,
            )}
          {args.map((a) => {
            const label = `${a.name} (${typeKey(a.type)})`;
            const stored = node.literalArgs[a.name];
            if (a.type === "enum") {
              return (
                <Dropdown
                  key={a.name}
                  label={label}
                  value={String(stored ?? ENUM_CONSTANTS[0])}
                  options={ENUM_CONSTANTS.map((c) => ({ value: c, label: c }))}
                  onChange={(v) =>
                    onChange({ ...node, literalArgs: { ...node.literalArgs, [a.name]: v } })
                  }
                />
              );
            }
            return (
              <span key={a.name}>
                {field(
                  label,
                  <Input
                    mono
                    placeholder="0"
                    data-arg={a.name}
                    value={stored === undefined ? "" : String(stored)}
                    onChange={(e) =>
                      onChange({
                        ...node,
                        literalArgs: { ...node.literalArgs, [a.name]: e.target.value },
                      })
                    }
                  />,
                )}
              </span>
            );
          })}
        </>
      );
    }
    case "const":
      return (
        <>
          <Dropdown
            label={tr("Type")}
            value={node.type}
            options={CONST_TYPES.map((t) => ({ value: t, label: t }))}
            onChange={(type) => onChange({ ...node, type })}
          />
          {field(
            tr("Value"),
            <Input
              mono
              data-const-value
              value={node.value}
              onChange={(e) => onChange({ ...node, value: e.target.value })}
            />,
          )}
        </>
      );
    case "if":
      return (
        <span style={{ color: "var(--mid)" }}>
          {tr("Wire a boolean into “cond”. If it is false the run stops here.")}
        </span>
      );
    case "let":
      return field(
        tr("Name"),
        <Input
          mono
          value={node.varName}
          onChange={(e) => onChange({ ...node, varName: e.target.value })}
        />,
      );
    case "binop": {
      const operand = (side: "literalLhs" | "literalRhs", label: string) =>
        field(
          label,
          <Input
            mono
            data-operand={side}
            value={node[side] === undefined ? "" : String(node[side])}
            onChange={(e) => {
              const next = { ...node };
              const v = operandValue(e.target.value);
              if (v === undefined) delete next[side];
              else next[side] = v;
              onChange(next);
            }}
          />,
        );
      return (
        <>
          <Dropdown<BinOp>
            label={tr("Operator")}
            value={node.op}
            options={BIN_OPS.map((o) => ({ value: o, label: o }))}
            onChange={(op) => onChange({ ...node, op })}
          />
          {operand("literalLhs", tr("lhs (if not wired)"))}
          {operand("literalRhs", tr("rhs (if not wired)"))}
        </>
      );
    }
    case "field-access": {
      const structs = Object.keys(STRUCT_FIELDS) as (keyof typeof STRUCT_FIELDS)[];
      const fields = STRUCT_FIELDS[node.struct as keyof typeof STRUCT_FIELDS] ?? [];
      return (
        <>
          <Dropdown
            label={tr("Structure")}
            value={node.struct}
            options={structs.map((s) => ({ value: s, label: s }))}
            onChange={(struct) =>
              onChange({
                ...node,
                struct,
                field: STRUCT_FIELDS[struct as keyof typeof STRUCT_FIELDS][0]?.name ?? "",
              })
            }
          />
          <Dropdown
            label={tr("Field")}
            value={node.field}
            options={fields.map((f) => ({ value: f.name, label: `.${f.name}` }))}
            onChange={(f) => onChange({ ...node, field: f })}
          />
        </>
      );
    }
  }
}

export function Inspector({ node, nodeCount, findingCount, onChange }: InspectorProps) {
  if (!node) {
    return (
      <aside
        data-inspector
        style={{ padding: 12, color: "var(--mid)", display: "grid", gap: 6, alignContent: "start" }}
      >
        <span>{tr("Select a node to edit it")}</span>
        <span>
          {tr("{n} nodes", { n: nodeCount })} ·{" "}
          {findingCount === 0 ? tr("no issues") : tr("{n} issues", { n: findingCount })}
        </span>
      </aside>
    );
  }
  const group = nodeGroup(node);
  const inputs = dataInputs(node);
  const output = dataOutput(node);
  const Icon = GROUP_ICONS[group.key];
  return (
    <aside
      data-inspector
      style={{ padding: 12, display: "grid", gap: 8, alignContent: "start", overflow: "auto" }}
    >
      <div style={{ display: "flex", gap: 6, alignItems: "center" }}>
        <span
          style={{
            display: "grid",
            placeItems: "center",
            width: 22,
            height: 22,
            borderRadius: 4,
            color: "var(--bg)",
            background: `var(${group.colour})`,
          }}
        >
          <Icon size={14} />
        </span>
        <strong>{nodeTitle(node)}</strong>
        <span style={{ color: "var(--low)" }}>{tr(group.label)}</span>
      </div>
      <Controls node={node} onChange={onChange} />
      <div style={{ whiteSpace: "pre-wrap", color: "var(--mid)", fontSize: 12 }}>
        {helpBlock(
          node,
          inputs.map((p) => p.handle),
          output !== null,
        )}
      </div>
      <div style={{ display: "grid", gap: 2, fontSize: 12 }} className="num">
        {inputs.map((p) => (
          <span key={p.handle}>
            ← {p.handle} {typeKey(p.type)}
          </span>
        ))}
        {output && (
          <span>
            → {output.handle} {typeKey(output.type)}
          </span>
        )}
      </div>
    </aside>
  );
}
