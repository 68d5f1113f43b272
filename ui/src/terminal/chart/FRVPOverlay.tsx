// The fixed-range volume profile over the chart: its own canvas layer over the price pane, with
// the zone's two edges draggable. The zone is kept per symbol and interval; the profile follows
// the candles through FrvpFeed, and its POC, VAH and VAL are the "frvp" level source.

import { useEffect, useRef } from "react";
import type uPlot from "uplot";
import {
  VOLUME_PANE_FRACTION,
  drawLevelTag,
  formatPrice,
  registerLineSource,
  rgbOfToken,
  tokenColor,
  unregisterLineSource,
  withAlpha,
  type ChartCandle,
  type FrvpResult,
  type StudyContext,
} from "@halvern/chart";
import { followPlot, type PlotFrame } from "./plotWatch";
import {
  FRVP_CHECK_MS,
  FrvpFeed,
  chooseZone,
  frvpZoneKey,
  readZone,
  storeZone,
  type FrvpZone,
} from "./frvpZone";

export interface FRVPOverlayProps {
  plot: uPlot;
  container: HTMLElement;
  candles: () => readonly ChartCandle[];
  symbol: string;
  interval: string;
}

/** The pointer within this many px of an edge grabs it. */
const EDGE_GRAB_PX = 24;

/** "VOL 1.25B", "3.4M", "12.0K", "950". */
export function frvpVolumeText(v: number): string {
  if (v >= 1e9) return `${(v / 1e9).toFixed(2)}B`;
  if (v >= 1e6) return `${(v / 1e6).toFixed(1)}M`;
  if (v >= 1e3) return `${(v / 1e3).toFixed(1)}K`;
  return v.toFixed(0);
}

/** The edge within grabbing distance of x (CSS px), the nearer one when both are. */
export function grabbedEdge(zone: FrvpZone, x: number, xPos: (t: number) => number) {
  const dl = Math.abs(x - xPos(zone.fromTs));
  const dr = Math.abs(x - xPos(zone.toTs));
  if (Math.min(dl, dr) > EDGE_GRAB_PX) return null;
  return dl <= dr ? "from" : "to";
}

