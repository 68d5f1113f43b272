// The ladder canvas's behaviour without React: the redraw gate, the centre with its auto-follow,
// recentre zone and easing, auto-fit, the zoom of the step, wheel scrolling and the auto-recentre
// timing, focus requests, hover, and what a click means. The component hands it the elements'
// sizes and a painting target each frame and forwards the input events.

import {
  calibrateLadder,
  calibrateStep,
  MAX_MULTIPLIER,
  type LadderCalibration,
} from "./calibration";
import { estimateTick, type VolumeNode } from "@halvern/chart";
import { getUiPrefs } from "../../prefs/uiPrefs";
import { DensityModel } from "./density";
import { drawGrid, type GridContext } from "./drawGrid";
import { ROW_HEIGHT } from "./gridFrame";
import { HitModel } from "./hits";
import { clusterDebug, type ClusterModel } from "../../market/cluster/clusterModel";
import { drawingPricesAt, getDrawings } from "./drawingsFeed";
import { getGlobalLevels } from "./globalLevels";
import { getLiqLevels, getRealisedLevels } from "./liqLevels";
import { dragClusterCols } from "./footprintWidth";
import { inTagZone, LadderForeground, type Edge, type SituationPreview } from "./ladderForeground";
import { BotVerdictReporter } from "./botVerdict";
import { reportLocalBot } from "../screener/bots";
import { isHighlightWorthy, medianValueUsd } from "../radar/walls";
import { LadderGrid, type GridResult, type GridTheme, type WallRecord } from "./ladderGrid";
import { setLadderHoverPrice, type LadderFocusRequest } from "../../services/ladderBus";
import { round8, type LadderModel } from "../../market/book/model";
import type { TradeList } from "../../market/book/tradeList";
import { pulseStart, type PulseKey } from "../../trading/session/trailPulse";
import {
  mean,
  stdev,
  surfaceNormal,
  type NormalStats,
  type VolumeFilterRule,
} from "./adaptiveNormal";
import type { LadderViewProps } from "./viewProps";
import { fineDetail } from "./volumeNodeRow";
import {
  modifierMatches,
  resolveLadderClick,
  type MouseGestures,
  type ModifierFlags,
} from "../../prefs/mouseGestures";

export interface LadderInputs {
  symbol: string;
  model: LadderModel;
  trades: TradeList;
  tick: number;
  multiplier: number;
  /** The ladder has no step set: fit the column to ±2 % of the price once (again when the tick
   *  changes). */
  autoFit: boolean;
  view: LadderViewProps;
  walls: readonly WallRecord[];
  volumeRules: readonly VolumeFilterRule[];
  gestures: MouseGestures;
  /** A step zoomed to, or the fit's (`fitted`). */
  onMultiplier?: (m: number, fitted?: boolean) => void;
  onOrderClick?: (side: "BUY" | "SELL", price: number, isStop: boolean, isMarket: boolean) => void;
  onCancelAt?: (price: number) => void;
  onOpenSettings?: (category: "clusters" | "ticks") => void;
  onSpan?: (belowPct: number, abovePct: number) => void;
  onCentred?: (sticky: boolean) => void;
  /** Own resting orders; none until the trading session is connected. */
  orders?: readonly MyOrder[];
  entryPrice?: number | null;
  /** Signed position size; 0 without a position. */
  positionSize?: number;
  onModifyStop?: (entrySide: Side, price: number) => void;
  /** `fromPrice` is the target's price before a drag; null for a click that moves the target. */
  onModifyTarget?: (entrySide: Side, price: number, fromPrice: number | null) => void;
  onModifyLimit?: (order: MyOrder, price: number) => void;
  onToggleTrail?: (kind: "sl" | "tp", price: number) => void;
  /** The stop distance a new order at a hovered price would carry; no preview without it. */
  previewSlDistance?: (price: number) => number | null;
  /** A shared idea's plan, previewed while no position is open. */
  situation?: SituationPreview | null;
  onCellWidth?: (width: number) => void;
  /** The footprint's width units while its boundary is dragged. */
  onClusterCols?: (units: number) => void;
  /** The footprint area's width in whole px, each time it changes. */
  onFootprintPx?: (px: number) => void;
  /** The coin's footprint buckets; the footprint column stays empty without them. */
  clusters?: ClusterModel;
  /** The coin's 7-day volume profile, whose nodes mark the rows; none without it. */
  volumeProfile?: VolumeProfileSource;
  /** A large print beyond the view flashes this edge of the panel. */
  onEdgePulse?: (edge: Edge) => void;
  /** Seconds of prints the tape's normal size is taken over. */
  normalWindowSec?: number;
  /** Book and tape statistics for the volume-filter editor, at most every 900 ms. */
  onSurfaceStats?: (book: NormalStats, tape: NormalStats) => void;
  /** The tooltips and the cancel button changed. */
  onOverlay?: (overlay: LadderOverlay) => void;
}

