// What the title row and the status bar show, as plain functions of their inputs: the feed cell
// with its staleness and latency thresholds, the telemetry read from the ladder's canvas, the
// paper equity figure and the risk badge.

import { tr, type ConnState } from "@halvern/ui";
import { formatLatencyMs } from "../shared/format";
import type { FeedHop } from "../market/feedHealth/feedHealth";

export const SLOW_MS = 600;
export const DOWN_MS = 2000;
export const STALE_MS = 6000;

export interface CanvasTelemetry {
  fps: number | null;
  seq: number | null;
  latencyMs: number | null;
  feedAgeMs: number | null;
}

export const NO_TELEMETRY: CanvasTelemetry = Object.freeze({
  fps: null,
  seq: null,
  latencyMs: null,
  feedAgeMs: null,
});

const nonZero = (text: string | null): number | null => {
  if (text === null) return null;
  const n = Number(text);
  return Number.isFinite(n) && n !== 0 ? n : null;
};

const finiteOf = (text: string | null): number | null => {
  if (text === null || text.trim() === "") return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
};

/** A coin's book as the terminal streams it: the symbol and the venue key of its feed
 *  ("binance", "binance-spot", "okx"…). */
export interface ShownFeed {
  symbol: string;
  venue: string;
}

/** The venue cell's text: the venue of the book shown, Binance spot named as such. */
export function feedVenueText(venue: string): string {
  return venue === "binance-spot" ? "BINANCE SPOT" : venue.toUpperCase();
}

/** The first telemetry canvas of a ladder showing `feed`; with no feed, the page's first. */
function telemetryCanvas(root: ParentNode, feed: ShownFeed | null): Element | null {
  if (feed === null) return root.querySelector("canvas[data-fps]");
  for (const panel of root.querySelectorAll<HTMLElement>(".ht-ladder-panel")) {
    if (panel.dataset.symbol !== feed.symbol || panel.dataset.venue !== feed.venue) continue;
    const canvas = panel.querySelector("canvas[data-fps]");
    if (canvas) return canvas;
  }
  return null;
}

/** The telemetry of the ladder that shows `feed` (another coin's or venue's ladder says nothing
 *  of it), or of the page's first ladder when no coin is active; the latency is skew-corrected. */
export function readCanvasTelemetry(
  root: ParentNode,
  skewMs: number,
  feed: ShownFeed | null = null,
): CanvasTelemetry {
  const canvas = telemetryCanvas(root, feed);
  if (!canvas) return NO_TELEMETRY;
  const raw = finiteOf(canvas.getAttribute("data-latency-ms"));
  return {
    fps: nonZero(canvas.getAttribute("data-fps")),
    seq: nonZero(canvas.getAttribute("data-seq")),
    latencyMs: raw === null ? null : Math.max(0, raw + skewMs),
    feedAgeMs: finiteOf(canvas.getAttribute("data-feed-age-ms")),
  };
}

export function latencyState(ms: number): ConnState {
  if (ms > DOWN_MS) return "down";
  if (ms > SLOW_MS) return "slow";
  return "ok";
}

/** Whole seconds below a minute, else whole minutes rounded down. */
export function staleAge(ms: number): string {
  return ms < 60_000 ? `${Math.round(ms / 1000)}s` : `${Math.floor(ms / 60_000)}m`;
}

export interface FeedCell {
  state: ConnState;
  label: string;
  ms?: number;
  tip: string;
}

export function feedCell(t: CanvasTelemetry, hop: FeedHop | null, skewMs: number): FeedCell {
  const feed = tr("FEED");
  if (t.feedAgeMs !== null && t.feedAgeMs > STALE_MS) {
    return {
      state: "down",
      label: `${feed} stale ${staleAge(t.feedAgeMs)}`,
      tip: tr("no book update — feed is not responding"),
    };
  }
  let tip = tr("live-feed latency (skew-corrected)");
  if (hop) {
    tip = [
      tip,
      formatLatencyMs(hop.exchangeToCoreMs + skewMs),
      formatLatencyMs(hop.coreToPageMs),
    ].join(" · ");
  }
  if (t.latencyMs !== null) {
    return { state: latencyState(t.latencyMs), label: feed, ms: t.latencyMs, tip };
  }
  return { state: "ok", label: feed, tip };
}

/** hh:mm:ss, 24-hour, local time. */
export function localTime(at: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${p(at.getHours())}:${p(at.getMinutes())}:${p(at.getSeconds())}`;
}

/** "$" and the equity: thousands with one decimal and "k", below that no decimals. */
export function equityText(equity: number): string {
  return equity >= 1000 ? `$${(equity / 1000).toFixed(1)}k` : `$${Math.round(equity)}`;
}

export interface RiskStateMsg {
  dailyPnlUsd: number;
  tradingBlocked: boolean;
  blockedReason: string | null;
}

export const NO_RISK_STATE: RiskStateMsg = Object.freeze({
  dailyPnlUsd: 0,
  tradingBlocked: false,
  blockedReason: null,
});

export interface PaperLock {
  blocked: boolean;
  reason: string | null;
}

export interface RiskBadge {
  blocked: boolean;
  text: string;
  tip: string;
}

export function riskBadge(paper: boolean, risk: RiskStateMsg, lock: PaperLock): RiskBadge {
  if (paper) {
    return {
      blocked: lock.blocked,
      text: lock.blocked ? tr("Paper loss limit") : tr("Paper risk OK"),
      tip: lock.reason || tr("Paper account daily-loss lock"),
    };
  }
  return {
    blocked: risk.tradingBlocked,
    text: risk.tradingBlocked ? risk.blockedReason || tr("Risk blocked") : tr("Risk OK"),
    tip: tr("Real account risk gate"),
  };
}

export interface CueState {
  armed: boolean;
  down: boolean;
}

/** The connection cue a new feed reading sounds, if any: nothing until the feed was once seen
 *  not down, then only changes between down and not down. */
export function connectionCue(
  prev: CueState,
  down: boolean,
): { next: CueState; cue: "disconnected" | "connected" | null } {
  if (!prev.armed) return { next: { armed: !down, down }, cue: null };
  if (down === prev.down) return { next: prev, cue: null };
  return { next: { armed: true, down }, cue: down ? "disconnected" : "connected" };
}
