// The chip that rides on the mouse while a coin waits to be dropped into a panel. It moves by its
// own pointer listener, writing its position straight to the element, so a mouse move never
// redraws the dock.

import { useEffect, useRef } from "react";

const DX = 14;
const DY = 16;

export function PlacementCursor({ symbol }: { symbol: string }) {
  const chip = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const move = (e: PointerEvent | MouseEvent) => {
      const el = chip.current;
      if (!el) return;
      el.style.transform = `translate(${e.clientX + DX}px, ${e.clientY + DY}px)`;
      el.style.visibility = "visible";
    };
    window.addEventListener("pointermove", move, { passive: true });
    return () => window.removeEventListener("pointermove", move);
  }, []);
  return (
    <div ref={chip} className="ht-placecursor" aria-hidden="true" style={{ visibility: "hidden" }}>
      + <b>{symbol}</b>
    </div>
  );
}