export type Side = "BUY" | "SELL";

export interface VolumeProfileSource {
  /** Changes whenever the profile does. */
  readonly rev: number;
  nodes(): VolumeNode[];
}

export interface MyOrder {
  price: number;
  side: Side;
  /** 0 for a close-position order. */
  qty: number;
  kind: "LIMIT" | "SL" | "TP";
  pending: boolean;
  orderId?: string | number;
  /** A stop or target that follows the price at its gap. */
  trailing?: boolean;
  /** The gap a trailing stop or target keeps to the price. */
  trailGap?: number;
}

export interface LadderDrag {
  order: MyOrder;
  target: number;
  forbidden: boolean;
}

/** What the page elements above the canvases show. */
export interface LadderOverlay {
  wall: { x: number; y: number; record: WallRecord } | null;
  pnl: { x: number; y: number; price: number; pnl: number } | null;
  cancel: { order: MyOrder; y: number } | null;
  /** The edge beyond which the live price lies while it is off the visible rows. */
  away: Edge | null;
}

const NO_OVERLAY: LadderOverlay = { wall: null, pnl: null, cancel: null, away: null };

/** Where this frame's grid goes: the worker's surface, the page's own context, or nowhere (a
 *  failed hand-over). */
export type GridTarget =
  | { kind: "worker"; send: (frame: GridResult["frame"]) => void }
  | { kind: "main"; ctx: GridContext }
  | { kind: "none" };

export interface FrameEnv {
  w: number;
  h: number;
  dpr: number;
  grid: GridTarget;
  theme: GridTheme;
  fontMono: string;
  fontSize: number;
  reducedMotion: boolean;
  /** The foreground canvas's context in CSS px, or null when there is none. */
  fg?: CanvasRenderingContext2D | null;
}

export interface Telemetry {
  fps: number;
  seq: number | null;
  latencyMs: number | null;
  feedAgeMs: number | null;
}

const FOLLOW_ZONE_ROWS = 3;
const EASE_MS = 160;
const HEARTBEAT_MS = 1000;
const RECENTRE_AFTER_MS = 4000;
const FOCUS_HOLD_MS = 6500;
const FOCUS_PULSE_MS = 6000;
const ZOOM_FACTOR = 1.25;
const STATS_EVERY_MS = 900;

export class LadderView {
  centre: number | null = null;
  sticky = true;
  lastInteraction = 0;
  noRecentreUntil = 0;
  drawn: number | null = null;
  private ease: { from: number; start: number } | null = null;
  focusPulse: { price: number; until: number } | null = null;
  hoverPrice: number | null = null;
  dirty = true;
  private paintedSeq = -1;
  private paintedTrades = -1;
  private paintedClusters = -1;
  private paintedProfile = -1;
  private nodesCache: { source: VolumeProfileSource; rev: number; nodes: VolumeNode[] } | null =
    null;
  private paintedAt = -Infinity;
  private paintTimes: number[] = [];
  private telemetryAt = -Infinity;
  private autoFitDone = false;
  private densitySeq: number | null = null;
  private hitCursor: number | null = null;
  private span: string | null = null;
  private footprintPx = -1;
  private statsAt = -Infinity;
  readonly grid = new LadderGrid();
  readonly density = new DensityModel();
  readonly hits = new HitModel();
  readonly foreground = new LadderForeground(this.hits);
  readonly botVerdict = new BotVerdictReporter(reportLocalBot);
  dragStart: { y: number; order: MyOrder } | null = null;
  /** The row drawn under the pointer when the button went down: what the click trades. */
  private pressPrice: number | null = null;
  /** The click that ends a press on an order is the press's, never a trade. */
  private swallowClick = false;
  drag: LadderDrag | null = null;
  resizingCell = false;
  resizingFootprint = false;
  cursor = "default";
  overlay: LadderOverlay = NO_OVERLAY;
  /** The last painted layout, for pointer geometry. */
  layout: GridResult | null = null;
  rows = 42;

  constructor(
    public inputs: LadderInputs,
    private readonly now: () => number = Date.now,
  ) {}

  /** Paint on the next turn of the frame loop. */
  invalidate(): void {
    this.dirty = true;
  }

  /** New inputs from the panel; a changed symbol starts the view over. */
  update(next: LadderInputs): void {
    const prev = this.inputs;
    this.inputs = next;
    if (next.symbol !== prev.symbol || next.model !== prev.model) this.switchSymbol();
    else if (next.tick !== prev.tick) this.autoFitDone = false;
    if (next.autoFit && !prev.autoFit) this.autoFitDone = false;
    this.dirty = true;
  }

