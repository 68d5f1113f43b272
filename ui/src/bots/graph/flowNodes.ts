// The canvas widget's records and the graph's: a widget node carries the graph node's own fields
// as its data and its kind as its type.

import { flowToModel, type FlowNode, type GraphNode } from "../graphModel";

export function flowNodeToGraph(n: FlowNode): GraphNode {
  return flowToModel([n], [], { strategyName: "", params: [], state: [] }).nodes[0] as GraphNode;
}

export function graphNodeToFlow(node: GraphNode): FlowNode {
  const { id, kind, position, ...rest } = node;
  return { id, type: kind, position: { ...position }, data: { ...rest } };
}
