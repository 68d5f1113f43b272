// The floating panel of the study settings: in the document body with fixed position under its
// anchor row (above it when it would pass the window's bottom), closed by a press outside or
// Escape. Lists the kit's dropdowns open in the body count as inside.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";

export function placePopover(
  anchor: { top: number; bottom: number; left: number },
  size: { width: number; height: number },
  win: { width: number; height: number },
): { top: number; left: number } {
  let top = anchor.bottom + 4;
  if (top + size.height > win.height - 8) top = Math.max(8, anchor.top - 4 - size.height);
  const left = Math.min(Math.max(anchor.left, 8), win.width - size.width - 8);
  return { top, left: Math.max(8, left) };
}

export function StudyPopover(props: {
  anchor: HTMLElement | null;
  width: number;
  onClose: () => void;
  /** Presses inside the anchor do not close (the anchor's own button toggles). */
  keepAnchor?: boolean;
  className?: string;
  children: ReactNode;
}) {
  const { anchor, width, onClose, keepAnchor } = props;
  const box = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ top: number; left: number } | null>(null);
  const close = useRef(onClose);
  useLayoutEffect(() => {
    close.current = onClose;
  });

  useLayoutEffect(() => {
    const el = box.current;
    if (!el || !anchor) return;
    const a = anchor.getBoundingClientRect();
    setPos(
      placePopover(
        { top: a.top, bottom: a.bottom, left: a.left },
        { width, height: el.offsetHeight },
        { width: window.innerWidth, height: window.innerHeight },
      ),
    );
  }, [anchor, width]);

  useEffect(() => {
    const down = (e: PointerEvent) => {
      const t = e.target as Node | null;
      if (t === null) return;
      if (box.current?.contains(t)) return;
      if (keepAnchor && anchor?.contains(t)) return;
      if (t instanceof Element && t.closest(".ht-dd__pop")) return;
      close.current();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") close.current();
    };
    document.addEventListener("pointerdown", down, true);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("pointerdown", down, true);
      document.removeEventListener("keydown", key);
    };
  }, [anchor, keepAnchor]);

  return createPortal(
    <div
      ref={box}
      className={`ht-study-pop ${props.className ?? ""}`}
      style={{
        position: "fixed",
        width,
        top: pos?.top ?? -9999,
        left: pos?.left ?? -9999,
        pointerEvents: "auto",
      }}
    >
      {props.children}
    </div>,
    document.body,
  );
}
