// The graph editor: library, canvas and inspector, the top bar (name, status, test run, report,
// validate, save, compile) and the generated-code drawer. Every render rebuilds the model from
// the canvas, validates and generates it, and reports the text and the graph upward, so the
// window always holds the last edit for its save.

import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type DragEvent,
} from "react";
import {
  Background,
  BackgroundVariant,
  Controls,
  MiniMap,
  ReactFlow,
  ReactFlowProvider,
  useEdgesState,
  useNodesState,
  useReactFlow,
  type Connection as FlowConnection,
  type Edge,
  type Node,
} from "@xyflow/react";
import "@xyflow/react/dist/style.css";
import { Badge, Button, Input, prefersReducedMotion, tr, type BadgeTone } from "@halvern/ui";
import { botsApi } from "../botsApi";
import type { BotInstance, BotScript } from "../botsTypes";
import { generateHalvernScriptFromGraph } from "../graphCodegen";
import {
  flowToModel,
  modelToFlow,
  type BotGraphModel,
  type FlowEdge,
  type FlowNode,
  type GraphNode,
} from "../graphModel";
import { validateGraph } from "../graphValidate";
import { RunPanel } from "../RunPanel";
import { VerifierReport } from "../VerifierReport";
import {
  edgeLabel,
  isDirty,
  newEdgeId,
  planConnection,
  specToNode,
  type NodeSpec,
} from "./editorModel";
import { flowNodeToGraph, graphNodeToFlow } from "./flowNodes";
import { portHelp } from "./help";
import { Inspector } from "./Inspector";
import { Library, NODE_DRAG_TYPE, QuickAdd } from "./Library";
import { NODE_TYPES } from "./NodeCard";

export interface GraphEditorProps {
  initial: BotGraphModel;
  script: BotScript;
  compiling: boolean;
  onSave: (source: string, graph: BotGraphModel) => Promise<unknown>;
  onCompile: (source: string, graph: BotGraphModel) => Promise<unknown>;
  onNameChange: (name: string) => void;
  onDirtyChange: (dirty: boolean) => void;
  onModelChange: (source: string, graph: BotGraphModel) => void;
}

export const TEST_RUN_POLL_MS = 4000;

const STATUS_BADGE: Record<BotScript["status"], [string, BadgeTone]> = {
  DRAFT: ["Draft", "warn"],
  COMPILED: ["Compiled", "neutral"],
  VERIFYING: ["Verifying", "warn"],
  CERTIFIED: ["Certified", "bull"],
  REJECTED: ["Failed", "bear"],
};

function StatusBadge({ script, compiling }: { script: BotScript; compiling: boolean }) {
  const [text, tone] = compiling ? ["Compiling", "warn" as BadgeTone] : STATUS_BADGE[script.status];
  return (
    <span data-status-badge>
      <Badge tone={tone}>{tr(text)}</Badge>
    </span>
  );
}

// The canvas widget's own parts (controls, mini map, wire labels, dots) in the theme's colours;
// its stylesheet would paint them light whatever the theme.
const CANVAS_THEME = {
  background: "var(--bg)",
  "--xy-background-color": "var(--bg)",
  "--xy-background-pattern-dots-color": "var(--line)",
  "--xy-controls-button-background-color": "var(--s2)",
  "--xy-controls-button-background-color-hover": "var(--s3)",
  "--xy-controls-button-color": "var(--hi)",
  "--xy-controls-button-color-hover": "var(--hi)",
  "--xy-controls-button-border-color": "var(--line)",
  "--xy-edge-label-background-color": "var(--s2)",
  "--xy-edge-label-color": "var(--mid)",
  "--xy-minimap-background-color": "var(--s1)",
  "--xy-minimap-mask-background-color": "var(--w-scrim)",
  "--xy-minimap-node-background-color": "var(--s3)",
  "--xy-connectionline-stroke": "var(--acc)",
  "--xy-attribution-background-color": "transparent",
} as CSSProperties;

const EXEC_STYLE = { stroke: "var(--acc)", strokeWidth: 2.5 };
const DATA_STYLE = { stroke: "var(--mid)", strokeWidth: 1.4 };

function isTyping(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.closest("input, textarea, select") !== null;
}

