// The divider between docked areas, also used by the chart grid and the settings panes. A press
// reports its start, every move the movement along the divider's axis since the previous move,
// and the release its end. The listeners live on the window, not on the element: a press may
// reshape the tree so that this very divider is replaced mid-drag, and the drag must go on.

import { useState, type CSSProperties, type PointerEvent as ReactPointerEvent } from "react";
import { tr } from "@halvern/ui";
import { useHoldHint } from "./holdHint";

export type SplitterDir = "v" | "h";

export interface SplitterProps {
  /** "v": a vertical line that resizes widths; "h": a horizontal line that resizes heights. */
  dir: SplitterDir;
  /** Drawn active although not pressed here (a drag redirected to this divider). */
  active?: boolean;
  onStart?: (dir: SplitterDir, ctrlKey: boolean, pageX: number, pageY: number) => void;
  onMove: (deltaPx: number, ctrlKey: boolean) => void;
  onEnd?: () => void;
  onDoubleClick?: () => void;
  style?: CSSProperties;
}

export function Splitter({
  dir,
  active = false,
  onStart,
  onMove,
  onEnd,
  onDoubleClick,
  style,
}: SplitterProps) {
  const [pressed, setPressed] = useState(false);
  const hint = useHoldHint(
    tr(
      "Edges snap to line up with nearby panels automatically. Hold Ctrl while dragging to resize every parallel panel at once.",
    ),
  );

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    hint?.onPointerDown(e);
    // No text selection across panels.
    e.preventDefault();
    try {
      e.currentTarget.setPointerCapture?.(e.pointerId);
    } catch {
      // A pointer that is already gone cannot be captured; the window listeners still follow it.
    }
    setPressed(true);
    onStart?.(dir, e.ctrlKey, e.pageX, e.pageY);
    let last = dir === "v" ? e.pageX : e.pageY;
    const move = (ev: PointerEvent) => {
      const at = dir === "v" ? ev.pageX : ev.pageY;
      const delta = at - last;
      if (delta === 0) return;
      last = at;
      onMove(delta, ev.ctrlKey);
    };
    const end = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
      setPressed(false);
      onEnd?.();
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
  };

  return (
    <div
      className="ht-splitter"
      data-dir={dir}
      data-active={pressed || active ? "true" : undefined}
      role="separator"
      aria-orientation={dir === "v" ? "vertical" : "horizontal"}
      tabIndex={0}
      style={style}
      onPointerDown={onPointerDown}
      onPointerUp={hint?.onPointerUp}
      onPointerLeave={hint?.onPointerLeave}
      onPointerMove={hint?.onPointerMove}
      onDoubleClick={onDoubleClick}
    />
  );
}
