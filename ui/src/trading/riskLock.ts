// The window's copy of the core's risk-gate state: read once at start, replaced by every
// `riskState` event, and polled every 15 s as a backstop. Each new state is also posted to the
// maker's service, whose drawdown watcher can then act while the terminal is closed and whose
// LIVE bot runs keep inside its limits; the core's gate stays the authority while the program
// runs, so that copy is fire and forget.

import { useEffect, useSyncExternalStore } from "react";
import { api, getApiToken } from "../services/api";
import { getPanelSettings } from "../prefs/panelSettings";
import { invoke, listen } from "../shared/ipc";
import { loadTradeGuardEnabled } from "./riskSettings";

export const RISK_POLL_MS = 15_000;
export const TRADE_GUARD_PATH = "/trade-guard/risk-state";

export interface RiskLockState {
  tradingBlocked: boolean;
  blockedReason: string | null;
  dailyPnlUsd: number;
  maxPositionUsd?: number | null;
  dailyLossLimitUsd?: number | null;
  realizedLossTodayUsd?: number | null;
  lockedUntilMs?: number | null;
  tiltLockedUntilMs?: number | null;
  /** The gate's other members travel along unread. */
  [member: string]: unknown;
}

const INITIAL: RiskLockState = Object.freeze({
  tradingBlocked: false,
  blockedReason: null,
  dailyPnlUsd: 0,
});

const finite = (v: unknown): number | null =>
  typeof v === "number" && Number.isFinite(v) ? v : null;

/** A `get_risk_state` reply or `riskState` payload; null when it is not one. */
export function asRiskLockState(value: unknown): RiskLockState | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.tradingBlocked !== "boolean") return null;
  return {
    ...v,
    tradingBlocked: v.tradingBlocked,
    blockedReason: typeof v.blockedReason === "string" ? v.blockedReason : null,
    dailyPnlUsd: finite(v.dailyPnlUsd) ?? 0,
  };
}

let state: RiskLockState = INITIAL;
let started = false;
// Events heard so far; a poll reply that an event overtook is older than that event.
let eventsHeard = 0;
const listeners = new Set<() => void>();

export function getRiskLock(): RiskLockState {
  return state;
}

export function subscribeRiskLock(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// What the service last took or is taking, with the token it went under. Every 15-s poll brings
// the state twice (its reply and the `riskState` event the core sends for it, in every window),
// nearly always unchanged: the service gets each state once, and again only after a failed post.
let lastPosted: string | null = null;

/** Posts the service copy of the current state, when signed in and when it differs from the last
 *  one posted; failures are ignored. */
export function pushTradeGuardSyncNow(): void {
  const token = getApiToken();
  if (token === null) return;
  const trade = getPanelSettings("trade");
  const body = {
    enabled: loadTradeGuardEnabled(),
    maxPositionUsd: finite(state.maxPositionUsd),
    dailyLossLimitUsd: finite(state.dailyLossLimitUsd),
    realizedLossTodayUsd: finite(state.realizedLossTodayUsd) ?? 0,
    lockedUntilMs: finite(state.lockedUntilMs),
    tiltLockedUntilMs: finite(state.tiltLockedUntilMs),
    autoBeAtR: trade.autoBeAtR,
    autoTrailStepR: trade.autoTrailStepR,
  };
  const text = JSON.stringify(body);
  const sent = `${token}\n${text}`;
  if (sent === lastPosted) return;
  lastPosted = sent;
  api(TRADE_GUARD_PATH, { method: "POST", body: text }).catch(() => {
    if (lastPosted === sent) lastPosted = null;
  });
}

function accept(value: unknown): void {
  const next = asRiskLockState(value);
  if (next === null) return;
  state = next;
  for (const listener of [...listeners]) listener();
  pushTradeGuardSyncNow();
}

function poll(): void {
  const heardBefore = eventsHeard;
  invoke("get_risk_state").then(
    (reply) => {
      if (eventsHeard === heardBefore) accept(reply);
    },
    () => {},
  );
}

/** Starts the window's copy; the main window and every dock window call it once at start, and
 *  a second call does nothing. */
export function startRiskLock(): void {
  if (started) return;
  started = true;
  listen("riskState", (payload) => {
    eventsHeard += 1;
    accept(payload);
  });
  poll();
  setInterval(poll, RISK_POLL_MS);
}

/** The window's copy for a component; the first one mounted starts it. */
export function useRiskLock(): RiskLockState {
  useEffect(() => startRiskLock(), []);
  return useSyncExternalStore(subscribeRiskLock, getRiskLock);
}
