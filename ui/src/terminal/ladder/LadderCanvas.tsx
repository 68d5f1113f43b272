// The interactive ladder: a background canvas for the grid (painted by the grid worker or on the
// page) under a foreground canvas that takes all input. It never re-renders per market message:
// its frame loop, one surface of the window's frame hub, reads the model and the prints itself.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { frameHub, useVisibleRef } from "@halvern/chart";
import { theme } from "@halvern/tokens";
import { fpx, prefersReducedMotion, tr } from "@halvern/ui";
import { primaryFrameMs } from "../../shared/perf";
import {
  attachLadderCanvas,
  detachLadderCanvas,
  sendLadderFrame,
  subscribeLadderRenderMode,
} from "./gridClient";
import { subscribeDrawings } from "./drawingsFeed";
import { subscribeGlobalLevels } from "./globalLevels";
import { ladderAwaitsFirstFrame, ladderPaintedLive } from "./firstFrame";
import { registerKeyLayer } from "../../trading/keyGate";
import { consumePendingLadderFocus, subscribeLadderFocus } from "../../services/ladderBus";
import { liqReferencePrice, loadLiqLevels, subscribeLiqLevels } from "./liqLevels";
import { priceDecimals } from "./gridFormat";
import { tagLeft, tagRight, toastLaneBox, type Edge } from "./ladderForeground";
import { LadderView, type GridTarget, type LadderInputs, type LadderOverlay } from "./ladderView";
import type { Calibrator } from "./calibrationPresets";

export interface LadderCanvasProps extends Omit<LadderInputs, "onOverlay" | "onEdgePulse"> {
  onCalibrator?: (calibrator: Calibrator | null) => void;
  /** Where the panel's cards may stand (px from the ladder's left), each time it moves: left of
   *  the price column and off the tags, so that a card hides no price and no order. */
  onToastLane?: (box: { left: number; width: number }) => void;
}

const NO_OVERLAY: LadderOverlay = { wall: null, pnl: null, cancel: null, away: null };
/** The page's timeline mark of its first ladder frame drawn around a live book; the start-up
 *  benchmark (core/bench/startup.mjs) reads it. */
const FIRST_LIVE_LADDER_MARK = "ht:first-live-ladder-frame";
const LIQ_FIRST_MS = 500;
const LIQ_EVERY_MS = 5 * 60_000;

let instances = 0;
let liveFrameMarked = false;

const typing = (target: EventTarget | null): boolean =>
  target instanceof HTMLElement && /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName);

