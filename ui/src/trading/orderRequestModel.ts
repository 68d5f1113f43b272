// The pure rules of an order request, shared by the ladder, the chart ticket and the paper
// account so that all of them send exactly the same thing: which stop and take profits an
// entry carries, which price `place_order` receives, how take-profit legs follow a dragged
// stop, how far a stop may be dragged, where an added take profit goes, and the Binance USD-M
// REST calls an order command makes (for the order debug log). Nothing here sends anything.

import {
  entryParams,
  roundDownToStep,
  roundToNearestStep,
  sortLegs,
  stopParams,
  takeProfitParams,
  type OrderParams,
} from "@halvern/sim";
import { tr } from "@halvern/ui";
import { decimalsOf } from "../shared/format";
import { buildTpLadder, type TpLeg } from "./positionSizing";
import type { CalculatorTab } from "./sessionSizing";

export { roundDownToStep, roundToNearestStep };

export type Side = "BUY" | "SELL";

export const MAX_TP_LEGS = 10;

/** The symbol's order minimums as the exchange states them. */
export interface OrderMinimums {
  stepSize: number;
  minQty: number;
  minNotionalUsd: number;
}

const stepText = (value: number, step: number): string =>
  String(Number(value.toFixed(Math.min(20, decimalsOf(step)))));

/** The smallest quantity the exchange accepts at a price: one lot step, the minimum quantity,
 *  and the minimum notional taken up to the next step. */
export function minimumOrderQty(m: OrderMinimums, price: number): number {
  const step = m.stepSize > 0 ? m.stepSize : 0;
  let min = Math.max(step, m.minQty > 0 ? m.minQty : 0);
  if (m.minNotionalUsd > 0 && price > 0) {
    const raw = m.minNotionalUsd / price;
    // The tolerance keeps an exact multiple (5 / 100 = 0.05 on a 0.001 step) from taking one
    // step more through a rounding error of the division.
    min = Math.max(min, step > 0 ? Math.ceil(raw / step - 1e-9) * step : raw);
  }
  return min;
}

/** The refusal of an order quantity (already floored to the step) below the exchange's
 *  minimum at that price, or null when it may be sent. */
export function belowMinimumText(
  qty: number,
  price: number,
  m: OrderMinimums,
  symbol: string,
): string | null {
  const min = minimumOrderQty(m, price);
  // The tolerance keeps a quantity equal to the minimum, computed two ways, from failing.
  if (qty > 0 && qty >= min - Math.max(m.stepSize, 1e-12) * 1e-6) return null;
  return tr("{q} is below the minimum order of {min} for {symbol}", {
    q: stepText(qty, m.stepSize),
    min: stepText(min, m.stepSize),
    symbol,
  });
}

export interface BracketInput {
  side: Side;
  /** The entry price. */
  price: number;
  /** The quantity the ladder is split over. */
  qty: number;
  sl: number | null;
  tp: number | null;
  tps?: TpLeg[];
  riskTab: CalculatorTab;
  /** The stop distance the size was derived from on the risk and budget tabs, or null. */
  previewSlDist: number | null;
  /** The distance the default stop basis gives, or null. */
  autoSlDist: number | null;
  tpRMultiples: number[];
  stepSize: number;
}

export interface Bracket {
  sl: number | null;
  tp: number | null;
  tps: TpLeg[];
}

export interface RestCall {
  method: "POST" | "DELETE" | "GET";
  path: string;
  params: OrderParams;
  when?: string;
}

const direction = (side: string): number => (side === "BUY" ? 1 : -1);

/** The stop, single take profit and ladder an entry carries. */
export function resolveBracket(input: BracketInput): Bracket {
  const { side, price } = input;
  const d = direction(side);
  // A level on the wrong side of the entry (say a stop left over from an earlier short) is no
  // level at all.
  let sl = input.sl !== null && d * (price - input.sl) > 0 ? input.sl : null;
  const tp = input.tp !== null && d * (input.tp - price) > 0 ? input.tp : null;
  if (sl === null) {
    const dist =
      input.riskTab === "manual"
        ? input.autoSlDist
        : input.previewSlDist !== null && input.previewSlDist > 0
          ? input.previewSlDist
          : null;
    if (dist !== null && dist > 0) sl = price - d * dist;
  }
  let tps: TpLeg[] = [];
  // The core sends the last leg as the one that closes the rest: the legs go nearest first.
  if (input.tps && input.tps.length > 0) tps = sortLegs(input.tps, price);
  else if (tp === null && sl !== null) {
    tps = buildTpLadder(price, sl, side, input.qty, input.tpRMultiples, input.stepSize);
  }
  return { sl, tp: tps.length > 0 ? null : tp, tps };
}

