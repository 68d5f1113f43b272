// The interval the page asks the window's base chart to show, through the page event
// "ht:setChartInterval". An ask waits here until a base chart takes it: a link focuses its coin
// and brings the chart forward in the same moment, so the chart meant to show the interval often
// mounts only after the ask. A mounted base chart takes asks as they come.

import { CHART_INTERVAL_EVENT, isChartInterval } from "../../shared/timeframes";

let pending: string | null = null;
const takers = new Set<(interval: string) => void>();

function receive(e: Event): void {
  const asked: unknown = (e as CustomEvent<unknown>).detail;
  if (typeof asked !== "string" || !isChartInterval(asked)) return;
  if (takers.size === 0) {
    pending = asked;
    return;
  }
  for (const take of [...takers]) take(asked);
}

// Heard from the moment the page loads the chart's module, before any chart exists.
if (typeof window !== "undefined") window.addEventListener(CHART_INTERVAL_EVENT, receive);

/** The ask still waiting, if any, without taking it (safe during render). */
export function pendingInterval(): string | null {
  return pending;
}

/** Takes the waiting ask and every later one until the returned function is called. */
export function takeIntervalRequests(take: (interval: string) => void): () => void {
  const waiting = pending;
  pending = null;
  if (waiting !== null) take(waiting);
  takers.add(take);
  return () => {
    takers.delete(take);
  };
}
