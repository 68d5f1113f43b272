// The price pane's study legend shows only while the pointer is near it, so it never covers the
// candles the trader is reading: the zone reaches 40 px past the legend's right and bottom edges,
// and at least 280 px across, so an empty or narrow legend is still easy to reach.

import { useEffect, useState, type RefObject } from "react";

/** Whether a point of the plot box (CSS px from its top left) lies in the legend's zone. */
export function inLegendZone(
  x: number,
  y: number,
  legendRight: number,
  legendBottom: number,
): boolean {
  return x >= 0 && y >= 0 && x <= Math.max(legendRight + 40, 280) && y <= legendBottom + 40;
}

/** Whether the pointer is in the legend's zone of the plot box; moves are followed on the chart
 *  root, since the overlays above the plot take the pointer before the plot does. */
export function useLegendZone(
  root: HTMLElement | null,
  box: RefObject<HTMLElement | null>,
  legend: RefObject<HTMLElement | null>,
): boolean {
  const [inside, setInside] = useState(false);
  useEffect(() => {
    if (root === null) return;
    const move = (e: PointerEvent) => {
      const b = box.current?.getBoundingClientRect();
      const l = legend.current?.getBoundingClientRect();
      if (b === undefined || l === undefined) return;
      const x = e.clientX - b.left;
      const y = e.clientY - b.top;
      const inBox = x <= b.width && y <= b.height;
      setInside(inBox && inLegendZone(x, y, l.right - b.left, l.bottom - b.top));
    };
    const leave = () => setInside(false);
    root.addEventListener("pointermove", move);
    root.addEventListener("pointerleave", leave);
    return () => {
      root.removeEventListener("pointermove", move);
      root.removeEventListener("pointerleave", leave);
    };
  }, [root, box, legend]);
  return inside;
}
