// The price checks of the armed drawings, run on every change of the last price given to a chart's
// drawing layer. The first price after mounting or after a symbol switch only primes, so two
// symbols' prices are never compared; a rectangle or triangle remembers whether the price was
// inside it, so that arming one with the price inside fires on the next change.

import type { SoundEventId } from "../../../prefs/sounds";
import type { Drawing, DrawPoint } from "./drawingStore";

export interface Fired {
  drawing: Drawing;
  message: string;
  sound: SoundEventId;
}

/** The price of the line through `a` and `b` at `t`; null for a vertical line. */
export function lineValueAt(a: DrawPoint, b: DrawPoint, t: number): number | null {
  if (a.ts === b.ts) return null;
  return a.price + ((b.price - a.price) * (t - a.ts)) / (b.ts - a.ts);
}

/** The sign test in (time, price) space; a point on an edge counts as inside. */
export function pointInTriangle(t: number, p: number, tri: readonly DrawPoint[]): boolean {
  const [a, b, c] = tri;
  if (!a || !b || !c) return false;
  const side = (u: DrawPoint, v: DrawPoint) =>
    (t - v.ts) * (u.price - v.price) - (u.ts - v.ts) * (p - v.price);
  const d1 = side(a, b);
  const d2 = side(b, c);
  const d3 = side(c, a);
  const neg = d1 < 0 || d2 < 0 || d3 < 0;
  const pos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

const crossed = (prev: number, next: number, level: number) =>
  (prev < level && next >= level) || (prev > level && next <= level);

export const isArmed = (d: Drawing) => d.tool === "alert" || d.alertOn === true;

/** Whether a drawing shows (and is checked) on `interval`: with the current-interval-only switch
 *  on, only drawings tagged with that interval, or untagged. */
export function isDrawingVisible(d: Drawing, interval: string, currentTfOnly: boolean): boolean {
  return !currentTfOnly || d.timeframe === undefined || d.timeframe === interval;
}

export function filterVisibleDrawings(
  drawings: readonly Drawing[],
  interval: string,
  currentTfOnly: boolean,
): Drawing[] {
  return drawings.filter((d) => isDrawingVisible(d, interval, currentTfOnly));
}

export class AlertChecker {
  private symbol: string | null = null;
  private prev: number | null = null;
  private readonly inside = new Map<string, boolean>();

  /** The drawings that fire as the price of `symbol` becomes `price` at `nowSec`. */
  check(symbol: string, price: number, drawings: readonly Drawing[], nowSec: number): Fired[] {
    if (!Number.isFinite(price)) return [];
    if (symbol !== this.symbol) {
      this.symbol = symbol;
      this.prev = price;
      return [];
    }
    const prev = this.prev;
    this.prev = price;
    if (prev === null) return [];
    const out: Fired[] = [];
    for (const d of drawings) {
      if (!isArmed(d)) continue;
      const fired = this.fires(d, prev, price, nowSec);
      if (fired !== null) out.push({ drawing: d, ...fired });
    }
    return out;
  }

  private fires(
    d: Drawing,
    prev: number,
    price: number,
    now: number,
  ): { message: string; sound: SoundEventId } | null {
    const [a, b] = d.points;
    if (a === undefined) return null;
    switch (d.tool) {
      case "alert":
      case "horizontal":
        if (!crossed(prev, price, a.price)) return null;
        return {
          message: d.tool === "alert" ? "Alert fired" : "Level crossed",
          sound: "priceLevelCrossed",
        };
      case "line":
      case "ray": {
        if (b === undefined) return null;
        if (d.tool === "ray" && Math.min(a.ts, b.ts) > now) return null;
        const level = lineValueAt(a, b, now);
        if (level === null || !crossed(prev, price, level)) return null;
        const what = d.tool === "line" ? "Trendline" : "Ray";
        return {
          message: `${what} crossed ${price >= level ? "up" : "down"}`,
          sound: "trendlineCrossed",
        };
      }
      case "rect":
      case "triangle": {
        const inNow =
          d.tool === "rect"
            ? b !== undefined &&
              now >= Math.min(a.ts, b.ts) &&
              now <= Math.max(a.ts, b.ts) &&
              price >= Math.min(a.price, b.price) &&
              price <= Math.max(a.price, b.price)
            : pointInTriangle(now, price, d.points);
        const was = this.inside.get(d.id) ?? false;
        this.inside.set(d.id, inNow);
        if (inNow === was) return null;
        const shape = d.tool === "rect" ? "rectangle" : "triangle";
        return {
          message: `${inNow ? "Entered" : "Exited"} ${shape}`,
          sound: "drawingLevelCrossed",
        };
      }
      default:
        return null;
    }
  }
}
