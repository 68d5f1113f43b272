// The model of the position block over the chart's price pane: which lines it draws (entry, stop,
// the single take-profit or each leg of the ladder), their tag texts and widths, the R:R, the
// trailing arrows, and what a drag of a line or zone sends when it is released. Plain data, so the
// component only lays it out and the rules are tested without a chart.

import { tradeRr } from "../positions/positionBar";

export type EntrySide = "BUY" | "SELL";
export type LineRole = "entry" | "sl" | "tp";

export interface BlockInput {
  entry: number | null;
  stop: number | null;
  tp: number | null;
  /** The take-profit ladder; when it holds a positive level, the legs replace `tp`. */
  tpLevels?: readonly number[];
  side: EntrySide | null;
  trailSl?: boolean;
  /** Per leg, in the order of `tpLevels` (for a single take-profit, element 0). */
  trailTps?: readonly boolean[];
  /** The open position's reward : risk (`positionRr`, the one the ladder's card shows), from
   *  its legs' quantities; without it the levels alone are read, each leg weighing the same. */
  rr?: number | null;
}

export interface BlockLine {
  /** "entry", "sl", "tp" for the single target, "tp0", "tp1", … for a leg by its index. */
  id: string;
  role: LineRole;
  price: number;
  /** The leg's index in `tpLevels`; none for other lines. */
  leg?: number;
  /** 1-based number shown on a leg, counted from the entry outwards. */
  number?: number;
  trailing: boolean;
  text: string;
}

/** Least vertical travel (CSS px) before a released drag re-prices anything. */
export const DRAG_THRESHOLD_PX = 4;
const CHAR_PX = 6.1;

// Made once: a formatter built per call (what toLocaleString does) costs more than the rest of
// the block's layout on every repaint.
const GROUPED_2 = new Intl.NumberFormat("en-US", {
  minimumFractionDigits: 2,
  maximumFractionDigits: 2,
});

/** "—" unset; above 100 grouped with two decimals; from 1 four decimals; else six. */
export function formatTagPrice(p: number | null): string {
  if (p === null || !Number.isFinite(p)) return "—";
  if (p > 100) return GROUPED_2.format(p);
  return p.toFixed(p >= 1 ? 4 : 6);
}

export const tagWidth = (text: string): number => Math.ceil(text.length * CHAR_PX) + 12;

const positive = (v: number | null | undefined): v is number =>
  v !== null && v !== undefined && Number.isFinite(v) && v > 0;

function signedPct(price: number, entry: number): string {
  const pct = ((price - entry) / entry) * 100;
  return `${pct >= 0 ? "+" : ""}${pct.toFixed(2)}%`;
}

/** The given reward : risk, else `tradeRr` of the levels (the ladder's legs, else the single
 *  take-profit), each weighing the same. Null when anything is unset or the risk is 0. */
export function blockRr(input: BlockInput): number | null {
  if (input.rr !== undefined) return input.rr;
  const { entry, stop } = input;
  if (!positive(entry) || !positive(stop)) return null;
  const legs = (input.tpLevels ?? []).filter(positive);
  const levels = legs.length > 0 ? legs : positive(input.tp) ? [input.tp] : [];
  return tradeRr(
    entry,
    stop,
    levels.map((price) => ({ price, qty: 1 })),
  );
}

