// One laid-out stack: its box in the workspace, the panel frame with the host's contents, the
// drop-zone highlight of a drag and the outline of a link target.

import { useCallback, useContext, useSyncExternalStore, type CSSProperties } from "react";
import { tr } from "@halvern/ui";
import { DockCtxContext } from "./dockCtx";
import { PanelStack, type PanelLinkButton, type StackTab } from "./PanelStack";
import {
  getPanelMeta,
  getTitleTemplates,
  subscribeTitleTemplates,
} from "../terminal/layout/panelRegistry";
import {
  parseInstancePanelId,
  type DropZone,
  type PanelId,
  type StackNode,
} from "../terminal/layout/tree";

/** An instance chart keeps its content across a new symbol; every other panel is keyed by id. */
export function chartContentKey(panelId: PanelId): string | undefined {
  const inst = parseInstancePanelId(panelId);
  return inst?.kind === "chart" ? `chart:${inst.seq}` : undefined;
}

const ZONE_AREA: Record<DropZone, CSSProperties> = {
  left: { left: 0, top: 0, width: "50%", height: "100%" },
  right: { left: "50%", top: 0, width: "50%", height: "100%" },
  top: { left: 0, top: 0, width: "100%", height: "50%" },
  bottom: { left: 0, top: "50%", width: "100%", height: "50%" },
  center: { left: 0, top: 0, width: "100%", height: "100%" },
};

function zoneLabel(zone: DropZone): string {
  switch (zone) {
    case "left":
      return tr("split left · 50%");
    case "right":
      return tr("split right · 50%");
    case "top":
      return tr("split top · 50%");
    case "bottom":
      return tr("split bottom · 50%");
    case "center":
      return tr("add to tab stack");
  }
}

const LINKABLE_INSTANCES = new Set(["ladder", "chart", "onchain"]);

export interface StackViewProps {
  stack: StackNode;
  box: CSSProperties;
  /** Another stack is maximised: this one stays mounted but hidden. */
  hidden: boolean;
}

export function StackView({ stack, box, hidden }: StackViewProps) {
  const ctx = useContext(DockCtxContext);
  if (!ctx) throw new Error("StackView outside a dock manager");
  // Instance titles follow the title templates.
  useSyncExternalStore(subscribeTitleTemplates, getTitleTemplates);
  const { registerStackRef } = ctx;
  const ref = useCallback(
    (el: HTMLDivElement | null) => registerStackRef(stack.id, el),
    [registerStackRef, stack.id],
  );

  const single = stack.panels.length === 1 ? (stack.panels[0] as PanelId) : null;
  const meta = single !== null ? getPanelMeta(single) : null;
  const inst = single !== null ? parseInstancePanelId(single) : null;
  const active = stack.panels.includes(stack.active) ? stack.active : (stack.panels[0] ?? "");

  const tabs: StackTab[] = stack.panels.map((id) => ({
    id,
    contentKey: chartContentKey(id),
    title: getPanelMeta(id).title,
    content: ctx.renderPanel(id),
    dirty: ctx.dirtyPanels?.has(id) ?? false,
    count: ctx.panelCount?.(id) ?? undefined,
  }));

  const symbol = single !== null ? (ctx.symbolFor?.(single) ?? null) : null;
  const symbolChip =
    meta?.symbolBound && symbol ? { symbol, onSearch: ctx.onOpenSymbolSearch } : null;

  let link: PanelLinkButton | null = null;
  const linkTarget =
    single !== null && (meta?.symbolBound || (inst && LINKABLE_INSTANCES.has(inst.kind)));
  if (linkTarget && single !== null && symbol && ctx.isPanelLinked) {
    const { startLinkDrag, onUnlinkPanel } = ctx;
    const linked = ctx.isPanelLinked(single);
    if (startLinkDrag || linked) {
      link = {
        symbol,
        linked,
        onPress: startLinkDrag
          ? (e) =>
              startLinkDrag(
                { clientX: e.clientX, clientY: e.clientY, screenX: e.screenX, screenY: e.screenY },
                stack.id,
                single,
              )
          : undefined,
        onUnlink: () => onUnlinkPanel?.(single),
      };
    }
  }

  const drag = ctx.drag;
  const zone =
    drag && drag.overNodeId === stack.id && drag.zone && ctx.zoneLit(drag) ? drag.zone : null;
  const linkLit = ctx.linkHoverStack === stack.id || ctx.linkMarkedStacks.has(stack.id);

  return (
    <div
      ref={ref}
      className="ht-dock__box"
      data-stack-id={stack.id}
      style={{ ...box, visibility: hidden ? "hidden" : undefined }}
      onPointerDownCapture={() => ctx.onFocusStack(stack.id)}
    >
      <PanelStack
        tabs={tabs}
        activeId={active}
        focused={ctx.focusedStack === stack.id}
        flash={ctx.flashId !== null && stack.panels.includes(ctx.flashId)}
        hideTitle={meta?.hideHeaderTitle ?? false}
        symbolChip={symbolChip}
        link={link}
        tools={ctx.renderTools?.(active)}
        venue={single !== null ? ctx.renderVenue?.(single) : undefined}
        onSettings={ctx.openSettings?.(active) ?? undefined}
        onReturnToMain={ctx.onReturnToMain}
        onSelect={(id) => ctx.onSetActive(stack.id, id)}
        onClose={ctx.onClose}
        onDragPress={(id, e) =>
          ctx.onDragStart(id, stack.id, {
            clientX: e.clientX,
            clientY: e.clientY,
            screenX: e.screenX,
            screenY: e.screenY,
          })
        }
        onToggleMaximize={() => ctx.onToggleMaximize(stack.id)}
      />
      {zone && (
        <div className="ht-dock__zone" style={ZONE_AREA[zone]}>
          <span>{zoneLabel(zone)}</span>
        </div>
      )}
      {linkLit && <div className="ht-dock__link" />}
    </div>
  );
}