/** The quantity a fresh ladder is split over: an order against the position splits over the
 *  position it leaves (a reverse over the new position, not over twice it). */
export function ladderQty(orderQty: number, side: Side, positionSize: number): number {
  const against = positionSize !== 0 && Math.sign(positionSize) !== direction(side);
  if (!against) return orderQty;
  const after = orderQty - Math.abs(positionSize);
  return after > 0 ? after : orderQty;
}

/** The `price` argument of `place_order`: the limit or trigger price, none for market. */
export function entryPrice(orderType: string, price: number | null): number | null {
  return orderType === "LIMIT" || orderType === "STOP_MARKET" ? price : null;
}

/** The stop pulled back to the maximum distance, on a tick towards the entry so that the core's
 *  nearest-tick rounding cannot push it one tick past. */
export function clampSlToMaxRisk(
  entrySide: Side,
  entry: number,
  newStop: number,
  maxDist: number | null,
  tick: number,
): number {
  if (maxDist === null || !(maxDist > 0) || !(entry > 0)) return newStop;
  const t = tick > 0 ? tick : 1e-12;
  if (entrySide === "BUY") {
    const limit = Math.ceil((entry - maxDist) / t - 1e-9) * t;
    return newStop < limit ? limit : newStop;
  }
  const limit = Math.floor((entry + maxDist) / t + 1e-9) * t;
  return newStop > limit ? limit : newStop;
}

/** The default price of an added take profit: one more gap beyond the farthest leg. */
export function nextTpPrice(legs: TpLeg[], entry: number): number | null {
  if (legs.length === 0 || !(entry > 0)) return null;
  const sorted = sortLegs(legs, entry);
  const far = (sorted[sorted.length - 1] as TpLeg).price;
  const before = sorted.length > 1 ? (sorted[sorted.length - 2] as TpLeg).price : entry;
  const gap = Math.abs(far - before);
  return far + (far - entry < 0 ? -1 : 1) * gap;
}

/** The ladder with a new leg taking `sharePct` of `total`; the old legs shrink in proportion
 *  to make room, the farthest of them taking the rounding remainder. */
export function addTpLeg(
  legs: TpLeg[],
  entry: number,
  price: number,
  sharePct: number,
  total: number,
  step: number,
): TpLeg[] | null {
  if (!(sharePct > 0 && sharePct < 100) || !(total > 0)) return null;
  if (legs.length === 0 || legs.length >= MAX_TP_LEGS) return null;
  const newQty = roundDownToStep((total * sharePct) / 100, step);
  if (!(newQty > 0)) return null;
  const old = sortLegs(legs, entry);
  const oldSum = old.reduce((sum, leg) => sum + leg.qty, 0);
  const room = total - newQty;
  if (!(oldSum > 0) || !(room > 0)) return null;
  const scaled = old.map((leg) => ({
    price: leg.price,
    qty: roundDownToStep((leg.qty / oldSum) * room, step),
  }));
  const farthest = scaled[scaled.length - 1] as TpLeg;
  farthest.qty = room - scaled.slice(0, -1).reduce((sum, leg) => sum + leg.qty, 0);
  if (scaled.some((leg) => !(leg.qty > 0))) return null;
  return sortLegs([...scaled, { price, qty: newQty }], entry);
}

// Lenient readers of command arguments: the plan is advisory and never fails.
const numberArg = (v: unknown): number | null =>
  typeof v === "number" && Number.isFinite(v) ? v : null;
const textArg = (v: unknown): string => (typeof v === "string" ? v : "");

function legsArg(v: unknown): TpLeg[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((leg: unknown) => {
    if (typeof leg !== "object" || leg === null) return [];
    const price = numberArg((leg as Record<string, unknown>).price);
    const qty = numberArg((leg as Record<string, unknown>).qty);
    return price === null ? [] : [{ price, qty: qty ?? 0 }];
  });
}

const ALGO_ORDER = "/fapi/v1/algoOrder";
const ALGO_OPEN_ORDERS = "/fapi/v1/algoOpenOrders";
const ALL_OPEN_ORDERS = "/fapi/v1/allOpenOrders";
const ORDER = "/fapi/v1/order";

/** The reduce-only market close as planned: the position's size and side are the core's to
 *  read when it runs, so both are described rather than given. */
const reduceOnlyClose = (symbol: string, quantity: string): OrderParams => ({
  symbol,
  side: "(opposite of the position)",
  type: "MARKET",
  quantity,
  reduceOnly: "true",
});

const call = (method: RestCall["method"], path: string, params: OrderParams, when?: string) =>
  when === undefined ? { method, path, params } : { method, path, params, when };