  private switchSymbol(): void {
    this.foreground.resetLevels();
    this.density.reset();
    this.hits.reset();
    this.grid.reset();
    this.hitCursor = null;
    this.densitySeq = null;
    this.centre = null;
    this.drawn = null;
    this.ease = null;
    this.setSticky(true);
    this.autoFitDone = false;
  }

  private setSticky(on: boolean): void {
    if (this.sticky === on) return;
    this.sticky = on;
    this.inputs.onCentred?.(on);
  }

  /** The instrument's tick, else a guess from the price until its filters are known. */
  tick(): number {
    return this.inputs.tick > 0 ? this.inputs.tick : estimateTick(this.mid());
  }

  private step(): number {
    return this.tick() * Math.max(1, Math.round(this.inputs.multiplier));
  }

  mid(): number | null {
    const bid = this.inputs.model.bestBid();
    const ask = this.inputs.model.bestAsk();
    if (bid !== null && ask !== null) return (bid + ask) / 2;
    return bid ?? ask;
  }

  /** Whether anything would change on screen: the redraw gate. */
  wantsPaint(t: number): boolean {
    if (this.focusPulse && t >= this.focusPulse.until) this.focusPulse = null;
    const { model, trades } = this.inputs;
    return (
      this.dirty ||
      this.focusPulse !== null ||
      (model.lastSeq ?? 0) !== this.paintedSeq ||
      trades.count !== this.paintedTrades ||
      (this.inputs.clusters?.rev ?? -1) !== this.paintedClusters ||
      (this.inputs.volumeProfile?.rev ?? -1) !== this.paintedProfile ||
      t - this.paintedAt >= HEARTBEAT_MS
    );
  }

  /** One turn of the frame loop; returns whether it painted. */
  frame(env: FrameEnv): boolean {
    const t = this.now();
    if (!this.wantsPaint(t)) return false;
    const { model, trades } = this.inputs;
    const tick = this.tick();
    this.dirty = false;
    this.paintedSeq = model.lastSeq ?? 0;
    this.paintedTrades = trades.count;
    this.paintedClusters = this.inputs.clusters?.rev ?? -1;
    this.paintedProfile = this.inputs.volumeProfile?.rev ?? -1;
    this.paintedAt = t;
    this.paintTimes.push(t);
    while ((this.paintTimes[0] ?? t) <= t - 1000) this.paintTimes.shift();

    const step = this.step();
    const mid = this.mid();
    // The rows under a resting pointer or a drag hold still: the row the trader aims at is the
    // row a press trades.
    const hold = this.interacting() && this.drawn !== null;
    if (this.sticky && mid !== null && !hold) {
      if (this.centre === null || Math.abs(mid - this.centre) > FOLLOW_ZONE_ROWS * step) {
        this.centre = mid;
      }
    }
    if (mid !== null && model.lastSeq !== this.densitySeq) {
      this.densitySeq = model.lastSeq;
      this.density.sample(model.bids, model.asks, mid, t);
    }
    this.feedTrades(t, env.reducedMotion);
    this.hits.tick(t);
    this.botVerdict.observe(this.inputs.symbol, this.hits.botSummary(), t);

    if (hold && this.centre === null) this.centre = this.drawn;
    const target = this.centre ?? mid;
    if (target === null || !(tick > 0)) return true;

    if (this.drawn === null) this.drawn = target;
    if (hold) {
      this.ease = null;
    } else if (
      Math.abs(target - this.drawn) > FOLLOW_ZONE_ROWS * step &&
      !this.ease &&
      !env.reducedMotion
    ) {
      this.ease = { from: this.drawn, start: t };
    }
    if (this.ease) {
      const k = Math.min(1, (t - this.ease.start) / EASE_MS);
      this.drawn = this.ease.from + (target - this.ease.from) * (1 - (1 - k) ** 2);
      if (k >= 1 || Math.abs(target - this.drawn) < step / 2) {
        this.drawn = target;
        this.ease = null;
      } else {
        this.dirty = true;
      }
    } else {
      this.drawn = target;
    }

    this.rows = Math.floor(env.h / ROW_HEIGHT);
    if (this.inputs.autoFit && !this.autoFitDone && mid !== null && this.rows >= 14) {
      this.autoFitDone = true;
      const fitted = calibrateStep(mid, tick, this.rows);
      if (fitted !== Math.max(1, Math.round(this.inputs.multiplier))) {
        // This frame draws at the fit already: the panel's answer (the step it keeps, or holds
        // while the tick is a guess) comes back through `update` one render later, and a frame
        // left blank until then held the first live ladder back by a whole frame at start-up.
        this.inputs = { ...this.inputs, multiplier: fitted };
        this.inputs.onMultiplier?.(fitted, true);
      }
    }

    const result = this.grid.build({
      model,
      trades,
      now: t,
      w: env.w,
      h: env.h,
      dpr: env.dpr,
      tick,
      multiplier: this.inputs.multiplier,
      centre: this.drawn,
      storedCentre: this.centre,
      view: this.inputs.view,
      theme: env.theme,
      fontMono: env.fontMono,
      fontSize: env.fontSize,
      walls: this.inputs.walls,
      volumeRules: this.inputs.volumeRules,
      reducedMotion: env.reducedMotion,
      clusters: this.inputs.view.showClusters
        ? this.inputs.clusters?.rollingCells(this.inputs.view.clusterTfSeconds, 5)
        : undefined,
      // The feed's diagnosis speaks of the terminal's cluster feed: a ladder without one (the
      // settings preview) has nothing of it to show.
      footprintDebug: this.inputs.clusters
        ? { symbol: this.inputs.symbol, debug: clusterDebug }
        : undefined,
    });
    this.layout = result;
    this.setOverlay({ ...this.overlay, away: awayEdge(mid, result) });
    if (result.animating) this.dirty = true;
    if (env.grid.kind === "worker") env.grid.send(result.frame);
    else if (env.grid.kind === "main") drawGrid(env.grid.ctx, result.frame);
    if (env.fg) this.paintForeground(env.fg, result, t, env);
    this.reportSpan(result, mid);
    const px = Math.round(result.frame.clW);
    if (px !== this.footprintPx) {
      this.footprintPx = px;
      this.inputs.onFootprintPx?.(px);
    }
    this.reportStats(result, t);
    return true;
  }

