// The chart's drawings, published for the ladder: the chart's drawing store hands over its whole
// symbol map on every change, and the ladder asks on every frame which prices they mark now.

/** The fields of a chart drawing the ladder reads; the chart's own record carries more. */
export interface FeedDrawing {
  id: string;
  tool: string;
  /** Times in seconds. */
  points: readonly { ts: number; price: number }[];
  color?: string;
}

export interface DrawingMark {
  id: string;
  price: number;
  tool: string;
  color?: string;
}

let drawings: Readonly<Record<string, readonly FeedDrawing[]>> = {};
const listeners = new Set<() => void>();

export function publishDrawings(map: Readonly<Record<string, readonly FeedDrawing[]>>): void {
  drawings = map;
  for (const l of [...listeners]) l();
}

export function getDrawings(symbol: string): readonly FeedDrawing[] {
  return Object.prototype.hasOwnProperty.call(drawings, symbol) ? (drawings[symbol] ?? []) : [];
}

export function subscribeDrawings(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function pricesOf(d: FeedDrawing, nowSec: number): number[] {
  const p0 = d.points[0];
  if (p0 === undefined) return [];
  const p1 = d.points[1];
  switch (d.tool) {
    case "horizontal":
    case "alert":
      return [p0.price];
    case "line":
    case "ray": {
      if (p1 === undefined || p1.ts === p0.ts) return [];
      if (d.tool === "ray" && nowSec < Math.min(p0.ts, p1.ts)) return [];
      return [p0.price + ((p1.price - p0.price) * (nowSec - p0.ts)) / (p1.ts - p0.ts)];
    }
    case "rect": {
      if (p1 === undefined) return [];
      if (nowSec < Math.min(p0.ts, p1.ts) || nowSec > Math.max(p0.ts, p1.ts)) return [];
      return [Math.max(p0.price, p1.price), Math.min(p0.price, p1.price)];
    }
    default:
      return [];
  }
}

/** The prices the drawings mark at `nowSec`: a line or ray where it stands now, a rectangle's
 *  edges while now lies inside its span. */
export function drawingPricesAt(drawings: readonly FeedDrawing[], nowSec: number): DrawingMark[] {
  const marks: DrawingMark[] = [];
  for (const d of drawings) {
    for (const price of pricesOf(d, nowSec)) {
      if (Number.isFinite(price) && price > 0) {
        marks.push({ id: d.id, price, tool: d.tool, color: d.color });
      }
    }
  }
  return marks;
}
