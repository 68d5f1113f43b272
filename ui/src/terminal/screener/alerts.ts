// The trader's armed price alerts, read from the chart's stored drawings: the "alert" tool, or
// any drawing armed from its menu, at its first point's price. The chart gives no change signal
// for them, so readers read again when they need the current list.

export const DRAWINGS_KEY = "ht.chart.drawings";

export interface AlertLevel {
  symbol: string;
  price: number;
  /** The drawing's id. */
  id: string;
  /** The drawing's tool. */
  kind: string;
  /** The drawing's label, else its text. */
  label: string;
}

export interface NearestAlert {
  price: number;
  /** Signed percent from the live price: positive when the alert is above it. */
  distPct: number;
  id: string;
}

function readDrawings(): Record<string, unknown> {
  let text: string | null;
  try {
    text = localStorage.getItem(DRAWINGS_KEY);
  } catch {
    return {};
  }
  if (text === null) return {};
  try {
    const parsed: unknown = JSON.parse(text);
    return typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)
      ? (parsed as Record<string, unknown>)
      : {};
  } catch {
    return {};
  }
}

export function allAlerts(): AlertLevel[] {
  const alerts: AlertLevel[] = [];
  for (const [symbol, list] of Object.entries(readDrawings())) {
    if (!Array.isArray(list)) continue;
    for (const d of list as unknown[]) {
      if (typeof d !== "object" || d === null) continue;
      const drawing = d as Record<string, unknown>;
      if (drawing.tool !== "alert" && drawing.alertOn !== true) continue;
      const points = drawing.points;
      const first: unknown = Array.isArray(points) ? points[0] : undefined;
      const price = (first as { price?: unknown } | undefined)?.price;
      if (typeof price !== "number" || !(price > 0) || !Number.isFinite(price)) continue;
      const label =
        typeof drawing.label === "string" && drawing.label !== "" ? drawing.label : drawing.text;
      alerts.push({
        symbol,
        price,
        id: typeof drawing.id === "string" ? drawing.id : "",
        kind: typeof drawing.tool === "string" ? drawing.tool : "",
        label: typeof label === "string" ? label : "",
      });
    }
  }
  return alerts;
}

export function alertsFor(
  symbol: string,
  alerts: readonly AlertLevel[] = allAlerts(),
): AlertLevel[] {
  return alerts.filter((a) => a.symbol === symbol);
}

/** The symbol's alert nearest the live price, the first on a tie; none without a price above 0. */
export function nearestAlert(
  symbol: string,
  price: number,
  alerts: readonly AlertLevel[] = allAlerts(),
): NearestAlert | null {
  if (!(price > 0)) return null;
  let best: NearestAlert | null = null;
  for (const a of alerts) {
    if (a.symbol !== symbol) continue;
    const distPct = ((a.price - price) / price) * 100;
    if (best === null || Math.abs(distPct) < Math.abs(best.distPct)) {
      best = { price: a.price, distPct, id: a.id };
    }
  }
  return best;
}