export function FRVPOverlay(props: FRVPOverlayProps) {
  const { plot, container, symbol, interval } = props;
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const candlesRef = useRef(props.candles);
  useEffect(() => {
    candlesRef.current = props.candles;
  });

  useEffect(() => {
    const canvas = canvasRef.current;
    if (canvas === null) return;
    const key = frvpZoneKey(symbol, interval);
    let zone: FrvpZone | null = null;
    let frame: PlotFrame | null = null;
    let raf = 0;
    const repaint = () => {
      if (raf !== 0) return;
      raf = requestAnimationFrame(() => {
        raf = 0;
        if (frame !== null) paint(canvas, frame, zone, feed.profile);
      });
    };
    const feed = new FrvpFeed(() => candlesRef.current(), repaint);
    feed.setZone(null);

    // A zone needs bars and a visible window: chosen as soon as both exist after a switch.
    const ensureZone = () => {
      if (zone !== null) return;
      const c = candlesRef.current();
      const min = plot.scales.x?.min;
      const max = plot.scales.x?.max;
      if (c.length === 0 || min == null || max == null) return;
      zone = chooseZone(readZone(key), { min, max }, c[0]!.time, c[c.length - 1]!.time);
      storeZone(key, zone);
      feed.setZone(zone);
    };
    const retry = setInterval(ensureZone, FRVP_CHECK_MS);
    feed.start();

    const unfollow = followPlot(
      plot,
      container,
      (f) => {
        frame = f;
        ensureZone();
        paint(canvas, f, zone, feed.profile);
      },
      true,
    );

    registerLineSource(plot, "frvp", () => {
      const p = feed.profile;
      if (zone === null || p.poc === null) return [];
      const span: [number, number] = [zone.fromTs, zone.toTs];
      const rgb = rgbOfToken("warn");
      const acc = rgbOfToken("info");
      return [
        { price: p.poc, span, label: "FRVP POC", rgb },
        { price: p.vah!, span, label: "FRVP VAH", rgb: acc },
        { price: p.val!, span, label: "FRVP VAL", rgb: acc },
      ];
    });

    // Edge drags are taken before the chart's own pan sees the press.
    const over = plot.over;
    let drag: "from" | "to" | null = null;
    let pending: number | null = null;
    let cursorSet = false;
    const xOf = (e: MouseEvent) => e.clientX - over.getBoundingClientRect().left;
    const xPos = (t: number) => plot.valToPos(t, "x");
    const hover = (e: MouseEvent) => {
      if (drag !== null) return;
      const near = zone !== null && grabbedEdge(zone, xOf(e), xPos) !== null;
      if (near !== cursorSet) {
        over.style.cursor = near ? "ew-resize" : "";
        cursorSet = near;
      }
    };
    const down = (e: MouseEvent) => {
      if (e.button !== 0 || zone === null) return;
      const edge = grabbedEdge(zone, xOf(e), xPos);
      if (edge === null) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      drag = edge;
      window.addEventListener("mousemove", move);
      window.addEventListener("mouseup", up);
    };
    const move = (e: MouseEvent) => {
      pending = xOf(e);
      if (raf !== 0) return;
      raf = requestAnimationFrame(() => {
        raf = 0;
        if (drag === null || zone === null || pending === null) return;
        const t = plot.posToVal(pending, "x");
        const next =
          drag === "from"
            ? { fromTs: Math.min(t, zone.toTs - 1), toTs: zone.toTs }
            : { fromTs: zone.fromTs, toTs: Math.max(t, zone.fromTs + 1) };
        zone = next;
        storeZone(key, next);
        feed.setZone(next);
        if (frame !== null) paint(canvas, frame, zone, feed.profile);
      });
    };
    const up = () => {
      drag = null;
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    over.addEventListener("mousemove", hover);
    over.addEventListener("mousedown", down, { capture: true });

    return () => {
      up();
      over.removeEventListener("mousemove", hover);
      over.removeEventListener("mousedown", down, { capture: true });
      if (cursorSet) over.style.cursor = "";
      unregisterLineSource(plot, "frvp");
      unfollow();
      feed.stop();
      clearInterval(retry);
      if (raf !== 0) cancelAnimationFrame(raf);
      plot.redraw(false, false);
    };
  }, [plot, container, symbol, interval]);

  return (
    <canvas
      ref={canvasRef}
      className="ht-frvp"
      data-testid="frvp-layer"
      style={{ position: "absolute", pointerEvents: "none" }}
    />
  );
}

function paint(
  canvas: HTMLCanvasElement,
  f: PlotFrame,
  zone: FrvpZone | null,
  profile: FrvpResult,
): void {
  const dpr = typeof devicePixelRatio === "number" && devicePixelRatio > 0 ? devicePixelRatio : 1;
  Object.assign(canvas.style, {
    left: `${f.left}px`,
    top: `${f.top}px`,
    width: `${f.width}px`,
    height: `${f.height}px`,
  });
  const w = Math.round(f.width * dpr);
  const h = Math.round(f.height * dpr);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  const ctx = canvas.getContext("2d");
  if (ctx === null) return;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, w, h);
  if (zone === null) return;
  const x0 = f.xPos(zone.fromTs);
  const x1 = f.xPos(zone.toTs);
  canvas.dataset.zone = `${zone.fromTs},${zone.toTs}`;
  canvas.dataset.poc = profile.poc === null ? "" : String(profile.poc);
  if (x1 - x0 < 2) return;
  ctx.scale(dpr, dpr);
  const pane = f.height * (1 - VOLUME_PANE_FRACTION);
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, 0, f.width, pane);
  ctx.clip();
  const bull = tokenColor("bull");
  const bear = tokenColor("bear");
  const maxW = Math.min(0.4 * (x1 - x0), 120);
  for (const l of profile.levels) {
    const yTop = f.yPos(l.priceTop);
    const hh = Math.max(1, f.yPos(l.priceBottom) - yTop - 1);
    const barW = l.normVol * maxW;
    const bearW = (1 - l.bullFrac) * barW;
    ctx.fillStyle = withAlpha(bear, 0.22);
    ctx.fillRect(x1 - bearW, yTop, bearW, hh);
    ctx.fillStyle = withAlpha(bull, 0.22);
    ctx.fillRect(x1 - barW, yTop, barW - bearW, hh);
  }
  const sctx = ctx as unknown as StudyContext;
  const line = (price: number, color: string, width: number, dash: number[]) => {
    const y = f.yPos(price);
    ctx.setLineDash(dash);
    ctx.beginPath();
    ctx.moveTo(0, y);
    ctx.lineTo(f.width, y);
    ctx.strokeStyle = color;
    ctx.lineWidth = width;
    ctx.stroke();
    ctx.setLineDash([]);
    return y;
  };
  const info = tokenColor("info");
  for (const [label, price] of [
    ["VAH", profile.vah],
    ["VAL", profile.val],
  ] as const) {
    if (price === null) continue;
    const y = line(price, withAlpha(info, 0.6), 1, [4, 4]);
    drawLevelTag(sctx, f.width - 4, y, `${label} ${formatPrice(price)}`, rgbOfToken("info"), 1, {
      align: "right",
    });
  }
  if (profile.poc !== null) {
    const y = line(profile.poc, withAlpha(tokenColor("warn"), 0.85), 1.5, [5, 3]);
    drawLevelTag(sctx, f.width - 4, y, `POC ${formatPrice(profile.poc)}`, rgbOfToken("warn"), 1, {
      align: "right",
      bold: true,
    });
  }
  const mid = pane / 2;
  for (const [x, inward] of [
    [x0, 1],
    [x1, -1],
  ] as const) {
    ctx.fillStyle = withAlpha(bull, 0.15);
    ctx.fillRect(x - 3, 0, 6, pane);
    ctx.fillStyle = withAlpha(bull, 0.5);
    ctx.fillRect(x - 0.75, 0, 1.5, pane);
    ctx.beginPath();
    ctx.moveTo(x, mid - 6);
    ctx.lineTo(x + 6 * inward, mid);
    ctx.lineTo(x, mid + 6);
    ctx.closePath();
    ctx.fillStyle = withAlpha(bull, 0.8);
    ctx.fill();
  }
  const text = `VOL ${frvpVolumeText(profile.totalVolume)}`;
  ctx.font = `bold 10px "JetBrains Mono", monospace`;
  const tw = ctx.measureText(text).width + 10;
  const bx = Math.max(0, x0 + 4);
  ctx.fillStyle = "rgba(5,10,25,0.85)";
  ctx.fillRect(bx, 4, tw, 16);
  ctx.strokeStyle = withAlpha(bull, 0.7);
  ctx.lineWidth = 1;
  ctx.strokeRect(bx + 0.5, 4.5, tw - 1, 15);
  ctx.fillStyle = bull;
  ctx.textBaseline = "middle";
  ctx.fillText(text, bx + 5, 12);
  ctx.restore();
}