  private reportStats(result: GridResult, t: number): void {
    const { onSurfaceStats, volumeRules, trades } = this.inputs;
    if (!onSurfaceStats || volumeRules.length === 0 || t - this.statsAt < STATS_EVERY_MS) return;
    const book = result.bookStats;
    const windowMs = (this.inputs.normalWindowSec ?? 300) * 1000;
    const usd = trades.recent(t - windowMs).map((tr) => tr.price * tr.qty);
    if (!book || !(book.mean > 0) || !usd.some((v) => v > 0)) return;
    this.statsAt = t;
    onSurfaceStats(book, {
      normal: surfaceNormal("tape", usd),
      mean: mean(usd),
      stdev: stdev(usd),
    });
  }

  /** New prints go to the conveyor, which feeds the hit model; the first frame only sets the
   *  cursor, so a joining ladder does not fly the whole backlog. */
  private feedTrades(t: number, reducedMotion: boolean): void {
    const { trades } = this.inputs;
    if (this.hitCursor !== null) {
      const ctx = {
        view: this.inputs.view,
        step: this.step(),
        top: this.layout?.top ?? null,
        rows: this.rows,
        highlightUsd: this.layout?.highlightUsd ?? Infinity,
        reducedMotion,
      };
      for (const tr of trades.since(this.hitCursor)) {
        const edge = this.foreground.addTrade(tr, ctx, t);
        if (edge) this.inputs.onEdgePulse?.(edge);
      }
    }
    this.hitCursor = trades.count;
  }

  private paintForeground(
    ctx: CanvasRenderingContext2D,
    result: GridResult,
    t: number,
    env: FrameEnv,
  ): void {
    const drag = this.drag;
    const { symbol } = this.inputs;
    const waving = this.foreground.paint(ctx, {
      frame: result.frame,
      top: result.top,
      step: result.step,
      theme: env.theme,
      view: this.inputs.view,
      now: t,
      reducedMotion: env.reducedMotion,
      hoverPrice: this.hoverPrice,
      focusPulse: this.focusPulse,
      mid: this.mid(),
      centre: this.drawn,
      orders: this.inputs.orders ?? [],
      dragging: drag
        ? {
            kind: drag.order.kind,
            price: drag.order.price,
            target: drag.target,
            forbidden: drag.forbidden,
          }
        : null,
      entryPrice: this.inputs.entryPrice ?? null,
      positionSize: this.inputs.positionSize ?? 0,
      lastPrice: this.inputs.model.lastTradePrice,
      tick: this.tick(),
      prefs: getUiPrefs(),
      liq: this.inputs.view.showLiqLevels ? getLiqLevels(symbol) : [],
      realised: this.inputs.view.showLiqLevels ? getRealisedLevels(symbol) : [],
      levels: getGlobalLevels(symbol),
      drawings: drawingPricesAt(getDrawings(symbol), t / 1000),
      leadingRows: result.leadingRows,
      nodes: this.volumeNodes(result.step),
      previewSlDistance: this.inputs.previewSlDistance ?? null,
      situation: this.inputs.situation ?? null,
      bestBid: this.inputs.model.bestBid(),
      pulseAge: (key: PulseKey) => {
        const at = pulseStart(symbol, key);
        return at > 0 ? performance.now() - at : Infinity;
      },
    });
    if (waving) this.dirty = true;
  }

