// The footprint column's content for one grid: the rolling slices summed into the ladder's rows
// (each column's point of control, fill fraction, delta sign and texts) and one candle frame per
// column. Only prices within the drawn band count, so a stray bin cannot throw a frame off screen.

import type { CandleClusters } from "../../market/cluster/clusterModel";
import { formatUsdShort } from "@halvern/chart";
import { fmtVol } from "./gridFormat";
import { analyzeClusters } from "../../market/cluster/analyzeClusters";
import { matchRule, mean, stdev, type VolumeFilterRule } from "./adaptiveNormal";
import type { ClusterView, GridClCell, GridClFrame, GridImb } from "./gridFrame";

const ROW = 20;
const TEXT_MIN_COL_PX = 28;
const SPLIT_MIN_COL_PX = 40;
const TEXT_MIN_FRAC = 0.03;

export interface FootprintGeometry {
  top: number;
  step: number;
  rows: number;
  /** The drawn centre price. */
  centre: number;
  clX: number;
  colW: number;
  view: ClusterView;
  qtyUnit: "usd" | "coin";
  /** The reading aids of the newest column; none when all are off. */
  analysis?: {
    imbalance: boolean;
    deltaExtremes: boolean;
    unfinished: boolean;
    ratio: number;
    stack: number;
  };
  /** Volume-filter rules outline the cells they match; none without rules. */
  filters?: {
    rules: readonly VolumeFilterRule[];
    /** A cell's volume is valued at this one price: the stored centre, else the mid, else 0. */
    price: number;
  };
}

export interface Footprint {
  /** Per visible row index, one cell or null per column; empty when the row has no volume. */
  cells: (GridClCell | null)[][];
  frames: GridClFrame[];
  /** Markers of the newest column per visible row index. */
  marks: Map<number, GridImb>;
  /** Visible row indexes the newest column holds, top to bottom: the leading execution line. */
  leadingRows: number[];
  /** No column holds volume within the band. */
  empty: boolean;
}

interface Column {
  rows: Map<number, { buy: number; sell: number }>;
  poc: number | null;
  max: number;
  delta: number;
  hi: number | null;
  lo: number | null;
  open: number | null;
  close: number | null;
}

const round8 = (v: number) => Math.round(v * 1e8) / 1e8;

