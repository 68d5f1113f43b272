// A compact, read-only live book of one coin for the ladders mode of the chart grid, where ten or
// more sit side by side. It paints as a secondary surface of the frame hub at most ten times a
// second and only when something changed, so the main ladder and the charts always paint first.

import { useEffect, useMemo, useRef, useState } from "react";
import { estimateTick, frameHub, useVisibleRef } from "@halvern/chart";
import { theme } from "@halvern/tokens";
import { tr } from "@halvern/ui";
import { formatPrice } from "../../shared/format";
import { getSymbolFilters } from "../../shared/symbols";
import { useFeedVenueKey } from "../../prefs/marketPref";
import { drawMini } from "./drawMini";
import { MiniFeed, type LastSide } from "./miniFeed";
import {
  buildMiniFrame,
  DEFAULT_MINI_SPAN,
  miniRowCount,
  miniSpanLabel,
  nextMiniSpan,
} from "./miniFrame";

const HEADER_MS = 500;
let tiles = 0;

interface Header {
  last: number | null;
  side: LastSide;
  spreadBp: number | null;
  share: number | null;
  tick: number;
}

const EMPTY: Header = { last: null, side: null, spreadBp: null, share: null, tick: 0 };

function tickOf(symbol: string, bestBid: number | null): number {
  return getSymbolFilters(symbol)?.tickSize ?? estimateTick(bestBid);
}

export function MiniLadder({ symbol }: { symbol: string }) {
  const venue = useFeedVenueKey(symbol);
  const boxRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const visible = useVisibleRef(boxRef);
  const [surfaceId] = useState(() => `mini-ladder-${++tiles}`);
  // A fresh book for every coin and venue; it receives data only while started.
  const feed = useMemo(
    () => new MiniFeed(symbol, venue, getSymbolFilters(symbol)?.tickSize ?? null),
    [symbol, venue],
  );
  const [span, setSpan] = useState(DEFAULT_MINI_SPAN);
  const [header, setHeader] = useState<Header>(EMPTY);
  const shareRef = useRef<number | null>(null);
  const spanRef = useRef(span);

  useEffect(() => {
    spanRef.current = span;
  }, [span]);

  useEffect(() => {
    feed.start();
    return () => feed.stop();
  }, [feed]);

  useEffect(() => {
    let painted = "";
    const draw = () => {
      const box = boxRef.current;
      const canvas = canvasRef.current;
      if (!box || !canvas || !visible.current) return;
      const w = box.clientWidth;
      const h = box.clientHeight;
      if (w <= 0 || h <= 0) return;
      const m = feed.model;
      const key = `${m.lastSeq ?? -1}|${spanRef.current}|${w}|${h}|${m.lastTradePrice}`;
      if (key === painted) return;
      painted = key;
      const dpr = window.devicePixelRatio || 1;
      canvas.width = Math.round(w * dpr);
      canvas.height = Math.round(h * dpr);
      const ctx = canvas.getContext("2d");
      if (!ctx) return;
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      const frame = buildMiniFrame(
        m.bids,
        m.asks,
        tickOf(symbol, m.bestBid()),
        miniRowCount(h),
        spanRef.current,
      );
      drawMini(ctx, frame, {
        w,
        h,
        font: theme.fontMono,
        theme,
        lastPrice: m.lastTradePrice,
        lastSide: feed.lastSide,
        waitingText: tr("waiting for the book…"),
      });
      shareRef.current = frame?.bidShare ?? null;
    };
    return frameHub.register({
      id: surfaceId,
      cls: "secondary",
      priority: 40,
      minIntervalMs: () => 100,
      draw,
    });
  }, [feed, surfaceId, symbol, visible]);

  useEffect(() => {
    const read = () => {
      const m = feed.model;
      const bid = m.bestBid();
      const ask = m.bestAsk();
      const mid = bid !== null && ask !== null ? (bid + ask) / 2 : null;
      setHeader({
        last: m.lastTradePrice,
        side: feed.lastSide,
        spreadBp:
          mid !== null && bid !== null && ask !== null ? ((ask - bid) / mid) * 10_000 : null,
        share: shareRef.current,
        tick: tickOf(symbol, bid),
      });
    };
    const timer = setInterval(read, HEADER_MS);
    return () => clearInterval(timer);
  }, [feed, symbol]);

  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      setSpan((s) => nextMiniSpan(s, e.deltaY > 0));
    };
    box.addEventListener("wheel", onWheel, { passive: false });
    return () => box.removeEventListener("wheel", onWheel);
  }, []);

  const share = header.share;
  return (
    <div className="ht-mini" data-symbol={symbol} data-venue={venue}>
      <div className="ht-mini__hd">
        <span style={{ color: header.side === "sell" ? theme.bear : theme.hi }}>
          {header.last === null ? "—" : formatPrice(header.last, header.tick)}
        </span>
        <span title={tr("Spread, basis points")}>
          {header.spreadBp === null ? "—" : `${header.spreadBp.toFixed(1)}bp`}
        </span>
        <span className="ht-mini__spacer" />
        {share !== null && (
          <span title={tr("Σ bids vs Σ asks over the rows in view")} className="ht-mini__share">
            <span className="ht-mini__sharebar" style={{ background: theme.bear }}>
              <span style={{ width: `${share * 100}%`, background: theme.bull }} />
            </span>
            <span style={{ color: share >= 0.5 ? theme.bull : theme.bear }}>
              {Math.round(share * 100)}%
            </span>
          </span>
        )}
        <span title={tr("Column span — mouse wheel over the book to change")}>
          {miniSpanLabel(span)}
        </span>
      </div>
      <div ref={boxRef} className="ht-mini__book" onDoubleClick={() => setSpan(DEFAULT_MINI_SPAN)}>
        <canvas ref={canvasRef} className="ht-mini__canvas" aria-hidden="true" />
      </div>
    </div>
  );
}