  /** The profile's nodes at fine zoom while volume nodes are on, re-read only when the profile
   *  changed. */
  private volumeNodes(step: number): readonly VolumeNode[] {
    const profile = this.inputs.volumeProfile;
    if (!this.inputs.view.showVolumeNodes || !profile || !fineDetail(step, this.drawn)) return [];
    let cached = this.nodesCache;
    if (cached?.source !== profile || cached.rev !== profile.rev) {
      cached = { source: profile, rev: profile.rev, nodes: profile.nodes() };
      this.nodesCache = cached;
    }
    return cached.nodes;
  }

  private reportSpan(r: GridResult, mid: number | null): void {
    const ref = r.bestBid !== null && r.bestAsk !== null && mid !== null ? mid : this.drawn;
    if (ref === null || !(ref > 0) || !this.inputs.onSpan) return;
    const below = ((ref - r.bottom) / ref) * 100;
    const above = ((r.top - ref) / ref) * 100;
    const key = `${below.toFixed(2)}|${above.toFixed(2)}`;
    if (key === this.span) return;
    this.span = key;
    this.inputs.onSpan(below, above);
  }

  /** Paints per second and the model's feed figures, at most once a second; null otherwise. */
  telemetry(): Telemetry | null {
    const t = this.now();
    if (t - this.telemetryAt < 1000) return null;
    this.telemetryAt = t;
    const { model } = this.inputs;
    return {
      fps: this.paintTimes.length,
      seq: model.lastSeq,
      latencyMs: model.lastLatencyMs === null ? null : Math.round(model.lastLatencyMs),
      feedAgeMs: model.lastEventTs === null ? null : Math.max(0, t - model.lastEventTs),
    };
  }

  calibrator(): LadderCalibration | null {
    const mid = this.mid();
    if (mid === null || !(mid > 0) || !(this.inputs.tick > 0)) return null;
    return calibrateLadder({
      mid,
      tick: this.inputs.tick,
      density: this.density,
      tape: this.hits,
      rows: this.rows,
    });
  }

  // ---- input ----

  /** Ctrl + wheel: one notch coarser (down) or finer (up), at least one tick per notch, the
   *  visible span kept between 0.05 % and 30 % of the price. The span limits are taken as whole
   *  multipliers inside them, and a notch never moves the step against its own direction (taken
   *  literally, a limit between two whole multipliers made the step flip between them on every
   *  coarser notch, and a finer notch at the lower limit made it coarser). */
  zoomWheel(deltaY: number, h: number | null): void {
    const cur = Math.max(1, Math.round(this.inputs.multiplier));
    const coarser = deltaY > 0;
    let raw = clamp(cur * (coarser ? ZOOM_FACTOR : 1 / ZOOM_FACTOR), 1, MAX_MULTIPLIER);
    const p = this.mid() ?? this.layout?.top ?? null;
    const tick = this.tick();
    if (p !== null && p > 0 && tick > 0) {
      const R = Math.max(4, Math.floor((h ?? 800) / ROW_HEIGHT));
      const m1 = (p * 0.01) / (R * tick);
      const lo = clamp(Math.ceil(0.05 * m1), 1, MAX_MULTIPLIER);
      const hi = clamp(Math.floor(30 * m1), lo, MAX_MULTIPLIER);
      raw = clamp(raw, lo, hi);
    }
    const next = raw > cur ? Math.ceil(raw) : Math.floor(raw);
    if (coarser ? next < cur : next > cur) return;
    this.report(cur, next);
  }

  /** Ctrl + Arrow: the same factor without the span clamp, only while the pointer is here. */
  zoomKey(coarser: boolean): boolean {
    if (this.hoverPrice === null) return false;
    const cur = Math.max(1, Math.round(this.inputs.multiplier));
    const raw = clamp(cur * (coarser ? ZOOM_FACTOR : 1 / ZOOM_FACTOR), 1, MAX_MULTIPLIER);
    this.report(cur, raw > cur ? Math.ceil(raw) : Math.floor(raw));
    return true;
  }

  private report(cur: number, next: number): void {
    if (next !== cur) {
      this.inputs.onMultiplier?.(next);
      this.dirty = true;
    }
  }

