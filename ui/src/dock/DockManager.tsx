// The React edge of one window's dock: it owns a DockController, feeds it the pointer and the
// keyboard, hands the stack views their context, and draws the overlays of the gestures (the
// ghost label, the placement banner, the link thread, the alignment hint) and the empty
// workspace.

import { registerKeyLayer } from "../trading/keyGate";
import {
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type Ref,
} from "react";
import { Button, tr } from "@halvern/ui";
import { HoldHintLayer } from "../shared/holdHint";
import { terminalShown } from "../services/terminalShown";
import { DockCtxContext, type DockCtx, type DockHostRender } from "./dockCtx";
import { FlatWorkspace } from "./FlatWorkspace";
import {
  DockController,
  type DragInfo,
  type LinkPoint,
  type PanelLinkHandlers,
  type PointerPoint,
} from "./manager";
import { getPanelMeta } from "../terminal/layout/panelRegistry";
import { BASE_PANEL_IDS, isEmptyTree, type DockNode, type PanelId } from "../terminal/layout/tree";

export interface DockManagerHandle {
  activate: (panelId: PanelId) => void;
  beginPlacing: (panelId: PanelId) => void;
  beginPlacingTree: (label: string, build: () => DockNode) => void;
  placingMove: (x: number, y: number) => void;
  placingCommit: (x: number, y: number) => void;
  cancelPlacing: () => void;
  linkHover: (x: number, y: number) => void;
  linkHoverClear: () => void;
  linkMark: (x: number, y: number) => void;
  linkMarksClear: () => void;
  panelAt: (x: number, y: number) => PanelId | null;
}

export interface DockManagerProps extends DockHostRender {
  storageKey: string;
  /** Called with the tree after creation and after every change; it must not be changed. */
  onTreeChange?: (tree: DockNode) => void;
  /** A new object replaces the whole tree. */
  applyTreeRequest?: { tree: DockNode; nonce: number } | null;
  /** A new object brings a panel forward, or starts placing it. */
  activateRequest?: { panelId: PanelId; nonce: number } | null;
  onPanelDraggedOut?: (panelId: PanelId, at: { screenX: number; screenY: number }) => void;
  /** Whether another of the program's windows lies on top at a desktop point (a release there
   *  hands the panel over even inside this window's rectangle). */
  otherWindowOnTop?: (at: { screenX: number; screenY: number }) => Promise<boolean>;
  panelLink?: PanelLinkHandlers;
  ref?: Ref<DockManagerHandle>;
}

const pointOf = (e: PointerEvent): PointerPoint => ({
  clientX: e.clientX,
  clientY: e.clientY,
  screenX: e.screenX,
  screenY: e.screenY,
});

const linkPointOf = (e: PointerEvent): LinkPoint => ({ ...pointOf(e), shiftKey: e.shiftKey });

/** Follows one pointer gesture on the window until it is released or cancelled. */
function followPointer(
  onMove: (e: PointerEvent) => void,
  onUp: (e: PointerEvent) => void,
  onCancel: () => void,
): void {
  const stop = () => {
    window.removeEventListener("pointermove", onMove);
    window.removeEventListener("pointerup", up);
    window.removeEventListener("pointercancel", cancel);
  };
  const up = (e: PointerEvent) => {
    stop();
    onUp(e);
  };
  const cancel = () => {
    stop();
    onCancel();
  };
  window.addEventListener("pointermove", onMove);
  window.addEventListener("pointerup", up);
  window.addEventListener("pointercancel", cancel);
}

// Ctrl+Z belongs to the field while one is being typed in.
function typingIn(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  if (!(el instanceof HTMLInputElement)) return false;
  return !["button", "submit", "reset", "checkbox", "radio", "range", "color", "file"].includes(
    el.type,
  );
}

function Ghost({ drag }: { drag: DragInfo }) {
  const title = getPanelMeta(drag.panelId).title;
  return (
    <div
      className="ht-dock__ghost"
      data-state={drag.detachReady ? "detach" : undefined}
      style={{ left: drag.pointerX + 14, top: drag.pointerY + 10 }}
    >
      {title}
      {drag.detachReady && ` ${tr("→ new window")}`}
    </div>
  );
}

