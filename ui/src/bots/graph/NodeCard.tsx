// One node on the canvas: a tile in its group's colour with the title, the group, the parameter
// line, a row per data input (port on the left) and the data output (port on the right); exec
// ports on top and at the bottom. Port tooltips say what the port means and what feeds it now.

import { memo, type MouseEvent } from "react";
import { Handle, Position, useReactFlow, type NodeProps } from "@xyflow/react";
import {
  IconBolt,
  IconChain,
  IconLadder,
  IconLevels,
  IconRSI,
  IconTradeAction,
  IconUser,
  tr,
} from "@halvern/ui";
import { BUILTINS_BY_NAME } from "../catalogue";
import { EXEC_IN, EXEC_OUT, type GraphNode } from "../graphModel";
import {
  type GroupKey,
  dataInputs,
  dataOutput,
  hasExecIn,
  hasExecOut,
  nodeGroup,
  nodeTitle,
  paramLine,
  portColour,
} from "./editorModel";
import { EXEC_IN_TOOLTIP, EXEC_OUT_TOOLTIP, inputTooltip, nodeSummary, portHelp } from "./help";
import { flowNodeToGraph } from "./flowNodes";

/** Each group's icon on its cards and in the inspector. */
export const GROUP_ICONS: Record<GroupKey, typeof IconBolt> = {
  logic: IconChain,
  lifecycle: IconBolt,
  book: IconLadder,
  structural: IconLevels,
  order: IconTradeAction,
  account: IconUser,
  indicator: IconRSI,
};

const handleStyle = (colour: string) => ({
  width: 10,
  height: 10,
  background: `var(${colour})`,
  border: "1px solid var(--bg)",
});

function NodeCardView({ id, type, data, selected }: NodeProps) {
  const flow = useReactFlow();
  const node = flowNodeToGraph({ id, type, position: { x: 0, y: 0 }, data });
  const group = nodeGroup(node);
  const unknown = node.kind === "builtin" && !BUILTINS_BY_NAME.has(node.builtin);
  const inputs = dataInputs(node);
  const output = dataOutput(node);
  const line = paramLine(node);
  const Icon = GROUP_ICONS[group.key];

  // Built on hover: the feeding node changes with every wire, and a card should not re-render
  // for edges elsewhere.
  const inputTitle = (handle: string) => (e: MouseEvent<HTMLElement>) => {
    const edge = flow
      .getEdges()
      .find((x) => x.target === id && x.targetHandle === handle && x.data?.kind !== "exec");
    const feederFlow = edge ? flow.getNode(edge.source) : undefined;
    const feeder = feederFlow ? flowNodeToGraph(feederFlow as never) : null;
    e.currentTarget.title = inputTooltip(portHelp(node, handle) ?? handle, feeder);
  };

  return (
    <div
      data-node-card={node.kind}
      style={{
        minWidth: 170,
        background: "var(--s2)",
        border: `1px solid ${selected ? "var(--acc)" : `var(${group.colour})`}`,
        borderRadius: 6,
        fontSize: 12,
        color: "var(--hi)",
      }}
    >
      {hasExecIn(node) && (
        <Handle
          type="target"
          id={EXEC_IN}
          position={Position.Top}
          style={handleStyle("--acc")}
          title={EXEC_IN_TOOLTIP}
        />
      )}
      <div
        style={{
          display: "flex",
          gap: 6,
          alignItems: "baseline",
          padding: "4px 8px",
          borderBottom: "1px solid var(--line)",
          borderLeft: `4px solid var(${group.colour})`,
          borderRadius: "6px 6px 0 0",
        }}
      >
        <span style={{ color: `var(${group.colour})`, alignSelf: "center" }}>
          <Icon size={14} />
        </span>
        <strong style={{ color: unknown ? "var(--bear)" : undefined }}>
          {unknown ? `${tr("unknown builtin")} ${nodeTitle(node)}` : nodeTitle(node)}
        </strong>
        <span style={{ color: "var(--low)", fontSize: 10 }}>{tr(group.label)}</span>
      </div>
      {line !== "" && (
        <div data-param-line style={{ padding: "2px 8px", color: "var(--mid)" }} className="num">
          {line}
        </div>
      )}
      {inputs.map((p) => (
        <div
          key={p.handle}
          style={{ position: "relative", padding: "2px 8px 2px 12px" }}
          onMouseEnter={inputTitle(p.handle)}
        >
          <Handle
            type="target"
            id={p.handle}
            position={Position.Left}
            style={handleStyle(portColour(p.type))}
          />
          {p.handle}
        </div>
      ))}
      {output && (
        <div
          title={nodeSummary(node)}
          style={{ position: "relative", padding: "2px 12px 2px 8px", textAlign: "right" }}
        >
          {node.kind === "builtin" ? tr("result") : output.handle}
          <Handle
            type="source"
            id={output.handle}
            position={Position.Right}
            style={handleStyle(portColour(output.type))}
          />
        </div>
      )}
      {hasExecOut(node) && (
        <Handle
          type="source"
          id={EXEC_OUT}
          position={Position.Bottom}
          style={handleStyle("--acc")}
          title={EXEC_OUT_TOOLTIP}
        />
      )}
    </div>
  );
}

export const NodeCard = memo(NodeCardView);

/** Every node kind draws through the one card. */
export const NODE_TYPES: Record<GraphNode["kind"], typeof NodeCard> = {
  trigger: NodeCard,
  builtin: NodeCard,
  const: NodeCard,
  if: NodeCard,
  let: NodeCard,
  binop: NodeCard,
  "field-access": NodeCard,
};