  /** Wheel without Ctrl: one step per event, auto-follow off. */
  scroll(deltaY: number): void {
    const { model } = this.inputs;
    const from = this.centre ?? model.bestBid() ?? model.bestAsk();
    this.setSticky(false);
    this.lastInteraction = this.now();
    if (from === null) return;
    this.centre = round8(from + (deltaY < 0 ? 1 : -1) * this.step());
    this.dirty = true;
  }

  /** A pointer resting over the rows, a press or a drag under way: the ladder holds still. */
  interacting(): boolean {
    return this.hoverPrice !== null || this.gestureActive();
  }

  /** A press on an order, a drag or a column resize is under way. */
  gestureActive(): boolean {
    return (
      this.dragStart !== null || this.drag !== null || this.resizingCell || this.resizingFootprint
    );
  }

  /** Run every 250 ms: back to following 4 s after the last scroll, focus request or pointer
   *  over the rows, never while the pointer is still there. */
  checkRecentre(): void {
    if (this.sticky || this.interacting()) return;
    const t = this.now();
    if (t - this.lastInteraction > RECENTRE_AFTER_MS && t >= this.noRecentreUntil) this.follow();
  }

  follow(): void {
    this.setSticky(true);
    this.centre = null;
    this.dirty = true;
  }

  focus(req: LadderFocusRequest): void {
    if (req.symbol !== this.inputs.symbol) return;
    const t = this.now();
    this.setSticky(false);
    this.lastInteraction = t;
    this.noRecentreUntil = t + FOCUS_HOLD_MS;
    this.centre = req.price;
    this.focusPulse = { price: req.price, until: t + FOCUS_PULSE_MS };
    this.dirty = true;
  }

  priceAt(y: number): number | null {
    const l = this.layout;
    if (!l) return null;
    return round8(l.top - Math.floor(y / ROW_HEIGHT) * l.step);
  }

  private setOverlay(next: LadderOverlay): void {
    const o = this.overlay;
    if (
      o.wall?.record === next.wall?.record &&
      o.wall?.x === next.wall?.x &&
      o.wall?.y === next.wall?.y &&
      o.pnl?.price === next.pnl?.price &&
      o.pnl?.x === next.pnl?.x &&
      o.cancel?.order === next.cancel?.order &&
      o.away === next.away
    ) {
      return;
    }
    this.overlay = next;
    this.inputs.onOverlay?.(next);
  }

  private orderNear(price: number, kinds: readonly MyOrder["kind"][]): MyOrder | null {
    const step = this.layout?.step ?? this.step();
    return (
      this.inputs.orders?.find(
        (o) => kinds.includes(o.kind) && Math.abs(o.price - price) <= step / 2,
      ) ?? null
    );
  }

  /** Kinds a drag may move: those whose modify callback is given. */
  private draggable(): MyOrder["kind"][] {
    const i = this.inputs;
    const kinds: MyOrder["kind"][] = [];
    if (i.onModifyStop) kinds.push("SL");
    if (i.onModifyTarget) kinds.push("TP");
    if (i.onModifyLimit) kinds.push("LIMIT");
    return kinds;
  }

  private inMyColumn(x: number): boolean {
    const f = this.layout?.frame;
    return f !== undefined && x >= f.myX - 4 && x <= f.myX + 56 + 4;
  }

  /** Over the footprint area's right boundary, its resize handle. */
  private nearFootprintEdge(x: number): boolean {
    const f = this.layout?.frame;
    return f !== undefined && f.showClusters && f.clW > 0 && Math.abs(x - (f.clX + f.clW)) <= 4;
  }

  private nearCellEdge(x: number): boolean {
    const f = this.layout?.frame;
    return f !== undefined && Math.abs(x - f.cellLeft) <= 5 && x > f.clW + 6;
  }

  /** A drag onto the wrong side of the live mid: a stop protecting a long at or above it, and
   *  the like. It is still sent; the trading state refuses it with its own message. */
  private forbidden(order: MyOrder, target: number): boolean {
    const mid = this.mid();
    if (order.kind === "LIMIT" || mid === null) return false;
    if (order.kind === "SL") return order.side === "SELL" ? target >= mid : target <= mid;
    return order.side === "SELL" ? target <= mid : target >= mid;
  }

  /** The order a press at x on the row of `price` picks up: its box in the MY column, or the
   *  stop's or target's tag. */
  private grabbable(x: number, price: number | null): MyOrder | null {
    const kinds = this.draggable();
    if (kinds.length === 0 || price === null) return null;
    if (this.inMyColumn(x)) return this.orderNear(price, kinds);
    if (this.onTag(x, price)) {
      return this.orderNear(
        price,
        kinds.filter((k) => k !== "LIMIT"),
      );
    }
    return null;
  }