export function LadderCanvas(props: LadderCanvasProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  const bgRef = useRef<HTMLCanvasElement>(null);
  const fgRef = useRef<HTMLCanvasElement>(null);
  const visible = useVisibleRef(boxRef);
  const [overlay, setOverlay] = useState<LadderOverlay>(NO_OVERLAY);
  // Each trigger re-creates its edge's strip, so the fade starts over.
  const [pulses, setPulses] = useState({ top: 0, bottom: 0 });
  const [onEdgePulse] = useState(
    () => (edge: Edge) => setPulses((p) => ({ ...p, [edge]: p[edge] + 1 })),
  );
  const [view] = useState(() => new LadderView({ ...props, onOverlay: setOverlay, onEdgePulse }));
  const [surfaceId] = useState(() => `ladder-${++instances}`);
  // A fresh background element after a render-mode change or a worker failure: an element that
  // handed its drawing control to the worker can never paint on the page again.
  const [bgKey, setBgKey] = useState(0);
  const target = useRef<GridTarget>({ kind: "none" });
  const toastLane = useRef<string | null>(null);
  const onToastLaneRef = useRef(props.onToastLane);

  useLayoutEffect(() => {
    onToastLaneRef.current = props.onToastLane;
    view.update({ ...props, onOverlay: setOverlay, onEdgePulse });
  }, [view, props, onEdgePulse]);

  const { symbol, tick, onCalibrator } = props;
  useEffect(() => {
    onCalibrator?.(() => view.calibrator());
  }, [view, tick, onCalibrator]);
  // A shown ladder's first live frame goes before the charts mounted beside it (a ladder in a
  // hidden tab has no size and holds no chart back).
  useEffect(() => {
    const box = boxRef.current;
    if (box === null || box.clientWidth <= 0 || box.clientHeight <= 0) return;
    return ladderAwaitsFirstFrame();
  }, []);
  // A closed ladder no longer vouches for the bot it saw.
  useEffect(() => () => view.botVerdict.end(), [view]);

  useEffect(() => {
    const bg = bgRef.current;
    if (!bg) return;
    const id = attachLadderCanvas(bg);
    if (id === null) {
      const ctx = bg.getContext("2d", { alpha: false });
      target.current = ctx ? { kind: "main", ctx } : { kind: "none" };
    } else {
      target.current = { kind: "worker", send: (frame) => sendLadderFrame(id, frame) };
    }
    view.invalidate();
    const off = subscribeLadderRenderMode(() => {
      view.invalidate();
      if (id !== null) setBgKey((k) => k + 1);
    });
    return () => {
      off();
      target.current = { kind: "none" };
      if (id !== null) detachLadderCanvas(id);
    };
  }, [bgKey, view]);

  useEffect(() => {
    const paint = () => {
      const box = boxRef.current;
      const fg = fgRef.current;
      const bg = bgRef.current;
      if (!box || !fg || !bg || !visible.current) return;
      const w = box.clientWidth;
      const h = box.clientHeight;
      if (w <= 0 || h <= 0) return;
      const dpr = window.devicePixelRatio || 1;
      const grid = target.current;
      if (!view.wantsPaint(Date.now())) return;
      const bw = Math.round(w * dpr);
      const bh = Math.round(h * dpr);
      if (fg.width !== bw || fg.height !== bh) {
        fg.width = bw;
        fg.height = bh;
      }
      if (grid.kind === "main" && (bg.width !== bw || bg.height !== bh)) {
        bg.width = bw;
        bg.height = bh;
      }
      const fctx = fg.getContext("2d");
      fctx?.setTransform(1, 0, 0, 1, 0, 0);
      fctx?.clearRect(0, 0, bw, bh);
      fctx?.setTransform(dpr, 0, 0, dpr, 0, 0);
      view.frame({
        fg: fctx,
        w,
        h,
        dpr,
        grid,
        theme,
        fontMono: theme.fontMono,
        fontSize: fpx(12),
        reducedMotion: prefersReducedMotion(),
      });
      // The painted rows' geometry, for whoever reads the ladder from outside (the desktop
      // tests aim the real pointer with it).
      const l = view.layout;
      if (l !== null) {
        if (!liveFrameMarked) {
          liveFrameMarked = true;
          performance.mark(FIRST_LIVE_LADDER_MARK);
          ladderPaintedLive();
        }
        const geometry = {
          top: String(l.top),
          step: String(l.step),
          priceX: String(Math.round(l.frame.priceX)),
          myX: String(Math.round(l.frame.myX)),
          tagX: String(Math.round(tagLeft(l.frame))),
          tagRight: String(Math.round(tagRight(l.frame))),
        };
        for (const [key, value] of Object.entries(geometry)) {
          if (fg.dataset[key] !== value) fg.dataset[key] = value;
        }
        const lane = toastLaneBox(l.frame);
        const laneKey = `${Math.round(lane.left)},${Math.round(lane.width)}`;
        if (toastLane.current !== laneKey) {
          toastLane.current = laneKey;
          onToastLaneRef.current?.({ left: Math.round(lane.left), width: Math.round(lane.width) });
        }
      }
      const tel = view.telemetry();
      if (tel) {
        fg.dataset.fps = String(tel.fps);
        for (const [key, value] of [
          ["seq", tel.seq],
          ["latencyMs", tel.latencyMs],
          ["feedAgeMs", tel.feedAgeMs],
        ] as const) {
          if (value === null) delete fg.dataset[key];
          else fg.dataset[key] = String(value);
        }
      }
    };
    return frameHub.register({
      id: surfaceId,
      cls: "primary",
      priority: 0,
      minIntervalMs: primaryFrameMs,
      draw: paint,
    });
  }, [surfaceId, view, visible]);

  useEffect(() => {
    const fg = fgRef.current;
    if (!fg) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      if (e.ctrlKey) view.zoomWheel(e.deltaY, boxRef.current?.clientHeight ?? null);
      else view.scroll(e.deltaY);
    };
    fg.addEventListener("wheel", onWheel, { passive: false });
    return () => fg.removeEventListener("wheel", onWheel);
  }, [view]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && view.gestureActive()) {
        view.cancelGesture();
        return;
      }
      if (typing(e.target)) return;
      if (e.code === "Space") {
        e.preventDefault();
        view.follow();
      } else if (e.ctrlKey && (e.key === "ArrowUp" || e.key === "ArrowDown")) {
        if (view.zoomKey(e.key === "ArrowDown")) e.preventDefault();
      }
    };
    window.addEventListener("keydown", onKey);
    // A drag under way owns the keyboard: its Escape ends the drag and never reaches the hotkeys.
    const offLayer = registerKeyLayer("drag", () => view.gestureActive());
    const timer = setInterval(() => view.checkRecentre(), 250);
    const off = subscribeLadderFocus((req) => view.focus(req));
    return () => {
      offLayer();
      window.removeEventListener("keydown", onKey);
      clearInterval(timer);
      off();
    };
  }, [view]);

  // Context layers of the foreground: a change of any of them repaints, and the liquidation
  // levels are loaded 500 ms after the ladder starts and every 5 minutes while they are shown.
  const showLiq = props.view.showLiqLevels;
  useEffect(() => {
    const offs = [subscribeLiqLevels, subscribeGlobalLevels, subscribeDrawings].map((sub) =>
      sub(() => view.invalidate()),
    );
    if (!showLiq) return () => offs.forEach((off) => off());
    const load = () => {
      const ref = liqReferencePrice(props.model);
      if (ref !== null) void loadLiqLevels(symbol, ref);
    };
    const first = setTimeout(load, LIQ_FIRST_MS);
    const timer = setInterval(load, LIQ_EVERY_MS);
    return () => {
      offs.forEach((off) => off());
      clearTimeout(first);
      clearInterval(timer);
    };
  }, [symbol, view, showLiq, props.model]);

  useEffect(() => {
    const pending = consumePendingLadderFocus(symbol);
    if (pending) view.focus(pending);
  }, [symbol, view]);

  const local = (e: { clientX: number; clientY: number }) => {
    const r = fgRef.current?.getBoundingClientRect();
    return r ? { x: e.clientX - r.left, y: e.clientY - r.top } : { x: 0, y: 0 };
  };
  const decimals = priceDecimals(view.tick());
  const cancel = overlay.cancel;

  return (
    <div ref={boxRef} className="ht-ladder">
      <canvas key={bgKey} ref={bgRef} className="ht-ladder__bg" aria-hidden="true" />
      <canvas
        ref={fgRef}
        className="ht-ladder__fg"
        tabIndex={-1}
        onPointerDown={(e) => {
          e.currentTarget.focus({ preventScroll: true });
          const p = local(e);
          if (view.pointerDown(p.x, p.y)) e.currentTarget.setPointerCapture(e.pointerId);
        }}
        onPointerMove={(e) => {
          const p = local(e);
          view.pointerMove(p.x, p.y);
          e.currentTarget.style.cursor = view.cursor;
        }}
        onPointerUp={() => view.pointerUp()}
        onPointerCancel={() => view.cancelGesture()}
        onPointerLeave={(e) => {
          const to = e.relatedTarget;
          view.pointerLeave(to instanceof Element && to.closest("[data-order-cancel]") !== null);
        }}
        onDoubleClick={(e) => {
          const p = local(e);
          view.doubleClick(p.x, p.y);
        }}
        onClick={(e) => {
          const p = local(e);
          view.click(p.x, p.y, e);
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          const p = local(e);
          view.contextClick(p.x, p.y, e);
        }}
      />
      {pulses.top > 0 && (
        <div key={`t${pulses.top}`} className="ht-edge-pulse ht-edge-pulse--top" />
      )}
      {pulses.bottom > 0 && (
        <div key={`b${pulses.bottom}`} className="ht-edge-pulse ht-edge-pulse--bottom" />
      )}
      {overlay.away !== null && (
        <div
          className={`ht-ladder__away ht-ladder__away--${overlay.away}`}
          data-away={overlay.away}
          role="status"
          title={
            overlay.away === "top"
              ? tr("The price is above the visible rows")
              : tr("The price is below the visible rows")
          }
        >
          {overlay.away === "top" ? "▲" : "▼"}
        </div>
      )}
      {overlay.wall && (
        <div className="ht-ladder__tip" style={{ left: overlay.wall.x, top: overlay.wall.y }}>
          <div>
            ${Math.round(overlay.wall.record.value_usd / 1000)}k · z=
            {overlay.wall.record.zscore.toFixed(1)}
          </div>
          <div>
            {tr("lifetime")} {Math.round(overlay.wall.record.lifetime_sec)}s
          </div>
        </div>
      )}
      {overlay.pnl && (
        <div
          className="ht-ladder__tip"
          style={{
            left: overlay.pnl.x,
            top: overlay.pnl.y,
            color: overlay.pnl.pnl >= 0 ? theme.bull : theme.bear,
          }}
        >
          PnL @ {overlay.pnl.price.toFixed(decimals)}: {overlay.pnl.pnl >= 0 ? "+" : ""}$
          {overlay.pnl.pnl.toFixed(2)}
        </div>
      )}
      {cancel && (
        <button
          type="button"
          className="ht-ladder__cancel"
          data-order-cancel=""
          style={{ top: cancel.y - 7 }}
          title={`Cancel ${cancel.order.side} ${cancel.order.qty} @ ${cancel.order.price.toFixed(decimals)}`}
          onClick={() => {
            props.onCancelAt?.(cancel.order.price);
            view.hideCancel();
          }}
          onPointerLeave={() => view.hideCancel()}
        >
          ✕
        </button>
      )}
    </div>
  );
}
