// The tape's canvas: one primary surface of the window's frame hub (after the ladder and the
// chart) that reads the newest prints of its list itself, so it never re-renders per trade. It
// repaints only when the list or the filter changed, while a slide-in runs, or once a second.

import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from "react";
import { estimateTick, frameHub, useVisibleRef } from "@halvern/chart";
import { theme } from "@halvern/tokens";
import { fsScale, prefersReducedMotion, tr } from "@halvern/ui";
import { getPanelSettings } from "../../prefs/panelSettings";
import { getSymbolFilters } from "../../shared/symbols";
import { primaryFrameMs } from "../../shared/perf";
import { requestLadderFocus } from "../../services/ladderBus";
import type { TradeList } from "../../market/book/tradeList";
import { paintTape, rowAt, slideShift, tapeRowHeight, type DrawnRow } from "./tapePaint";
import { filterAndAggregate, type TapeRow } from "./tapeRows";

const PRINTS_READ = 2000;
const ROWS_KEPT = 400;
const SLIDE_MS = 150;
const REFRESH_MS = 1000;

export interface TapeCanvasProps {
  trades: TradeList;
  /** Merge consecutive prints of one price and side. */
  aggregate?: boolean;
  /** Needed for the click that centres the ladder. */
  symbol?: string;
}

let instances = 0;

const rowKey = (r: TapeRow | undefined): string => (r ? `${r.ts}|${r.price}|${r.side}` : "");

export function TapeCanvas({ trades, aggregate = true, symbol }: TapeCanvasProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const visible = useVisibleRef(boxRef);
  const [surfaceId] = useState(() => `tape-${++instances}`);
  const [minUsd, setMinUsd] = useState(0);
  const drawn = useRef<DrawnRow[]>([]);
  const inputs = useRef({ trades, aggregate, symbol, minUsd });
  useLayoutEffect(() => {
    inputs.current = { trades, aggregate, symbol, minUsd };
  }, [trades, aggregate, symbol, minUsd]);

  useEffect(() => {
    let lastKey = "";
    let lastPaint = -Infinity;
    let secondKey: string | null = null;
    let slideStart = -Infinity;
    const paint = () => {
      const box = boxRef.current;
      const canvas = canvasRef.current;
      if (!box || !canvas || !visible.current) return;
      const w = box.clientWidth;
      const h = box.clientHeight;
      if (w <= 0 || h <= 0) return;
      const now = performance.now();
      const { trades: list, aggregate: merge, symbol: sym, minUsd: min } = inputs.current;
      const key = `${list.count}|${min}|${merge ? 1 : 0}|${w}x${h}|${sym ?? ""}`;
      const sliding = now - slideStart < SLIDE_MS;
      if (!sliding && key === lastKey && now - lastPaint < REFRESH_MS) return;
      lastKey = key;
      lastPaint = now;

      const dpr = window.devicePixelRatio || 1;
      const bw = Math.round(w * dpr);
      const bh = Math.round(h * dpr);
      if (canvas.width !== bw || canvas.height !== bh) {
        canvas.width = bw;
        canvas.height = bh;
      }
      const ctx = canvas.getContext("2d");
      if (!ctx) return;
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);

      const prints = list.since(list.count - PRINTS_READ);
      const rows = filterAndAggregate(prints, min, 0, merge ? "price" : "time").slice(0, ROWS_KEPT);
      const second = rowKey(rows[1]);
      if (secondKey !== null && second !== secondKey && !prefersReducedMotion()) {
        slideStart = now;
      }
      secondKey = second;
      const scale = fsScale();
      const rowH = tapeRowHeight(scale);
      const filters = sym ? getSymbolFilters(sym) : null;
      const ladder = getPanelSettings("ladder");
      drawn.current = paintTape(ctx, {
        w,
        h,
        rows,
        colors: theme,
        fontMono: theme.fontMono,
        scale,
        tick: filters?.tickSize ?? estimateTick(rows[0]?.price),
        cutoffs: [ladder.tapeBigUsd, ladder.tapeHugeUsd, ladder.tapeMassiveUsd],
        shift: slideShift(now - slideStart, rowH),
      });
    };
    return frameHub.register({
      id: surfaceId,
      cls: "primary",
      priority: 15,
      minIntervalMs: primaryFrameMs,
      draw: paint,
    });
  }, [surfaceId, visible]);

  const onClick = (e: MouseEvent<HTMLCanvasElement>) => {
    if (!symbol) return;
    const y = e.clientY - e.currentTarget.getBoundingClientRect().top;
    const row = rowAt(drawn.current, y, tapeRowHeight(fsScale()));
    if (row) requestLadderFocus(symbol, row.price);
  };

  return (
    <div className="ht-tape" ref={boxRef}>
      <canvas className="ht-tape__canvas" ref={canvasRef} onClick={onClick} />
      <label className="ht-tape__filter" title={tr("Hide trades below, $")}>
        <span>≥ $</span>
        <input
          className="ht-input num"
          type="number"
          min={0}
          step={100}
          value={minUsd === 0 ? "" : minUsd}
          placeholder="0"
          aria-label={tr("Hide trades below, $")}
          onChange={(e) => {
            const v = Math.round(Number(e.target.value));
            setMinUsd(Number.isFinite(v) && v > 0 ? v : 0);
          }}
        />
      </label>
    </div>
  );
}
