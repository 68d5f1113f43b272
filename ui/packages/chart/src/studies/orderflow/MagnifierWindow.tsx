// The magnifier's floating window in the chart's bottom-right corner: the frame's candle clusters
// as a table painted on a canvas, one column per bar and one row per price bucket, numbers in the
// cells and the three biggest cells boxed. It repaints four times a second and on every change of
// the frame, the merge or the pointer.

import { tr } from "@halvern/ui";
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import type uPlot from "uplot";
import { formatUsdShort } from "../../usdShort";
import { tokenColor, withAlpha } from "../style";
import { fmtQty } from "./footprintMath";
import {
  cellAt,
  coarsen,
  compactNum,
  computeMagGrid,
  defaultUnit,
  topCells,
  valueIn,
  type MagGrid,
  type MagKind,
  type MagSource,
  type MagStore,
} from "./magnifierModel";

export interface MagnifierWindowProps {
  chart: { readonly current: uPlot | null };
  store: MagStore;
  kind: MagKind;
  source: MagSource;
  onOff: () => void;
}

const HEADER = 18;
const ROW = 17;
const PRICE_COL = 54;
const PAINT_MS = 250;
const MEASURED_BARS = 30;
const DEFAULT_SIZE = { w: 674, h: 256 };
const MIN = { w: 220, h: 90 };
const MAX = { w: 1400, h: 900 };
const sizeKey = (kind: MagKind) => `ht.mag.size.${kind}`;

/** The stored size, or the default when unreadable, below the minimum or blocked. */
export function loadMagSize(kind: MagKind): { w: number; h: number } {
  try {
    const raw = JSON.parse(localStorage.getItem(sizeKey(kind)) ?? "null") as unknown;
    const { w, h } = (raw ?? {}) as { w?: unknown; h?: unknown };
    if (typeof w === "number" && typeof h === "number" && w >= MIN.w && h >= MIN.h) {
      return { w: Math.min(MAX.w, w), h: Math.min(MAX.h, h) };
    }
  } catch {
    // A blocked or broken storage only loses the size.
  }
  return DEFAULT_SIZE;
}

function saveSize(kind: MagKind, size: { w: number; h: number }): void {
  try {
    localStorage.setItem(sizeKey(kind), JSON.stringify(size));
  } catch {
    // Persistence is lost, the window keeps its size.
  }
}

const pad = (n: number) => String(n).padStart(2, "0");
const hhmm = (t: number) => {
  const d = new Date(t * 1000);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
};
const priceLabel = (p: number) => (p >= 100 ? p.toFixed(0) : String(Number(p.toPrecision(4))));

interface Layout {
  grid: MagGrid;
  /** Columns shown: indices into grid.bars, oldest first. */
  cols: number[];
  colW: number;
  compact: boolean;
  k: number;
}