  pointerDown(x: number, y: number): boolean {
    const price = this.priceAt(y);
    // A tag drawn over a column's resize handle is what the trader sees and grabs: on the tag's
    // row the order wins, on every other row the handle still resizes.
    const order = this.grabbable(x, price);
    if (order === null && this.inputs.onClusterCols && this.nearFootprintEdge(x)) {
      this.resizingFootprint = true;
      return true;
    }
    if (order === null && this.inputs.onCellWidth && this.nearCellEdge(x)) {
      this.resizingCell = true;
      return true;
    }
    this.pressPrice = price;
    this.swallowClick = false;
    if (order === null) return false;
    this.dragStart = { y, order };
    return true;
  }

  pointerMove(x: number, y: number): void {
    this.hoverPrice = this.priceAt(y);
    setLadderHoverPrice(this.inputs.symbol, this.hoverPrice);
    this.dirty = true;
    const f = this.layout?.frame;
    const l = this.layout;
    if (!f || !l || this.hoverPrice === null) return;
    if (this.resizingFootprint) {
      const shown = f.colW > 0 ? Math.round(f.clW / f.colW) : 0;
      this.inputs.onClusterCols?.(dragClusterCols(x, shown, f.w, f.clusterView));
      return;
    }
    if (this.resizingCell) {
      const w = Math.round(Math.max(40, Math.min(f.cellRight - x, f.cellRight - f.clW - 8)));
      this.inputs.onCellWidth?.(w);
      return;
    }
    if (this.dragStart && (this.drag || Math.abs(y - this.dragStart.y) >= 4)) {
      // The row under the pointer, as a click there would read it.
      const target = this.hoverPrice;
      const order = this.dragStart.order;
      this.drag = { order, target, forbidden: this.forbidden(order, target) };
    }
    if (this.drag || this.grabbable(x, this.hoverPrice) !== null) {
      this.cursor = "ns-resize";
    } else if (
      (this.inputs.onCellWidth && this.nearCellEdge(x)) ||
      (this.inputs.onClusterCols && this.nearFootprintEdge(x))
    ) {
      this.cursor = "col-resize";
      return;
    } else {
      this.cursor = "default";
    }
    this.setOverlay({
      cancel: this.cancelAt(x),
      pnl: this.pnlAt(x, y, this.hoverPrice),
      wall: x > f.clW && x < f.myX ? this.wallAt(x, y, this.hoverPrice) : null,
      away: this.overlay.away,
    });
  }

  private cancelAt(x: number): LadderOverlay["cancel"] {
    const f = this.layout?.frame;
    const l = this.layout;
    if (!f || !l || !this.inputs.onCancelAt || this.dragStart || x < f.myX - 4) return null;
    const order = this.hoverPrice === null ? null : this.orderNear(this.hoverPrice, ["LIMIT"]);
    if (!order) return null;
    const prev = this.overlay.cancel;
    if (prev && prev.order.price === order.price && prev.order.side === order.side) return prev;
    const row = Math.round((l.top - order.price) / l.step);
    return { order, y: row * ROW_HEIGHT + ROW_HEIGHT / 2 };
  }

  private pnlAt(x: number, y: number, price: number): LadderOverlay["pnl"] {
    const { entryPrice, positionSize } = this.inputs;
    if (entryPrice == null || !positionSize) return null;
    return { x: x + 12, y, price, pnl: (price - entryPrice) * positionSize };
  }

  private wallAt(x: number, y: number, price: number): LadderOverlay["wall"] {
    const walls = this.inputs.walls;
    if (walls.length === 0) return null;
    const typical = medianValueUsd(walls);
    const step = this.layout?.step ?? this.step();
    const record = walls.find(
      (w) => Math.abs(w.price - price) <= step / 2 && isHighlightWorthy(w, typical),
    );
    return record ? { x: x + 12, y, record } : null;
  }

  /** Release: a drag that moved sends its order's change; a resize ends. */
  pointerUp(): void {
    const drag = this.drag;
    if (drag !== null) this.swallowClick = true;
    this.dragStart = null;
    this.drag = null;
    this.resizingCell = false;
    this.resizingFootprint = false;
    if (!drag) return;
    const { order, target } = drag;
    this.dirty = true;
    if (order.kind === "SL")
      this.inputs.onModifyStop?.(order.side === "SELL" ? "BUY" : "SELL", target);
    else if (order.kind === "TP") {
      this.inputs.onModifyTarget?.(order.side === "SELL" ? "BUY" : "SELL", target, order.price);
    } else this.inputs.onModifyLimit?.(order, target);
  }

  /** Escape or a pointer cancel: the marker returns at once and nothing is sent. */
  cancelGesture(): void {
    if (this.drag !== null) this.swallowClick = true;
    this.dragStart = null;
    this.drag = null;
    this.resizingCell = false;
    this.resizingFootprint = false;
    this.dirty = true;
  }

