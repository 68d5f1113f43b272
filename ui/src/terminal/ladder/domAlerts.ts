// Large-limit alerts: a warning when a large resting order appears at, or is pulled from, the
// touch of the ladder's coin, taken from the radar's wall list. Walls already standing when a
// book opens are never announced: the first list of a coin, exchange or market only arms the
// watcher.

import { useEffect, useRef } from "react";
import { tr } from "@halvern/ui";
import type { NotifInput } from "../../services/notifications";
import { requestLadderFocus } from "../../services/ladderBus";

export const NEAR = 0.004;
export const MIN_WALL_USD = 100_000;
export const NEW_WALL_MS = 6000;
export const PULLED_WALL_MS = 5000;

export interface AlertWall {
  side: "bid" | "ask";
  price: number;
  value_usd: number;
}

export type PushNotif = (n: NotifInput, durationMs?: number) => unknown;

/** "$2.34M" from a million up, else whole thousands: "$456K". */
export function wallUsdText(usd: number): string {
  if (usd >= 1_000_000) return `$${(usd / 1_000_000).toFixed(2)}M`;
  return `$${Math.round(usd / 1000)}K`;
}

export interface WallAlert {
  kind: "new" | "pulled";
  wall: AlertWall;
}

const keyOf = (w: AlertWall) => `${w.side}|${w.price}`;

/** The walls worth a word between two lists: new ones and pulled ones, each large and near. */
export function wallAlerts(
  previous: ReadonlyMap<string, AlertWall>,
  current: readonly AlertWall[],
  price: number,
): WallAlert[] {
  const near = (w: AlertWall) => Math.abs(w.price - price) / price <= NEAR;
  const worth = (w: AlertWall) => w.value_usd >= MIN_WALL_USD && near(w);
  const now = new Map(current.map((w) => [keyOf(w), w]));
  const out: WallAlert[] = [];
  for (const [k, w] of now) if (!previous.has(k) && worth(w)) out.push({ kind: "new", wall: w });
  for (const [k, w] of previous) if (!now.has(k) && worth(w)) out.push({ kind: "pulled", wall: w });
  return out;
}

export function wallNotif(symbol: string, a: WallAlert): { notif: NotifInput; ms: number } {
  const coin = symbol.replace("USDT", "");
  const side = a.wall.side === "bid" ? "BID" : "ASK";
  const size = `${wallUsdText(a.wall.value_usd)} @ ${a.wall.price}`;
  const onClick = () => requestLadderFocus(symbol, a.wall.price);
  if (a.kind === "new") {
    return {
      notif: { kind: "warn", title: `${side} wall · ${coin}`, detail: size, symbol, onClick },
      ms: NEW_WALL_MS,
    };
  }
  return {
    notif: {
      kind: "warn",
      title: `${side} ${tr("wall pulled")} · ${coin}`,
      detail: `${size} ${tr("gone")}`,
      symbol,
      onClick,
    },
    ms: PULLED_WALL_MS,
  };
}

/** `walls` is null while the panel has no list of the book it shows (a switch of coin, exchange
 *  or market): a change of book is neither a pull nor a new wall, so the watcher starts over and
 *  arms on that book's first list. */
export function useDomAlerts(
  symbol: string,
  walls: readonly AlertWall[] | null,
  price: number | null,
  push: PushNotif,
  enabled = true,
): void {
  const state = useRef<{ symbol: string; prev: Map<string, AlertWall>; armed: boolean }>({
    symbol,
    prev: new Map(),
    armed: false,
  });
  useEffect(() => {
    const s = state.current;
    if (walls === null || s.symbol !== symbol) {
      s.symbol = symbol;
      s.prev = new Map();
      s.armed = false;
    }
    if (walls === null) return;
    const current = new Map(walls.map((w) => [keyOf(w), w]));
    if (!enabled || price === null || !(price > 0)) {
      s.prev = current;
      return;
    }
    if (s.armed) {
      for (const a of wallAlerts(s.prev, walls, price)) {
        const { notif, ms } = wallNotif(symbol, a);
        push(notif, ms);
      }
    }
    s.armed = true;
    s.prev = current;
  }, [symbol, walls, price, push, enabled]);
}
