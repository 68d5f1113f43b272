// Closing an open popup menu: a press outside its button and its menu, or Escape.

import { useEffect, type RefObject } from "react";

export function useDismiss(
  open: boolean,
  inside: readonly RefObject<HTMLElement | null>[],
  close: () => void,
): void {
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node;
      if (inside.some((r) => r.current?.contains(t))) return;
      close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") close();
    };
    // Capture: a press inside a panel that stops its own events still closes the menu.
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey);
    };
    // The refs are stable and `close` only sets state: the listeners follow `open` alone.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
}