  pointerLeave(onCancelButton = false): void {
    this.hoverPrice = null;
    setLadderHoverPrice(this.inputs.symbol, null);
    this.dirty = true;
    this.cursor = "default";
    // Leaving the rows is the last interaction: the 4 s auto-recentre counts from here.
    this.lastInteraction = this.now();
    this.setOverlay({
      wall: null,
      pnl: null,
      cancel: onCancelButton ? this.overlay.cancel : null,
      away: this.overlay.away,
    });
  }

  /** The cancel button was used or left. */
  hideCancel(): void {
    this.setOverlay({ ...this.overlay, cancel: null });
  }

  /** On the tag of a stop or target drawn on this row. */
  private onTag(x: number, price: number): boolean {
    const f = this.layout?.frame;
    const { entryPrice, positionSize } = this.inputs;
    return (
      f !== undefined &&
      getUiPrefs().showTags &&
      entryPrice !== null &&
      entryPrice !== undefined &&
      (positionSize ?? 0) !== 0 &&
      inTagZone(f, x) &&
      this.orderNear(price, ["SL", "TP"]) !== null
    );
  }

  doubleClick(x: number, y: number): void {
    const price = this.priceAt(y);
    if (!this.inputs.onToggleTrail || price === null) return;
    if (!this.inMyColumn(x) && !this.onTag(x, price)) return;
    const order = this.orderNear(price, ["SL", "TP"]);
    if (order) this.inputs.onToggleTrail(order.kind === "SL" ? "sl" : "tp", order.price);
  }

  private zone(price: number): "bid" | "ask" {
    const { model } = this.inputs;
    const bid = model.bestBid();
    const ask = model.bestAsk();
    if (bid !== null && price <= bid) return "bid";
    if (ask !== null && price >= ask) return "ask";
    const mid = this.mid();
    if (mid !== null && price < mid) return "bid";
    return "ask";
  }

  private tradeClick(button: number, mods: ModifierFlags, price: number): void {
    const res = resolveLadderClick(this.inputs.gestures, { ...mods, button }, this.zone(price));
    if (!res) return;
    this.inputs.onOrderClick?.(res.side, price, res.kind === "stop", res.kind === "market");
  }

  /** A left click: the price column recentres, the depth cell trades, the footprint and the
   *  conveyor gap never do. */
  click(x: number, y: number, mods: ModifierFlags): void {
    const f = this.layout?.frame;
    const price = this.takePressPrice(y);
    if (!f || price === null) return;
    // The tags answer double-clicks; a click on one must not trade in the book behind it.
    if (this.onTag(x, price)) return;
    const { gestures, positionSize } = this.inputs;
    if (positionSize) {
      const entrySide: Side = positionSize > 0 ? "BUY" : "SELL";
      if (
        gestures.ladderSlModifier !== "none" &&
        modifierMatches(gestures.ladderSlModifier, mods)
      ) {
        this.inputs.onModifyStop?.(entrySide, price);
        return;
      }
      if (
        gestures.ladderTpModifier !== "none" &&
        modifierMatches(gestures.ladderTpModifier, mods)
      ) {
        this.inputs.onModifyTarget?.(entrySide, price, null);
        return;
      }
    }
    if (!this.inputs.onOrderClick) return;
    if (x >= f.priceX && x <= f.myX) {
      this.follow();
      return;
    }
    if (x < f.cellLeft || x >= f.priceX) return;
    this.tradeClick(0, mods, price);
  }

  /** The row drawn under the pointer when its button went down, else the row under it now. */
  private takePressPrice(y: number): number | null {
    const pressed = this.pressPrice;
    this.pressPrice = null;
    if (this.swallowClick) {
      this.swallowClick = false;
      return null;
    }
    return pressed ?? this.priceAt(y);
  }

  contextClick(x: number, y: number, mods: ModifierFlags): void {
    const f = this.layout?.frame;
    const price = this.takePressPrice(y);
    if (!f || price === null) return;
    if (x >= f.cellLeft && x < f.priceX) {
      if (this.inputs.onOrderClick) this.tradeClick(2, mods, price);
      return;
    }
    if (x < f.cellLeft) {
      this.inputs.onOpenSettings?.(x < f.clW ? "clusters" : "ticks");
      return;
    }
    this.inputs.onCancelAt?.(price);
  }
}

/** The edge the live price lies beyond while it is off the visible rows. */
export function awayEdge(
  mid: number | null,
  layout: Pick<GridResult, "top" | "bottom" | "step">,
): Edge | null {
  if (mid === null) return null;
  if (mid > layout.top + layout.step / 2) return "top";
  if (mid < layout.bottom - layout.step / 2) return "bottom";
  return null;
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}