export function MagnifierWindow(props: MagnifierWindowProps) {
  const { chart, store, kind, source, onOff } = props;
  const rootRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const layoutRef = useRef<Layout | null>(null);
  const [size, setSize] = useState(() => loadMagSize(kind));
  const [offset, setOffset] = useState<{ dx: number; dy: number } | null>(null);
  const [atTop, setAtTop] = useState(false);
  const [head, setHead] = useState({ time: "", mid: "", merge: 1, est: false, empty: true });

  useEffect(() => {
    const unit = () => source.unit(kind) ?? defaultUnit(kind);
    const cellText = (g: MagGrid, b: number, r: number, compact: boolean): string => {
      const price = g.prices[r]!;
      const u = unit();
      const fmt = (v: number) => {
        const x = valueIn(kind, u, v, price);
        if (compact) return `${u === "usd" ? "$" : ""}${compactNum(x)}`;
        return u === "usd" ? formatUsdShort(x) : fmtQty(x);
      };
      const buy = g.buy[b]![r]!;
      const sell = g.sell[b]![r]!;
      return kind === "footprint" ? `${fmt(sell)}×${fmt(buy)}` : fmt(buy + sell);
    };

    const paint = () => {
      const root = rootRef.current;
      const canvas = canvasRef.current;
      const u = chart.current;
      const box = root?.parentElement;
      if (!root || !canvas || !u || !box) return;
      const { frame, merge, hover } = store.get();
      const width = Math.max(MIN.w, Math.min(size.w, box.clientWidth - 40));
      if (frame === null) {
        canvas.width = 0;
        layoutRef.current = null;
        return;
      }
      const raw = computeMagGrid(kind, u.data, source, frame, merge);
      const fit = Math.max(1, Math.floor((size.h - HEADER) / ROW));
      const k = Math.max(1, Math.ceil(raw.prices.length / fit));
      const g = coarsen(raw, k);
      const ctx = canvas.getContext("2d");
      const dpr = window.devicePixelRatio || 1;
      const available = width - PRICE_COL;
      const filled = (b: number) => g.prices.some((_, r) => g.buy[b]![r]! + g.sell[b]![r]! > 0);
      const measured = g.bars.map((_, b) => b).slice(-MEASURED_BARS);
      const font = `${10 * dpr}px 'JetBrains Mono', monospace`;
      if (ctx) ctx.font = font;
      const widest = (compact: boolean) => {
        let w = 0;
        for (const b of measured) {
          for (let r = 0; r < g.prices.length; r++) {
            if (g.buy[b]![r]! + g.sell[b]![r]! <= 0) continue;
            w = Math.max(w, (ctx?.measureText(cellText(g, b, r, compact)).width ?? 0) / dpr);
          }
        }
        return Math.max(40, Math.ceil(w) + 12);
      };
      let compact = false;
      let colW = widest(false);
      if (Math.floor(available / colW) < Math.min(4, g.bars.length)) {
        compact = true;
        colW = widest(true);
      }
      const shown = Math.max(1, Math.min(g.bars.length, Math.floor(available / colW)));
      const cols = g.bars.map((_, b) => b).slice(-shown);
      colW = available / shown;
      layoutRef.current = { grid: g, cols, colW, compact, k };
      const newest = cols.length > 0 ? g.bars[cols[cols.length - 1]!]! : null;
      const next = {
        time: newest === null ? "" : hhmm(newest),
        mid: String(Number(((frame.p0 + frame.p1) / 2).toPrecision(6))),
        merge: merge * k,
        est: g.est,
        empty: g.bars.length === 0 || !cols.some(filled),
      };
      // Four paints a second must not re-render the window when its header did not change.
      setHead((prev) => (JSON.stringify(prev) === JSON.stringify(next) ? prev : next));
      const rows = g.prices.length;
      const height = g.bars.length === 0 ? 0 : HEADER + rows * ROW;
      canvas.style.width = `${width}px`;
      canvas.style.height = `${height}px`;
      canvas.width = Math.round(width * dpr);
      canvas.height = Math.round(height * dpr);
      if (!ctx || height === 0) return;
      ctx.scale(dpr, dpr);
      ctx.font = `10px 'JetBrains Mono', monospace`;
      ctx.textBaseline = "middle";
      ctx.textAlign = "center";
      ctx.fillStyle = tokenColor("mid");
      cols.forEach((b, c) =>
        ctx.fillText(hhmm(g.bars[b]!), PRICE_COL + (c + 0.5) * colW, HEADER / 2),
      );
      const yOf = (r: number) => HEADER + (rows - 1 - r) * ROW;
      ctx.textAlign = "right";
      ctx.fillStyle = tokenColor("low");
      for (let r = 0; r < rows; r++)
        ctx.fillText(priceLabel(g.prices[r]!), PRICE_COL - 6, yOf(r) + ROW / 2);
      const top = topCells(
        {
          ...g,
          bars: cols.map((b) => g.bars[b]!),
          buy: cols.map((b) => g.buy[b]!),
          sell: cols.map((b) => g.sell[b]!),
        },
        3,
      );
      ctx.textAlign = "center";
      cols.forEach((b, c) => {
        const x = PRICE_COL + c * colW;
        for (let r = 0; r < rows; r++) {
          const buy = g.buy[b]![r]!;
          const sell = g.sell[b]![r]!;
          const total = buy + sell;
          if (total <= 0) continue;
          const y = yOf(r);
          const alpha = 0.08 + 0.4 * Math.min(1, total / (g.max || 1));
          ctx.fillStyle = withAlpha(tokenColor(buy >= sell ? "bull" : "bear"), alpha);
          ctx.fillRect(x + 1, y + 1, colW - 2, ROW - 2);
          if (g.poc[b] === r) {
            ctx.strokeStyle = tokenColor("warn");
            ctx.lineWidth = 1;
            ctx.strokeRect(x + 3, y + 3, colW - 6, ROW - 6);
          }
          ctx.fillStyle = tokenColor("hi");
          ctx.fillText(cellText(g, b, r, compact), x + colW / 2, y + ROW / 2);
        }
      });
      ctx.strokeStyle = tokenColor("acc");
      ctx.lineWidth = 1.5;
      for (const cell of top) {
        ctx.strokeRect(PRICE_COL + cell.bar * colW + 1, yOf(cell.row) + 1, colW - 2, ROW - 2);
      }
      if (hover !== null) {
        const at = cellAt(g, hover.t, hover.price);
        const c = at === null ? -1 : cols.indexOf(at.bar);
        if (at !== null && c >= 0) {
          ctx.beginPath();
          ctx.arc(PRICE_COL + c * colW + 8, yOf(at.row) + ROW / 2, 4, 0, 2 * Math.PI);
          ctx.strokeStyle = tokenColor("acc");
          ctx.stroke();
        }
      }
      // While never moved, the window leaves the frame's corner free: to the top when it covers
      // less of the frame there.
      const boxW = box.clientWidth;
      const boxH = box.clientHeight;
      const winH = root.offsetHeight;
      const fx1 = u.valToPos(frame.t1, "x");
      const fy0 = u.valToPos(frame.p1, "y");
      const fy1 = u.valToPos(frame.p0, "y");
      const overlap = (a0: number, a1: number) =>
        Math.max(0, Math.min(a1, fy1) - Math.max(a0, fy0));
      const right = fx1 > boxW - 12 - width;
      const bottom = overlap(boxH - 40 - winH, boxH - 40);
      setAtTop(right && overlap(8, 8 + winH) < bottom);
    };

    let queued = false;
    const request = () => {
      if (queued) return;
      queued = true;
      requestAnimationFrame(() => {
        queued = false;
        paint();
      });
    };
    paint();
    const timer = setInterval(paint, PAINT_MS);
    const off = store.subscribe(request);
    return () => {
      clearInterval(timer);
      off();
    };
  }, [chart, store, kind, source, size]);

  const onCells = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    const l = layoutRef.current;
    const rect = e.currentTarget.getBoundingClientRect();
    const x = e.clientX - rect.left - PRICE_COL;
    const y = e.clientY - rect.top - HEADER;
    const rows = l?.grid.prices.length ?? 0;
    const c = Math.floor(x / (l?.colW ?? 1));
    const r = rows - 1 - Math.floor(y / ROW);
    if (l === null || x < 0 || y < 0 || c >= l.cols.length || r < 0 || r >= rows) {
      if (store.get().hover !== null) store.set({ hover: null });
      return;
    }
    store.set({ hover: { t: l.grid.bars[l.cols[c]!]!, price: l.grid.prices[r]! } });
  };

  const dragHeader = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
    const start = { x: e.clientX, y: e.clientY, ...(offset ?? { dx: 0, dy: 0 }) };
    const move = (ev: PointerEvent) =>
      setOffset({ dx: start.dx + ev.clientX - start.x, dy: start.dy + ev.clientY - start.y });
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const dragGrip = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    const start = { x: e.clientX, y: e.clientY, ...size };
    let last = size;
    const move = (ev: PointerEvent) => {
      last = {
        w: Math.max(MIN.w, Math.min(MAX.w, start.w + start.x - ev.clientX)),
        h: Math.max(MIN.h, Math.min(MAX.h, start.h + start.y - ev.clientY)),
      };
      setSize(last);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      saveSize(kind, last);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const place =
    offset === null && atTop
      ? { right: 12, top: 8 }
      : { right: 12 - (offset?.dx ?? 0), bottom: 40 - (offset?.dy ?? 0) };
  return (
    <div
      ref={rootRef}
      className="ht-mag"
      role="dialog"
      aria-label={tr("Magnifier")}
      style={{ ...place, maxWidth: "calc(100% - 24px)" }}
    >
      <div className="ht-mag__grip" title={tr("Resize")} onPointerDown={dragGrip} />
      <div className="ht-mag__head" onPointerDown={dragHeader}>
        <span>{head.time}</span>
        <span>{head.mid}</span>
        <span className="ht-mag__merge">
          {head.merge}
          <b>×</b>
          {head.est && ` · ${tr("est.")}`}
        </span>
        <button type="button" className="ht-mag__close" aria-label={tr("Close")} onClick={onOff}>
          ×
        </button>
      </div>
      {kind === "footprint" && head.empty && (
        <div className="ht-mag__hint">{tr("Zoom in until candles turn into footprint")}</div>
      )}
      <canvas
        ref={canvasRef}
        className="ht-mag__cells"
        onPointerMove={onCells}
        onPointerLeave={() => store.get().hover !== null && store.set({ hover: null })}
      />
      <div className="ht-mag__foot">
        {tr("drag frame · corner / wheel resize · [ ] zoom · Esc off · drag this header to move")}
      </div>
    </div>
  );
}