function placeOrderPlan(args: Record<string, unknown>, tick: number, step: number): RestCall[] {
  const symbol = textArg(args.symbol);
  const side = textArg(args.side);
  const type = textArg(args.orderType);
  const qty = numberArg(args.qty) ?? 0;
  const price = numberArg(args.price);
  const calls: RestCall[] = [];
  if (type === "STOP_MARKET") {
    const params: OrderParams = {
      algoType: "CONDITIONAL",
      symbol,
      side,
      type,
      quantity: String(roundDownToStep(qty, step)),
    };
    if (price !== null) params.triggerPrice = String(roundToNearestStep(price, tick));
    calls.push(call("POST", ALGO_ORDER, params, "rests until the trigger; clientAlgoId hta-…"));
  } else {
    calls.push(call("POST", ORDER, entryParams({ symbol, side, type, qty, price, tick, step })));
  }
  const tps = legsArg(args.tps);
  const tp = numberArg(args.tp);
  const legs = tps.length > 0 ? tps : tp !== null ? [{ price: tp, qty: 0 }] : [];
  const onFill = type === "MARKET" ? "right after the fill" : "when the entry fills (user stream)";
  const sl = numberArg(args.sl);
  if (sl !== null) {
    calls.push(call("POST", ALGO_ORDER, stopParams({ symbol, entrySide: side, sl, tick }), onFill));
  }
  const legNote =
    sl !== null ? `${onFill}, after the SL is confirmed` : `${onFill} — no stop on this entry`;
  for (const params of takeProfitParams({ symbol, entrySide: side, legs, tick, step })) {
    calls.push(call("POST", ALGO_ORDER, params, legNote));
  }
  return calls;
}

/** The Binance USD-M REST calls the core makes for an order command, for the debug log. */
export function binanceRequestPlan(command: string, args: Record<string, unknown>): RestCall[] {
  const tick = numberArg(args.priceTick) ?? 0;
  const step = numberArg(args.qtyStep) ?? 0;
  const symbol = textArg(args.symbol);
  const entrySide = textArg(args.entrySide);
  const clearProtective = call("DELETE", ALGO_OPEN_ORDERS, { symbol }, "every resting SL/TP");
  switch (command) {
    case "place_order":
      return placeOrderPlan(args, tick, step);
    case "modify_sl": {
      const sl = numberArg(args.newSlPrice) ?? 0;
      const legs = legsArg(args.keepTpLegs);
      return [
        clearProtective,
        call("POST", ALGO_ORDER, stopParams({ symbol, entrySide, sl, tick }), "then"),
        ...takeProfitParams({ symbol, entrySide, legs, tick, step }).map((params) =>
          call("POST", ALGO_ORDER, params, "then"),
        ),
      ];
    }
    case "modify_tp": {
      const keepSl = numberArg(args.keepSlPrice);
      const legs = [{ price: numberArg(args.newTpPrice) ?? 0, qty: 0 }];
      const calls = [clearProtective];
      if (keepSl !== null) {
        calls.push(
          call("POST", ALGO_ORDER, stopParams({ symbol, entrySide, sl: keepSl, tick }), "then"),
        );
      }
      for (const params of takeProfitParams({ symbol, entrySide, legs, tick, step })) {
        calls.push(call("POST", ALGO_ORDER, params, "then"));
      }
      return calls;
    }
    case "flatten":
      return [
        call("DELETE", ALL_OPEN_ORDERS, { symbol }),
        call("DELETE", ALGO_OPEN_ORDERS, { symbol }),
        call("POST", ORDER, reduceOnlyClose(symbol, "|positionAmt| from positionRisk")),
      ];
    case "close_partial": {
      const fraction = numberArg(args.fraction) ?? 1;
      return [
        call(
          "POST",
          ORDER,
          reduceOnlyClose(symbol, `|positionAmt| × ${fraction} rounded down to ${step}`),
          "resting SL/TP stay (reduce-only against the smaller position)",
        ),
      ];
    }
    case "cancel_all":
      return [
        call("DELETE", ALL_OPEN_ORDERS, { symbol }),
        args.includeProtective === true
          ? call(
              "DELETE",
              ALGO_OPEN_ORDERS,
              { symbol },
              "the position’s SL/TP too (reverse / close position and orders)",
            )
          : call(
              "DELETE",
              ALGO_ORDER,
              { clientAlgoId: "each hta-… stop entry" },
              "the position’s SL/TP stay",
            ),
      ];
    case "cancel_order":
      return [call("DELETE", ORDER, { symbol, origClientOrderId: textArg(args.orderId) })];
    default:
      return [];
  }
}
