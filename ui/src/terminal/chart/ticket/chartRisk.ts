// The chart ticket's arithmetic: a position sized from a risk amount and the distance to the
// stop, each take-profit leg's price, income and return on margin, the round-trip fee taken out
// of the incomes in proportion, the R:R, and the legs turned into an order's take-profit ladder.

import type { TpInput } from "../../../trading/calculatorLocks";
import type { TpLeg } from "../../../trading/positionSizing";

export type { TpInput };
export type Direction = "long" | "short";

export const DEFAULT_TPS: readonly TpInput[] = [
  { pct: 1, share: 30 },
  { pct: 2, share: 30 },
  { pct: 3, share: 40 },
];

export interface ComputedTp extends TpInput {
  price: number;
  income: number;
  roe: number;
}

export interface RiskCalcInput {
  account: number;
  riskPct: number;
  entry: number;
  stop: number;
  direction: Direction;
  leverage: number;
  tps: readonly TpInput[];
  /** Taker fee per side, basis points. */
  commissionBps?: number;
}

export interface RiskCalcResult {
  riskUsd: number;
  quantity: number;
  posUsd: number;
  requiredMargin: number;
  totalIncome: number;
  rr: number;
  computedTps: ComputedTp[];
}

export function calculateRisk(input: RiskCalcInput): RiskCalcResult {
  const { account, riskPct, entry, stop, direction, leverage } = input;
  const dist = Math.abs(entry - stop);
  const sized = dist > 0 && entry > 0 && stop > 0;
  const quantity = sized ? (account * riskPct) / 100 / dist : 0;
  const requiredMargin = sized ? (quantity * entry) / leverage : 0;
  const others = input.tps.slice(0, -1).reduce((s, t) => s + t.share, 0);
  let totalIncome = 0;
  const computedTps: ComputedTp[] = input.tps.map((t, i) => {
    const share = i === input.tps.length - 1 ? Math.max(0, 100 - others) : t.share;
    const price =
      t.price ??
      (t.pct !== undefined && entry > 0
        ? entry * (direction === "long" ? 1 + t.pct / 100 : 1 - t.pct / 100)
        : 0);
    let income = 0;
    let roe = 0;
    if (quantity > 0 && entry > 0) {
      income = ((quantity * share) / 100) * Math.abs(price - entry);
      roe = (Math.abs(price - entry) / entry) * leverage * 100;
      totalIncome += income;
    }
    return { ...t, share, price, income, roe };
  });
  const riskUsd = (account * riskPct) / 100;
  const posUsd = quantity * entry;
  const fee = ((posUsd * (input.commissionBps ?? 0)) / 10_000) * 2;
  if (fee > 0 && totalIncome > 0) {
    const total = totalIncome;
    for (const t of computedTps) t.income = Math.max(0, t.income - (fee * t.income) / total);
    totalIncome = Math.max(0, totalIncome - fee);
  }
  return {
    riskUsd,
    quantity,
    posUsd,
    requiredMargin,
    totalIncome,
    rr: riskUsd === 0 ? 0 : totalIncome / riskUsd,
    computedTps,
  };
}

export function resolveRiskUsd(mode: "usd" | "pct", value: number, balance: number | null): number {
  return mode === "usd" ? value : ((balance ?? 0) * value) / 100;
}

export function tpPctFromPrice(price: number, entry: number, direction: Direction): number {
  if (!(entry > 0)) return 0;
  return direction === "long" ? (price / entry - 1) * 100 : (1 - price / entry) * 100;
}

const EPS = 1e-12;

/** The order's take-profit ladder: each leg but the last gets its share of the total rounded to
 *  the step (never below one step), the last whatever remains. A leg never takes more than what
 *  remains, so the legs always sum to the total. */
export function computedTpsToLadder(
  legs: readonly { price: number; share: number }[],
  total: number,
  step: number,
): TpLeg[] {
  const usable = legs.filter((l) => l.price > 0 && l.share > 0);
  if (usable.length === 0 || !(total > 0)) return [];
  const out: TpLeg[] = [];
  let left = total;
  usable.forEach((l, i) => {
    let qty: number;
    if (i === usable.length - 1) qty = Math.max(0, left);
    else {
      const raw = (total * l.share) / 100;
      qty = step > 0 ? Math.max(step, Math.round(raw / step) * step) : raw;
      qty = Math.min(qty, left);
      if (step > 0) qty = Number(qty.toFixed(decimalsOf(step)));
    }
    left -= qty;
    if (step > 0) left = Number(left.toFixed(decimalsOf(step) + 6));
    if (qty > EPS) out.push({ price: l.price, qty });
  });
  return out;
}

function decimalsOf(step: number): number {
  const text = String(step);
  const e = /e-(\d+)$/.exec(text);
  if (e) return Number(e[1]);
  const dot = text.indexOf(".");
  return dot < 0 ? 0 : text.length - dot - 1;
}
