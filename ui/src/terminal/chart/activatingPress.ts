// A press on a chart that is not the active panel only makes it the active one: the dock marks
// the panel active on the press itself, and nothing in the chart sees that press or the rest of
// its gesture (release, click, context menu), so the press neither places an order, drags a line
// nor draws. Whether the chart was inactive is read as the press enters the window, before the
// dock's own handler makes it active (the page redraws the chart as active before the press
// reaches it).

import { useEffect, useLayoutEffect, useRef } from "react";
import { PRESS_EVENTS } from "../../shared/pressGate";

/** What follows a press's pointerdown. */
const REST = PRESS_EVENTS.filter((type) => type !== "pointerdown");

/** Keeps every press that lands on `chart` while `inactive()` answers true away from the chart,
 *  with the rest of its gesture; answers the release. */
export function swallowActivatingPresses(chart: HTMLElement, inactive: () => boolean): () => void {
  let pressed = false;
  const stop = (e: Event) => {
    e.stopPropagation();
    e.preventDefault();
  };
  const rest = (e: Event) => {
    if (e.target instanceof Node && chart.contains(e.target)) stop(e);
    if (e.type === "click" || e.type === "auxclick") endRest();
  };
  const endRest = () => {
    for (const type of REST) window.removeEventListener(type, rest, true);
  };
  const enter = (e: PointerEvent) => {
    endRest();
    pressed = e.target instanceof Node && chart.contains(e.target) && inactive();
  };
  const land = (e: PointerEvent) => {
    if (!pressed) return;
    pressed = false;
    stop(e);
    for (const type of REST) window.addEventListener(type, rest, true);
  };
  window.addEventListener("pointerdown", enter, true);
  chart.addEventListener("pointerdown", land, true);
  return () => {
    endRest();
    window.removeEventListener("pointerdown", enter, true);
    chart.removeEventListener("pointerdown", land, true);
  };
}

/** Swallows the presses that land on `chart` while `inactive` (see swallowActivatingPresses). */
export function useActivatingPress(chart: HTMLElement | null, inactive: boolean): void {
  const now = useRef(inactive);
  useLayoutEffect(() => {
    now.current = inactive;
  });
  useEffect(() => {
    if (chart === null) return;
    return swallowActivatingPresses(chart, () => now.current);
  }, [chart]);
}
