// What the dock manager gives the stack views and the flat layout: the host's inputs passed
// through, the current gesture states, and the actions that change the tree.

import { createContext, type ReactNode } from "react";
import type { SplitterDir } from "../shared/Splitter";
import type { Boundary, DragInfo, PointerPoint } from "./manager";
import type { PanelId } from "../terminal/layout/tree";

export interface DockHostRender {
  renderPanel: (id: PanelId) => ReactNode;
  renderTools?: (id: PanelId) => ReactNode;
  renderVenue?: (id: PanelId) => ReactNode;
  /** A handler shows the panel's settings gear. */
  openSettings?: (id: PanelId) => (() => void) | null | undefined;
  symbolFor?: (id: PanelId) => string | null | undefined;
  onOpenSymbolSearch?: () => void;
  dirtyPanels?: ReadonlySet<PanelId>;
  panelCount?: (id: PanelId) => number | null | undefined;
  onReturnToMain?: (id: PanelId) => void;
}

export interface DockCtx extends DockHostRender {
  drag: DragInfo | null;
  /** Whether a drag's zone has rested long enough to light. */
  zoneLit: (drag: DragInfo) => boolean;
  flashId: PanelId | null;
  focusedStack: string | null;
  onFocusStack: (stackId: string) => void;
  maximized: string | null;
  onToggleMaximize: (stackId: string) => void;
  resizing: Boundary | null;
  onSetActive: (stackId: string, panelId: PanelId) => void;
  onClose: (panelId: PanelId) => void;
  onDragStart: (panelId: PanelId, sourceStackId: string, press: PointerPoint) => void;
  onResizeStart: (
    orientation: SplitterDir,
    ctrlKey: boolean,
    at: { splitId: string; index: number; perpFrac: number },
  ) => void;
  onResize: (
    splitId: string,
    index: number,
    deltaPx: number,
    axisPx: number,
    ctrlKey: boolean,
  ) => void;
  onResizeEnd: () => void;
  onEqualize: (splitId: string) => void;
  registerStackRef: (stackId: string, element: HTMLElement | null) => void;
  /** Absent without the host's link handlers. */
  startLinkDrag?: (press: PointerPoint, stackId: string, panelId: PanelId) => void;
  isPanelLinked?: (panelId: PanelId) => boolean;
  onUnlinkPanel?: (panelId: PanelId) => void;
  linkHoverStack: string | null;
  linkMarkedStacks: ReadonlySet<string>;
}

export const DockCtxContext = createContext<DockCtx | null>(null);