function Thread({ x0, y0, x, y }: { x0: number; y0: number; x: number; y: number }) {
  const dist = Math.hypot(x - x0, y - y0);
  const sag = Math.min(40, 0.15 * dist);
  const cx = (x0 + x) / 2;
  const cy = (y0 + y) / 2 + sag;
  return (
    <svg className="ht-dock__thread" aria-hidden="true">
      <path
        className="ht-dock__thread-line"
        d={`M ${x0} ${y0} Q ${cx} ${cy} ${x} ${y}`}
        fill="none"
        stroke="var(--acc)"
        strokeWidth={1.5}
        strokeDasharray="5 4"
        strokeLinecap="round"
        opacity={0.85}
      />
      <circle cx={x0} cy={y0} r={3.5} fill="var(--acc)" />
      <circle cx={x} cy={y} r={5} fill="none" stroke="var(--acc)" strokeWidth={1.5} />
    </svg>
  );
}

function EmptyWorkspace({ onPick }: { onPick: (kind: PanelId) => void }) {
  return (
    <div className="ht-dock__empty">
      <div className="ht-dock__plus" aria-hidden="true">
        +
      </div>
      <div className="ht-dock__empty-text">{tr("Empty workspace — add a panel")}</div>
      <div className="ht-dock__kinds">
        {BASE_PANEL_IDS.map((kind) => (
          <Button key={kind} size="sm" variant="secondary" onClick={() => onPick(kind)}>
            {getPanelMeta(kind).title}
          </Button>
        ))}
      </div>
    </div>
  );
}