/** The lines of the block, entry first. Nothing without a positive entry. */
export function blockLines(input: BlockInput): BlockLine[] {
  const { entry, stop, tp } = input;
  if (!positive(entry)) return [];
  const star = (word: string, on: boolean) => (on ? `*${word}*` : word);
  const lines: BlockLine[] = [];
  const rr = blockRr(input);
  lines.push({
    id: "entry",
    role: "entry",
    price: entry,
    trailing: false,
    text: `${formatTagPrice(entry)}  ${rr === null ? "ENTRY" : `ENTRY  R:R ${rr.toFixed(2)}`}`,
  });
  if (positive(stop)) {
    const on = input.trailSl === true;
    lines.push({
      id: "sl",
      role: "sl",
      price: stop,
      trailing: on,
      text: `${formatTagPrice(stop)}  ${star("SL", on)}  ${signedPct(stop, entry)}`,
    });
  }
  const levels = input.tpLevels ?? [];
  if (levels.some(positive)) {
    const order = levels
      .map((price, leg) => ({ price, leg }))
      .filter((l) => positive(l.price))
      .sort((a, b) => Math.abs(a.price - entry) - Math.abs(b.price - entry));
    order.forEach(({ price, leg }, i) => {
      const on = input.trailTps?.[leg] === true;
      lines.push({
        id: `tp${leg}`,
        role: "tp",
        price,
        leg,
        number: i + 1,
        trailing: on,
        text: `${formatTagPrice(price)}  ${star(`TP${i + 1}`, on)}  ${signedPct(price, entry)}`,
      });
    });
  } else if (positive(tp)) {
    const on = input.trailTps?.[0] === true;
    lines.push({
      id: "tp",
      role: "tp",
      price: tp,
      trailing: on,
      text: `${formatTagPrice(tp)}  ${star("TP", on)}  ${signedPct(tp, entry)}`,
    });
  }
  return lines;
}

export interface BlockHandlers {
  onModifySl?: (side: EntrySide, price: number) => void;
  onModifyTp?: (side: EntrySide, price: number) => void;
  onModifyEntry?: (price: number) => void;
  onModifyTpLevel?: (index: number, price: number) => void;
  onMoveAll?: (delta: number) => void;
}

/** Whether a press on this line may start a drag: each role needs its handler (and the stop
 *  and single target a side). */
export function lineDraggable(line: BlockLine, h: BlockHandlers, side: EntrySide | null): boolean {
  if (line.role === "entry") return h.onModifyEntry !== undefined;
  if (line.role === "sl") return h.onModifySl !== undefined && side !== null;
  if (line.leg !== undefined) return h.onModifyTpLevel !== undefined;
  return h.onModifyTp !== undefined && side !== null;
}

/** Sends the release of a drag of `target` ("zone" moves every line), `dy` CSS px from the press,
 *  `price` the price under the pointer and `startPrice` the one under the press. A travel under
 *  the threshold re-prices nothing. Answers whether something was sent. */
export function releaseDrag(
  target: BlockLine | "zone",
  dy: number,
  price: number,
  startPrice: number,
  side: EntrySide | null,
  h: BlockHandlers,
): boolean {
  if (Math.abs(dy) < DRAG_THRESHOLD_PX || !Number.isFinite(price)) return false;
  if (target === "zone") {
    if (h.onMoveAll === undefined) return false;
    h.onMoveAll(price - startPrice);
    return true;
  }
  if (!lineDraggable(target, h, side)) return false;
  if (target.role === "entry") h.onModifyEntry?.(price);
  else if (target.role === "sl") h.onModifySl?.(side as EntrySide, price);
  else if (target.leg !== undefined) h.onModifyTpLevel?.(target.leg, price);
  else h.onModifyTp?.(side as EntrySide, price);
  return true;
}

export interface TrailArrow {
  id: string;
  /** The price the arrow starts at and the one its head points to. */
  from: number;
  to: number;
}

/** The trailing arrows: for the stop from its level to the price that last pushed it; for a
 *  target from that price to its level. Gaps are per line id ("sl", "tp", "tp<leg>"). */
export function trailArrows(
  lines: readonly BlockLine[],
  side: EntrySide,
  gaps: { sl?: number | null; tps?: readonly (number | null)[] },
): TrailArrow[] {
  const dir = side === "BUY" ? 1 : -1;
  const out: TrailArrow[] = [];
  for (const l of lines) {
    if (!l.trailing) continue;
    if (l.role === "sl" && positive(gaps.sl)) {
      out.push({ id: l.id, from: l.price, to: l.price + dir * gaps.sl });
    } else if (l.role === "tp") {
      const gap = gaps.tps?.[l.leg ?? 0];
      if (positive(gap)) out.push({ id: l.id, from: l.price - dir * gap, to: l.price });
    }
  }
  return out;
}
