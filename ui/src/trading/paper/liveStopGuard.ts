// Paper mode never touches the live account, so a live position left without a stop-loss would
// sit unguarded while the trader practises. The guard keeps the missing-stop alert running for
// the live positions of paper mode: a sticky alert per position that has been bare for 5 s,
// gone when its stop arrives, when it changes or closes, or when the window returns to real
// mode. Its action offers the switch to real mode (through the same confirmation as the pill);
// nothing is ever sent from here.

import { tr } from "@halvern/ui";
import { dismissGlobal, pushGlobal, type NotifInput } from "../../services/notifications";
import type { RealOrder } from "../stores/openOrdersModel";
import {
  isStopRow,
  livePositions,
  startOrderStore,
  subscribeOrderStore,
  type LivePosition,
} from "../stores/orderStore";
import { realOrders, startRealOrderStore, subscribeRealOrders } from "../stores/realOrderStore";
import { MISSING_STOP_ALERT_MS } from "../protectiveEdits";

/** The live positions with no stop-loss resting: a polled venue says so itself; for Binance
 *  USD-M the real order store's rows tell. */
export function bareLivePositions(
  live: readonly LivePosition[],
  real: readonly RealOrder[],
): LivePosition[] {
  return live.filter(
    (p) => !(p.hasStop ?? real.some((o) => o.symbol === p.symbol && isStopRow(o))),
  );
}

export interface LiveStopGuardDeps {
  livePositions: () => readonly LivePosition[];
  realOrders: () => readonly RealOrder[];
  /** Every change of either store. */
  subscribe: (listener: () => void) => () => void;
  push: (note: NotifInput) => string;
  dismiss: (id: string) => void;
  proposeReal: () => void;
}

const keyOf = (p: LivePosition) => `${p.venue}|${p.symbol}|${p.entry}|${p.size}`;

export function watchLiveStops(deps: LiveStopGuardDeps): () => void {
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const alerts = new Map<string, string>();
  const check = () => {
    const bare = new Map(
      bareLivePositions(deps.livePositions(), deps.realOrders()).map((p) => [keyOf(p), p]),
    );
    for (const [key, timer] of timers) {
      if (bare.has(key)) continue;
      clearTimeout(timer);
      timers.delete(key);
    }
    for (const [key, id] of alerts) {
      if (bare.has(key)) continue;
      deps.dismiss(id);
      alerts.delete(key);
    }
    for (const [key, p] of bare) {
      if (timers.has(key) || alerts.has(key)) continue;
      const timer = setTimeout(() => {
        timers.delete(key);
        const id = deps.push({
          kind: "reject",
          title: tr("Position has no stop-loss"),
          detail: tr("Live {v} position — paper mode sends nothing to the exchange", {
            v: p.venue.toUpperCase(),
          }),
          symbol: p.symbol,
          sticky: true,
          action: { label: tr("Switch to real"), run: deps.proposeReal },
        });
        alerts.set(key, id);
      }, MISSING_STOP_ALERT_MS);
      timers.set(key, timer);
    }
  };
  const off = deps.subscribe(check);
  check();
  return () => {
    off();
    for (const timer of timers.values()) clearTimeout(timer);
    for (const id of alerts.values()) deps.dismiss(id);
  };
}

/** The window's guard: starts both stores and follows them until the returned stop. */
export function startLiveStopGuard(proposeReal: () => void): () => void {
  startOrderStore();
  startRealOrderStore();
  return watchLiveStops({
    livePositions,
    realOrders,
    subscribe: (listener) => {
      const a = subscribeOrderStore(listener);
      const b = subscribeRealOrders(listener);
      return () => {
        a();
        b();
      };
    },
    push: pushGlobal,
    dismiss: (id) => dismissGlobal(id),
    proposeReal,
  });
}