export function buildFootprint(slices: readonly CandleClusters[], g: FootprintGeometry): Footprint {
  const { top, step, rows } = g;
  const half = step * (rows + 8);
  const inBand = (p: number) => p >= g.centre - half && p <= g.centre + half;
  const rowPrice = (p: number) => round8(top - Math.round((top - p) / step) * step);
  const columns: Column[] = slices.map((s) => {
    const col: Column = {
      rows: new Map(),
      poc: null,
      max: 0,
      delta: 0,
      hi: null,
      lo: null,
      open: s.open !== undefined && inBand(s.open) ? rowPrice(s.open) : null,
      close: s.close !== undefined && inBand(s.close) ? rowPrice(s.close) : null,
    };
    for (const [k, b] of Object.entries(s.clusters)) {
      const price = Number(k) * s.bin_size;
      if (!Number.isFinite(price) || !inBand(price)) continue;
      const rp = rowPrice(price);
      const cell = col.rows.get(rp) ?? { buy: 0, sell: 0 };
      cell.buy += b.buy_vol;
      cell.sell += b.sell_vol;
      col.rows.set(rp, cell);
      col.delta += b.buy_vol - b.sell_vol;
      const total = cell.buy + cell.sell;
      if (total > col.max) {
        col.max = total;
        col.poc = rp;
      }
      col.hi = col.hi === null ? rp : Math.max(col.hi, rp);
      col.lo = col.lo === null ? rp : Math.min(col.lo, rp);
    }
    return col;
  });
  const scale = Math.max(1e-9, ...columns.map((c) => c.max));
  const ruleOf = filterMatcher(columns, g.filters);
  const vol = (v: number, price: number) =>
    g.qtyUnit === "usd" ? formatUsdShort(v * price) : fmtVol(v);

  const cells: (GridClCell | null)[][] = [];
  for (let i = 0; i < rows; i++) {
    const price = round8(top - i * step);
    const row = columns.map((col): GridClCell | null => {
      const v = col.rows.get(price);
      if (!v) return null;
      const total = v.buy + v.sell;
      const frac = total / scale;
      const cell: GridClCell = { poc: col.poc === price, frac, deltaPos: v.buy - v.sell >= 0 };
      const rule = ruleOf(total);
      if (rule) cell.vfColor = rule.bg;
      if (g.colW >= TEXT_MIN_COL_PX && frac > TEXT_MIN_FRAC) {
        // The painter prints what fits the column as drawn (`cellTexts`): split numbers, else
        // the total; a delta or total in full or in a shorter form; else nothing.
        if (g.view === "delta") {
          const d = v.buy - v.sell;
          cell.deltaText = `${d >= 0 ? "+" : "\u2212"}${vol(Math.abs(d), price)}`;
        } else {
          cell.totText = vol(total, price);
          if (g.view === "split" && g.colW >= SPLIT_MIN_COL_PX) {
            cell.splitBuy = vol(v.buy, price);
            cell.splitSell = vol(v.sell, price);
          }
        }
      }
      return cell;
    });
    cells.push(row.some((c) => c !== null) ? row : []);
  }

  const maxY = rows * ROW;
  const y = (p: number) =>
    Math.min(maxY, Math.max(0, Math.round((top - p) / step) * ROW + ROW / 2));
  const frames = columns.map((col, i) => ({
    cx: g.clX + i * g.colW,
    up: col.delta >= 0,
    wickYTop: col.hi === null ? NaN : y(col.hi) - ROW / 2,
    wickYBot: col.lo === null ? NaN : y(col.lo) + ROW / 2,
    openY: col.open === null ? NaN : y(col.open),
    closeY: col.close === null ? NaN : y(col.close),
  }));
  const newest = columns[columns.length - 1];
  const leadingRows = newest
    ? [...newest.rows.keys()]
        .map((p) => Math.round((top - p) / step))
        .filter((r) => r >= 0 && r < rows)
        .sort((a, b) => a - b)
    : [];
  const empty = columns.every((c) => c.rows.size === 0);
  return { cells, frames, marks: newestMarks(newest, g), leadingRows, empty };
}

/** The rule a cell's total matches, judged against every cell of every column in the band, all
 *  valued at the one price given. */
function filterMatcher(
  columns: readonly Column[],
  filters: FootprintGeometry["filters"],
): (total: number) => VolumeFilterRule | null {
  if (!filters || filters.rules.length === 0) return () => null;
  const { rules, price } = filters;
  const values = columns.flatMap((c) => [...c.rows.values()].map((v) => (v.buy + v.sell) * price));
  const m = mean(values);
  const stats = { normal: m, mean: m, stdev: stdev(values) };
  return (total) => matchRule(total * price, rules, stats);
}

function newestMarks(col: Column | undefined, g: FootprintGeometry): Map<number, GridImb> {
  const marks = new Map<number, GridImb>();
  const a = g.analysis;
  if (!col || !a || col.rows.size === 0) return marks;
  if (!a.imbalance && !a.deltaExtremes && !a.unfinished) return marks;
  const cells = [...col.rows].map(([price, v]) => ({ price, buy: v.buy, sell: v.sell }));
  const flags = analyzeClusters(cells, g.step, {
    imbalanceRatio: a.ratio,
    stackN: a.stack,
    unfinishedMinVol: 0.02 * col.max,
  });
  const mark = (price: number, m: GridImb) => {
    const r = Math.round((g.top - price) / g.step);
    if (r < 0 || r >= g.rows) return;
    marks.set(r, { ...marks.get(r), ...m });
  };
  if (a.imbalance) {
    for (const p of flags.buyImbalance) mark(p, { buy: true, stacked: flags.stacked.has(p) });
    for (const p of flags.sellImbalance) mark(p, { sell: true, stacked: flags.stacked.has(p) });
  }
  if (a.unfinished) for (const p of flags.unfinished) mark(p, { unfinished: true });
  if (a.deltaExtremes) {
    if (flags.maxDeltaPrice !== null) mark(flags.maxDeltaPrice, { deltaMax: true });
    if (flags.minDeltaPrice !== null && flags.minDeltaPrice !== flags.maxDeltaPrice) {
      mark(flags.minDeltaPrice, { deltaMin: true });
    }
  }
  return marks;
}