function Editor(props: GraphEditorProps) {
  const { initial, script, compiling } = props;
  const flow = useReactFlow();
  const start = useMemo(() => modelToFlow(initial), [initial]);
  const [nodes, setNodes, onNodesChange] = useNodesState<Node>(start.nodes as Node[]);
  const [edges, setEdges, onEdgesChange] = useEdgesState<Edge>(
    start.edges.map((e) => ({
      ...e,
      ...(e.data?.kind === "exec" ? { animated: true, style: EXEC_STYLE } : { style: DATA_STYLE }),
    })) as Edge[],
  );
  const [name, setName] = useState(initial.strategyName);
  const [drawer, setDrawer] = useState(false);
  const [reportView, setReportView] = useState(false);
  const [popover, setPopover] = useState(false);
  const [testInstance, setTestInstance] = useState<BotInstance | null>(null);
  const [quickAdd, setQuickAdd] = useState<{ x: number; y: number } | null>(null);
  const wrapper = useRef<HTMLDivElement>(null);
  const pointer = useRef<{ x: number; y: number; inside: boolean }>({ x: 0, y: 0, inside: false });

  // The current model, its findings and its text, on every render.
  const model = useMemo(
    () =>
      flowToModel(nodes as FlowNode[], edges as FlowEdge[], {
        strategyName: name,
        params: initial.params,
        state: initial.state,
      }),
    [nodes, edges, name, initial.params, initial.state],
  );
  const findings = useMemo(() => validateGraph(model), [model]);
  const generated = useMemo(() => {
    try {
      return { source: generateHalvernScriptFromGraph(model), error: null };
    } catch (e) {
      return { source: null, error: e instanceof Error ? e.message : String(e) };
    }
  }, [model]);
  const dirty = isDirty(model, initial);

  const { onDirtyChange, onNameChange, onModelChange } = props;
  useEffect(() => onDirtyChange(dirty), [dirty, onDirtyChange]);
  useEffect(() => onNameChange(name), [name, onNameChange]);
  useEffect(() => {
    if (generated.source !== null) onModelChange(generated.source, model);
  }, [generated.source, model, onModelChange]);

  const nodesById = useMemo(() => {
    const map = new Map<string, GraphNode>();
    for (const n of nodes) map.set(n.id, flowNodeToGraph(n as FlowNode));
    return map;
  }, [nodes]);

  const selectOnly = useCallback(
    (id: string) => setNodes((list) => list.map((n) => ({ ...n, selected: n.id === id }))),
    [setNodes],
  );

  const addNode = useCallback(
    (spec: NodeSpec, position: { x: number; y: number }) => {
      const node = specToNode(spec, position);
      setNodes((list) => [
        ...list.map((n) => ({ ...n, selected: false })),
        { ...(graphNodeToFlow(node) as Node), selected: true },
      ]);
    },
    [setNodes],
  );

  const canvasCentre = () => {
    const box = wrapper.current?.getBoundingClientRect();
    if (!box) return { x: 0, y: 0 };
    return flow.screenToFlowPosition({ x: box.left + box.width / 2, y: box.top + box.height / 2 });
  };

  const toConnection = (c: FlowConnection | Edge) => ({
    source: c.source,
    sourceHandle: c.sourceHandle ?? "",
    target: c.target,
    targetHandle: c.targetHandle ?? "",
  });

  const onConnect = (c: FlowConnection) => {
    const plan = planConnection(nodesById, toConnection(c));
    if (!plan) return;
    if (plan.kind === "exec" || plan.kind === "data") {
      const exec = plan.kind === "exec";
      setEdges((list) => [
        ...list,
        {
          id: newEdgeId(),
          ...toConnection(c),
          data: { kind: plan.kind },
          ...(exec ? { animated: true, style: EXEC_STYLE } : { style: DATA_STYLE }),
        },
      ]);
      return;
    }
    setNodes((list) => [...list, graphNodeToFlow(plan.node) as Node]);
    setEdges((list) => [
      ...list,
      { id: newEdgeId(), ...plan.into, data: { kind: "data" }, style: DATA_STYLE },
      { id: newEdgeId(), ...plan.out, data: { kind: "data" }, style: DATA_STYLE },
    ]);
  };

  // Ctrl+J (Cmd+J) toggles the drawer anywhere in the window; Tab over the canvas opens quick
  // add unless the focus is in a field, where Tab moves the focus as usual.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "j") {
        e.preventDefault();
        setDrawer((d) => !d);
      } else if (e.key === "Tab" && pointer.current.inside && !isTyping(document.activeElement)) {
        e.preventDefault();
        setQuickAdd({ x: pointer.current.x, y: pointer.current.y });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // A held test instance is refreshed every 4 s; failures leave the last record.
  const testId = testInstance?.id ?? null;
  useEffect(() => {
    if (testId === null) return;
    const timer = setInterval(() => {
      botsApi.listInstances().then(
        (list) => {
          const found = list.find((i) => i.id === testId);
          if (found) setTestInstance(found);
        },
        () => undefined,
      );
    }, TEST_RUN_POLL_MS);
    return () => clearInterval(timer);
  }, [testId]);

  const running = testInstance?.state === "RUNNING";
  const reduced = prefersReducedMotion();
  const shownEdges = useMemo(
    () =>
      edges.map((e) => {
        const source = nodesById.get(e.source);
        const target = nodesById.get(e.target);
        const kind = (e.data?.kind as "exec" | "data" | undefined) ?? "data";
        const label =
          source && target ? edgeLabel(kind, source, target, e.targetHandle ?? "", portHelp) : null;
        const exec = kind === "exec";
        return {
          ...e,
          label: label ?? undefined,
          animated: exec && !reduced,
          style: exec ? EXEC_STYLE : DATA_STYLE,
        };
      }),
    [edges, nodesById, reduced],
  );

  const selected = nodes.filter((n) => n.selected);
  const selectedNode = selected.length === 1 ? (nodesById.get(selected[0]!.id) ?? null) : null;

  const centreOn = (id: string) => {
    const node = nodesById.get(id);
    if (!node) return;
    selectOnly(id);
    void flow.setCenter(node.position.x + 100, node.position.y + 40, {
      zoom: flow.getZoom(),
      duration: prefersReducedMotion() ? 0 : 250,
    });
  };

  const onDrop = (e: DragEvent) => {
    const raw = e.dataTransfer.getData(NODE_DRAG_TYPE);
    if (!raw) return;
    e.preventDefault();
    try {
      addNode(
        JSON.parse(raw) as NodeSpec,
        flow.screenToFlowPosition({ x: e.clientX, y: e.clientY }),
      );
    } catch {
      // Something else was dropped: nothing is added.
    }
  };

  const drawerHead = findings[0]?.message ?? generated.error ?? tr("No issues");

  if (reportView) {
    return (
      <div
        style={{
          display: "grid",
          gridTemplateRows: "auto minmax(0, 1fr)",
          width: "100%",
          height: "100%",
        }}
      >
        <div style={{ display: "flex", gap: 8, alignItems: "center", padding: 8 }}>
          <Button size="sm" variant="ghost" onClick={() => setReportView(false)}>
            {tr("← graph")}
          </Button>
          <strong>{name}</strong>
          <StatusBadge script={script} compiling={compiling} />
        </div>
        <div style={{ overflow: "auto" }}>
          <VerifierReport script={script} />
        </div>
      </div>
    );
  }

  return (
    <div
      data-graph-editor
      style={{
        display: "grid",
        gridTemplateRows: "auto minmax(0, 1fr) auto",
        width: "100%",
        height: "100%",
      }}
    >
      <div
        style={{ display: "flex", gap: 8, alignItems: "center", padding: 8, position: "relative" }}
      >
        <Input
          data-strategy-name
          style={{ width: 240 }}
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
        <StatusBadge script={script} compiling={compiling} />
        <Button size="sm" onClick={() => setPopover((p) => !p)}>
          {tr("Test run")}
        </Button>
        {testInstance && (
          <Badge
            tone={
              testInstance.state === "RUNNING"
                ? "bull"
                : testInstance.state === "STOPPED"
                  ? "neutral"
                  : "bear"
            }
          >
            {testInstance.state}
          </Badge>
        )}
        {running && testInstance && (
          <Button
            size="sm"
            onClick={() =>
              void botsApi.stopInstance(testInstance.id).then(setTestInstance, () => undefined)
            }
          >
            {tr("Stop test run")}
          </Button>
        )}
        {(script.status === "CERTIFIED" || script.status === "REJECTED") && (
          <Button size="sm" onClick={() => setReportView(true)}>
            {tr("Report")}
          </Button>
        )}
        <span style={{ flex: 1 }} />
        <Button size="sm" onClick={() => setDrawer(true)}>
          {tr("Validate")} {findings.length}
        </Button>
        <Button
          size="sm"
          disabled={generated.source === null}
          onClick={() => {
            if (generated.source !== null)
              void props.onSave(generated.source, model).catch(() => undefined);
          }}
        >
          {tr("Save")}
        </Button>
        <Button
          size="sm"
          variant="primary"
          loading={compiling}
          disabled={generated.source === null || findings.length > 0 || compiling}
          onClick={() => {
            if (generated.source !== null)
              void props.onCompile(generated.source, model).catch(() => undefined);
          }}
        >
          {tr("Compile")}
        </Button>
        {popover && (
          <div
            data-test-run
            style={{
              position: "absolute",
              top: "100%",
              left: 260,
              width: 360,
              zIndex: 10,
              padding: 12,
              background: "var(--surface-float)",
              border: "1px solid var(--line)",
              borderRadius: 6,
              boxShadow: "var(--shadow-dropdown)",
            }}
          >
            {script.status === "CERTIFIED" ? (
              <RunPanel
                script={script}
                onStarted={(instance) => {
                  setTestInstance(instance);
                  setPopover(false);
                }}
              />
            ) : (
              tr("Compile the strategy first — only a certified bot can run.")
            )}
          </div>
        )}
      </div>
      <div
        style={{ display: "grid", gridTemplateColumns: "220px minmax(0, 1fr) 280px", minHeight: 0 }}
      >
        <Library onAdd={(spec) => addNode(spec, canvasCentre())} />
        <div
          ref={wrapper}
          style={{ minHeight: 0, position: "relative" }}
          onPointerMove={(e) => {
            pointer.current = { x: e.clientX, y: e.clientY, inside: true };
          }}
          onPointerLeave={() => {
            pointer.current = { ...pointer.current, inside: false };
          }}
          onDoubleClick={(e) => {
            if ((e.target as HTMLElement).classList.contains("react-flow__pane"))
              setQuickAdd({ x: e.clientX, y: e.clientY });
          }}
          onDragOver={(e) => {
            if (e.dataTransfer.types.includes(NODE_DRAG_TYPE)) e.preventDefault();
          }}
          onDrop={onDrop}
        >
          <ReactFlow
            nodes={nodes}
            edges={shownEdges}
            nodeTypes={NODE_TYPES}
            onNodesChange={onNodesChange}
            onEdgesChange={onEdgesChange}
            onConnect={onConnect}
            isValidConnection={(c) => planConnection(nodesById, toConnection(c)) !== null}
            onPaneClick={() => setQuickAdd(null)}
            snapToGrid
            snapGrid={[10, 10]}
            zoomOnDoubleClick={false}
            onlyRenderVisibleElements
            fitView
            style={CANVAS_THEME}
          >
            <Background variant={BackgroundVariant.Dots} gap={20} />
            <Controls showInteractive={false} />
            <MiniMap pannable zoomable style={{ width: 140, height: 90 }} />
          </ReactFlow>
        </div>
        <Inspector
          node={selectedNode}
          nodeCount={nodes.length}
          findingCount={findings.length}
          onChange={(next) =>
            setNodes((list) =>
              list.map((n) =>
                n.id === next.id
                  ? { ...n, ...(graphNodeToFlow(next) as Node), selected: n.selected }
                  : n,
              ),
            )
          }
        />
      </div>
      <section
        data-drawer={drawer ? "open" : "closed"}
        style={{ borderTop: "1px solid var(--line)" }}
      >
        <button
          type="button"
          onClick={() => setDrawer((d) => !d)}
          style={{ display: "flex", gap: 8, width: "100%", padding: "4px 8px", textAlign: "left" }}
        >
          <strong>{tr("Generated code")}</strong>
          <span>{findings.length}</span>
          <span
            style={{ flex: 1, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}
          >
            {drawerHead}
          </span>
          <span style={{ color: "var(--low)" }}>Ctrl J</span>
        </button>
        {drawer && (
          <div
            style={{ display: "grid", gridTemplateColumns: "minmax(0, 1fr) 320px", height: 240 }}
          >
            {generated.source !== null ? (
              <pre
                data-generated
                className="num"
                style={{ margin: 0, padding: 8, overflow: "auto" }}
              >
                {generated.source}
              </pre>
            ) : (
              <pre data-generated style={{ margin: 0, padding: 8, color: "var(--bear)" }}>
                {generated.error}
              </pre>
            )}
            <ul style={{ margin: 0, padding: 8, overflow: "auto", listStyle: "none" }}>
              {findings.map((finding, i) => (
                <li key={i}>
                  <button
                    type="button"
                    data-finding={finding.nodeId ?? ""}
                    disabled={finding.nodeId === undefined}
                    onClick={() => finding.nodeId !== undefined && centreOn(finding.nodeId)}
                    style={{ textAlign: "left" }}
                  >
                    {finding.message}
                  </button>
                </li>
              ))}
            </ul>
          </div>
        )}
      </section>
      {quickAdd && (
        <QuickAdd
          at={quickAdd}
          onClose={() => setQuickAdd(null)}
          onPick={(item) => {
            addNode(item.spec, flow.screenToFlowPosition(quickAdd));
            setQuickAdd(null);
          }}
        />
      )}
    </div>
  );
}

export function GraphEditor(props: GraphEditorProps) {
  return (
    <ReactFlowProvider>
      <Editor {...props} />
    </ReactFlowProvider>
  );
}