export function DockManager(props: DockManagerProps) {
  const { storageKey, applyTreeRequest, activateRequest, ref } = props;
  const [controller] = useState(() => new DockController(storageKey));
  const state = useSyncExternalStore(controller.subscribe, controller.getState);

  // The host's latest callbacks, read by gestures that outlive a render.
  useLayoutEffect(() => {
    controller.setHooks({
      onTreeChange: props.onTreeChange,
      onPanelDraggedOut: props.onPanelDraggedOut,
      otherWindowOnTop: props.otherWindowOnTop,
      panelLink: props.panelLink,
    });
  });

  useEffect(() => {
    controller.start();
    return () => controller.dispose();
  }, [controller]);

  const handledTree = useRef<object | null>(null);
  useEffect(() => {
    if (!applyTreeRequest || applyTreeRequest === handledTree.current) return;
    handledTree.current = applyTreeRequest;
    controller.applyTree(applyTreeRequest.tree);
  }, [applyTreeRequest, controller]);

  const handledActivate = useRef<object | null>(null);
  useEffect(() => {
    if (!activateRequest || activateRequest === handledActivate.current) return;
    handledActivate.current = activateRequest;
    controller.activate(activateRequest.panelId);
  }, [activateRequest, controller]);

  useImperativeHandle(
    ref,
    () => ({
      activate: (id) => controller.activate(id),
      beginPlacing: (id) => controller.beginPlacing(id),
      beginPlacingTree: (label, build) => controller.beginPlacingTree(label, build),
      placingMove: (x, y) => controller.placingMove(x, y),
      placingCommit: (x, y) => controller.placingCommit(x, y),
      cancelPlacing: () => controller.cancelPlacing(),
      linkHover: (x, y) => controller.linkHover(x, y),
      linkHoverClear: () => controller.linkHoverClear(),
      linkMark: (x, y) => controller.linkMark(x, y),
      linkMarksClear: () => controller.linkMarksClear(),
      panelAt: (x, y) => controller.panelAt(x, y),
    }),
    [controller],
  );

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!terminalShown()) return;
      if (e.key === "Escape") {
        controller.escape();
        return;
      }
      if (!e.ctrlKey || e.key.toLowerCase() !== "z") return;
      if (typingIn(document.activeElement)) return;
      if (controller.undo()) e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    // While a panel is being placed, its Escape ends the placing and no trading key acts.
    const offLayer = registerKeyLayer("placing", () => controller.getState().placing !== null);
    return () => {
      window.removeEventListener("keydown", onKey);
      offLayer();
    };
  }, [controller]);

  const { panelLink } = props;
  const linkFns = useMemo(
    () =>
      panelLink
        ? {
            startLinkDrag: (press: PointerPoint, stackId: string, panelId: PanelId) => {
              controller.pressLink(press, stackId, panelId);
              followPointer(
                (e) => controller.moveLink(linkPointOf(e)),
                (e) => controller.releaseLink(linkPointOf(e)),
                () => controller.cancelLink(),
              );
            },
            isPanelLinked: panelLink.isLinked,
            onUnlinkPanel: panelLink.onUnlink,
          }
        : {},
    [panelLink, controller],
  );

  const ctx: DockCtx = {
    renderPanel: props.renderPanel,
    renderTools: props.renderTools,
    renderVenue: props.renderVenue,
    openSettings: props.openSettings,
    symbolFor: props.symbolFor,
    onOpenSymbolSearch: props.onOpenSymbolSearch,
    dirtyPanels: props.dirtyPanels,
    panelCount: props.panelCount,
    onReturnToMain: props.onReturnToMain,
    drag: state.drag,
    zoneLit: (drag) => controller.zoneLit(drag),
    flashId: state.flashId,
    focusedStack: state.focusedStack,
    onFocusStack: (id) => controller.focusStack(id),
    maximized: state.maximized,
    onToggleMaximize: (id) => controller.toggleMaximize(id),
    resizing: state.resizing,
    onSetActive: (stackId, panelId) => controller.setActive(stackId, panelId),
    onClose: (panelId) => controller.close(panelId),
    onDragStart: (panelId, sourceStackId, press) => {
      controller.pressPanel(panelId, sourceStackId, press);
      followPointer(
        (e) => controller.movePanel(pointOf(e)),
        (e) => controller.releasePanel(pointOf(e)),
        () => controller.cancelPanel(),
      );
    },
    onResizeStart: (_dir, ctrlKey, at) =>
      controller.resizeStart(ctrlKey, {
        splitId: at.splitId,
        index: at.index,
        position: at.perpFrac,
      }),
    onResize: (splitId, index, deltaPx, axisPx, ctrlKey) =>
      controller.resize(splitId, index, deltaPx, axisPx, ctrlKey),
    onResizeEnd: () => controller.resizeEnd(),
    onEqualize: (splitId) => controller.equalize(splitId),
    registerStackRef: controller.registerStack,
    ...linkFns,
    linkHoverStack: state.linkHoverStack,
    linkMarkedStacks: state.linkMarkedStacks,
  };

  const placing = state.placing;
  return (
    <DockCtxContext.Provider value={ctx}>
      <div className="ht-dock">
        {isEmptyTree(state.tree) ? (
          <EmptyWorkspace onPick={(kind) => controller.beginPlacing(kind)} />
        ) : (
          <FlatWorkspace tree={state.tree} />
        )}
        {placing && (
          <div
            className="ht-dock__placing"
            onPointerMove={(e) => controller.placingMove(e.clientX, e.clientY)}
            onClick={(e) => controller.placingCommit(e.clientX, e.clientY)}
          >
            <div className="ht-dock__banner">
              {tr("Placing")} <b>{getPanelMeta(placing.label).title}</b>{" "}
              {tr("— hover a zone, release to drop · Esc to cancel")}
            </div>
          </div>
        )}
        {state.alignHint && (
          <div className="ht-dock__hint">
            {tr("Hold")} <b>Ctrl</b> {tr("while dragging to resize every matching panel at once")}
          </div>
        )}
      </div>
      <HoldHintLayer />
      {state.thread && <Thread {...state.thread} />}
      {state.drag && <Ghost drag={state.drag} />}
    </DockCtxContext.Provider>
  );
}
