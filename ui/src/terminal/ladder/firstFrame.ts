// A window's first live ladder frame goes before its charts. At start-up a ladder and a chart
// mount together, and the chart's library (a chunk of its own) and first render took a cold
// page's main thread for about 100 ms right when the ladder's book arrived, so the trader's order
// surface showed last. A chart that mounts while a shown ladder waits for its first live frame
// waits for that frame too, at most CHART_WAIT_MS; once a ladder has painted live, charts mount
// at once.

/** The longest a chart waits for a ladder's first live frame (a ladder without data). */
export const CHART_WAIT_MS = 1000;

let painted = false;
let waitingLadders = 0;
const listeners = new Set<() => void>();

function changed(): void {
  for (const listener of [...listeners]) listener();
}

/** A shown ladder waits for its first live frame from now on; returns its end (its unmount). */
export function ladderAwaitsFirstFrame(): () => void {
  if (painted) return () => {};
  waitingLadders += 1;
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    waitingLadders -= 1;
    changed();
  };
}

/** A ladder has painted live: every chart may mount. */
export function ladderPaintedLive(): void {
  if (painted) return;
  painted = true;
  changed();
}

/** True once a ladder of the window has painted live: a chart mounts at once. */
export function ladderHasPaintedLive(): boolean {
  return painted;
}

/** Calls `ready` once a chart may mount: after the ladders mounted beside it have registered (the
 *  next task), when none waits, one has painted live, or CHART_WAIT_MS have passed. Returns the
 *  cancel. */
export function whenChartMayMount(ready: () => void): () => void {
  const check = () => {
    if (painted || waitingLadders === 0) done();
  };
  const first = setTimeout(check, 0);
  const bound = setTimeout(() => done(), CHART_WAIT_MS);
  const cancel = () => {
    clearTimeout(first);
    clearTimeout(bound);
    listeners.delete(check);
  };
  const done = () => {
    cancel();
    ready();
  };
  listeners.add(check);
  return cancel;
}
