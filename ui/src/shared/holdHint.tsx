// Press and hold a control for two seconds and a themed hint explains it, including any modifier
// it takes. One layer per window shows at most one hint.

import { useEffect, useRef, useSyncExternalStore, type PointerEvent } from "react";

export interface HoldHint {
  text: string;
  x: number;
  y: number;
}

const SHOW_FOR_MS = 4000;

let hint: HoldHint | null = null;
let hideTimer: ReturnType<typeof setTimeout> | null = null;
const listeners = new Set<() => void>();

function setHint(next: HoldHint | null): void {
  if (hideTimer !== null) clearTimeout(hideTimer);
  hideTimer = next ? setTimeout(() => setHint(null), SHOW_FOR_MS) : null;
  hint = next;
  for (const l of [...listeners]) l();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export interface HoldHintHandlers {
  onPointerDown: (e: PointerEvent) => void;
  onPointerUp: () => void;
  onPointerLeave: () => void;
  onPointerMove: (e: PointerEvent) => void;
}

export function useHoldHint(
  text: string | null | undefined,
  opts?: { delayMs?: number },
): HoldHintHandlers | undefined {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const delay = opts?.delayMs ?? 2000;
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  if (text === null || text === undefined || text === "") return undefined;
  const cancel = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    if (hint) setHint(null);
  };
  return {
    onPointerDown: (e) => {
      if (timer.current !== null) clearTimeout(timer.current);
      const { pageX: x, pageY: y } = e;
      timer.current = setTimeout(() => {
        timer.current = null;
        setHint({ text, x, y });
      }, delay);
    },
    onPointerUp: cancel,
    onPointerLeave: cancel,
    onPointerMove: (e) => {
      if (e.buttons !== 0) cancel();
    },
  };
}

/** Where a hint goes for a press: beside the pointer, kept inside the window. */
export function placeHint(
  x: number,
  y: number,
  width: number,
  height: number,
): { left: number; top: number } {
  return {
    left: Math.min(Math.max(x + 12, 8), width - 260),
    top: Math.min(Math.max(y + 14, 8), height - 44),
  };
}

export function HoldHintLayer() {
  const current = useSyncExternalStore(subscribe, () => hint);
  if (!current) return null;
  const { left, top } = placeHint(current.x, current.y, window.innerWidth, window.innerHeight);
  return (
    <div
      role="tooltip"
      style={{
        position: "fixed",
        left,
        top,
        zIndex: 2147483647,
        pointerEvents: "none",
        maxWidth: 250,
        background: "var(--s1)",
        border: "1px solid var(--acc)",
        borderRadius: "var(--r-ctrl, 3px)",
        padding: "5px 10px",
        fontSize: "var(--fs-xs)",
        lineHeight: 1.4,
        color: "var(--hi)",
        boxShadow: "0 6px 20px rgba(0,0,0,0.4)",
      }}
    >
      {current.text}
    </div>
  );
}
