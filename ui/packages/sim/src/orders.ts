// How an entry and its bracket are expressed for Binance USD-M futures. The terminal and the
// service both build their orders from these rules, and the core quantises with the same
// algorithm, so a quantity or a price comes out alike whichever side handles the position.

export type OrderSide = "BUY" | "SELL";
export type OrderParams = Record<string, string>;

export interface Leg {
  price: number;
  qty: number;
}

/** A step that is not a finite number above zero passes values through unchanged. */
const usableStep = (step: number): boolean => Number.isFinite(step) && step > 0;

/** Digits after the point of `step` written with ten decimals and its trailing zeros removed. */
function stepDecimals(step: number): number {
  const text = step.toFixed(10).replace(/0+$/, "");
  const point = text.indexOf(".");
  return point < 0 ? 0 : text.length - point - 1;
}

/** Nearest whole number with halves away from zero, as the core rounds. */
const nearest = (x: number): number => Math.sign(x) * Math.round(Math.abs(x));

/** `value` taken down (towards minus infinity) to a multiple of `step`. */
export function roundDownToStep(value: number, step: number): number {
  if (!usableStep(step)) return value;
  const ratio = value / step;
  // The tolerance keeps 0.3 / 0.1 = 2.9999999999999996 from flooring to 2.
  const eps = Math.min(1e-6, Math.max(1e-9, Math.abs(ratio) * 1e-9));
  const scale = 10 ** stepDecimals(step);
  // The last rounding removes noise such as 0.30000000000000004.
  return nearest(Math.floor(ratio + eps) * step * scale) / scale;
}

/** `value` taken to the nearest multiple of `step`; an exact tie goes down. */
export function roundToNearestStep(value: number, step: number): number {
  if (!usableStep(step)) return value;
  const down = roundDownToStep(value, step);
  const up = down + step;
  return Math.abs(value - down) <= Math.abs(up - value) ? down : roundDownToStep(up, step);
}

/** Shortest text that reads back as the same number. */
const num = (x: number): string => String(x);

export const oppositeSide = (side: string): OrderSide => (side === "BUY" ? "SELL" : "BUY");

export interface EntryInput {
  symbol: string;
  side: string;
  type: string;
  qty: number;
  price?: number | null;
  tick?: number;
  step?: number;
}

/** The entry order; it is never reduce-only. */
export function entryParams({
  symbol,
  side,
  type,
  qty,
  price = null,
  tick = 0,
  step = 0,
}: EntryInput): OrderParams {
  const p: OrderParams = { symbol, side, type, quantity: num(roundDownToStep(qty, step)) };
  if (type === "LIMIT" && price !== null) {
    p.price = num(roundToNearestStep(price, tick));
    p.timeInForce = "GTC";
  }
  return p;
}

export interface StopInput {
  symbol: string;
  entrySide: string;
  sl: number;
  tick?: number;
}

/** The protective stop: a conditional order that closes the whole position. */
export function stopParams({ symbol, entrySide, sl, tick = 0 }: StopInput): OrderParams {
  return {
    algoType: "CONDITIONAL",
    symbol,
    side: oppositeSide(entrySide),
    type: "STOP_MARKET",
    closePosition: "true",
    triggerPrice: num(roundToNearestStep(sl, tick)),
  };
}

/** The legs ordered as they are sent: nearest to the entry first. */
export function sortLegs<T extends { price: number }>(legs: readonly T[], entry: number): T[] {
  return [...legs].sort((a, b) => Math.abs(a.price - entry) - Math.abs(b.price - entry));
}

export interface TakeProfitInput {
  symbol: string;
  entrySide: string;
  /** Nearest to the entry first (`sortLegs`). */
  legs: readonly Leg[];
  tick?: number;
  step?: number;
}

/**
 * One conditional order per leg in the given order: every leg but the last is a partial
 * reduce-only leg, the last closes whatever is left of the position.
 */
export function takeProfitParams({
  symbol,
  entrySide,
  legs,
  tick = 0,
  step = 0,
}: TakeProfitInput): OrderParams[] {
  return legs.map((leg, i) => {
    const p: OrderParams = {
      algoType: "CONDITIONAL",
      symbol,
      side: oppositeSide(entrySide),
      type: "TAKE_PROFIT_MARKET",
      triggerPrice: num(roundToNearestStep(leg.price, tick)),
    };
    if (i === legs.length - 1) {
      p.closePosition = "true";
    } else {
      p.quantity = num(roundDownToStep(leg.qty, step));
      p.reduceOnly = "true";
    }
    return p;
  });
}

/** Legs below this quantity are left out of a split. */
const NO_QTY = 1e-12;

/**
 * Splits `totalQty` into legs by percent shares. Every leg but the last is rounded down to the
 * step and the last takes the rest, so the legs always sum to the total.
 */
export function legsFromShares(
  tps: readonly { price: number; share: number }[],
  totalQty: number,
  step: number,
): Leg[] {
  const usable = tps.filter((t) => t.price > 0 && t.share > 0);
  if (usable.length === 0 || !(totalQty > 0)) return [];
  const legs: Leg[] = [];
  let given = 0;
  usable.forEach((t, i) => {
    const last = i === usable.length - 1;
    const qty = last
      ? Math.max(0, totalQty - given)
      : roundDownToStep((totalQty * t.share) / 100, step);
    given += qty;
    legs.push({ price: t.price, qty });
  });
  return legs.filter((l) => l.qty > NO_QTY);
}

export interface CloseInput {
  symbol: string;
  positionAmt: number;
  fraction?: number;
  step?: number;
}

/** A reduce-only market order closing `fraction` of the position. */
export function closeParams({
  symbol,
  positionAmt,
  fraction = 1,
  step = 0,
}: CloseInput): OrderParams {
  return {
    symbol,
    side: positionAmt > 0 ? "SELL" : "BUY",
    type: "MARKET",
    quantity: num(roundDownToStep(Math.abs(positionAmt) * fraction, step)),
    reduceOnly: "true",
  };
}
