// One price checker per coin for the whole terminal. Every chart of a window registers its coin
// here; the window runs the coin's checks only while it holds the coin's lock, which the web view
// hands to the next waiting window when the holder lets go of the coin or closes. So a level shown
// by the base chart and by a grid cell, or by two windows, fires once; and a one-shot alert is
// taken out of the shared store before the one window that fired it notifies.

import { playEvent } from "../../../services/soundPlayback";
import type { SoundEventId } from "../../../prefs/sounds";
import { AlertChecker, type Fired } from "./alertChecks";
import type { Drawing } from "./drawingStore";

/** The part of the Web Locks interface the monitor uses: `callback` runs once the lock is granted
 *  and holds it until its promise settles; an aborted request that was not granted yet rejects. */
export interface AlertLocks {
  request(
    name: string,
    options: { signal: AbortSignal },
    callback: () => Promise<void>,
  ): Promise<unknown>;
}

export interface AlertWatch {
  /** The drawings this chart shows now (its interval filter applied). */
  visible: () => readonly Drawing[];
  /** Shows the notification of a firing. */
  notify: (symbol: string, price: number, fired: Fired) => void;
}

export interface AlertMonitorEnv {
  /** Takes a one-shot alert out of the shared store; answers whether it was still there. */
  consume: (symbol: string, id: string) => boolean;
  /** The terminal-wide locks; null checks every coin in this page alone. */
  locks: AlertLocks | null;
  sound?: (event: SoundEventId) => void;
  nowSec?: () => number;
  /** Hands each firing on beyond the window (the account's Telegram chat). */
  relay?: (symbol: string, price: number, message: string) => void;
}

interface Coin {
  /** In order of registration: the first chart feeds the coin's price. */
  watches: AlertWatch[];
  checker: AlertChecker;
  owned: boolean;
  abort: AbortController;
  letGo: (() => void) | null;
}

export const alertLockName = (symbol: string) => `ht.alerts.${symbol}`;

export class AlertMonitor {
  private readonly coins = new Map<string, Coin>();

  constructor(private readonly env: AlertMonitorEnv) {}

  /** Registers a chart of `symbol`; answers its release. */
  watch(symbol: string, watch: AlertWatch): () => void {
    let coin = this.coins.get(symbol);
    if (coin === undefined) {
      coin = {
        watches: [],
        checker: new AlertChecker(),
        owned: false,
        abort: new AbortController(),
        letGo: null,
      };
      this.coins.set(symbol, coin);
      this.claim(symbol, coin);
    }
    const held = coin;
    held.watches.push(watch);
    return () => {
      const i = held.watches.indexOf(watch);
      if (i < 0) return;
      // Another chart of the coin may feed the price now; the checker keeps its last price, so a
      // cross between the two charts' prices is not missed.
      held.watches.splice(i, 1);
      if (held.watches.length > 0) return;
      this.coins.delete(symbol);
      held.abort.abort();
      held.letGo?.();
    };
  }

  /** Whether this page runs the checks of `symbol` now. */
  owns(symbol: string): boolean {
    return this.coins.get(symbol)?.owned === true;
  }

  /** A new last price from `watch`'s chart. */
  price(symbol: string, watch: AlertWatch, price: number): void {
    const coin = this.coins.get(symbol);
    if (coin === undefined || !coin.owned || coin.watches[0] !== watch) return;
    // A drawing shown by several charts of the coin is checked once.
    const shown = new Map<string, Drawing>();
    for (const w of coin.watches) for (const d of w.visible()) shown.set(d.id, d);
    const now = this.env.nowSec?.() ?? Date.now() / 1000;
    for (const f of coin.checker.check(symbol, price, [...shown.values()], now)) {
      if (f.drawing.tool === "alert" && !this.env.consume(symbol, f.drawing.id)) continue;
      (this.env.sound ?? playEvent)(f.sound);
      watch.notify(symbol, price, f);
      this.env.relay?.(symbol, price, f.message);
    }
  }

  private claim(symbol: string, coin: Coin): void {
    const locks = this.env.locks;
    if (locks === null) {
      coin.owned = true;
      return;
    }
    locks
      .request(
        alertLockName(symbol),
        { signal: coin.abort.signal },
        () =>
          new Promise<void>((resolve) => {
            if (this.coins.get(symbol) !== coin) {
              resolve();
              return;
            }
            coin.owned = true;
            // Prices seen by the last owner are not ours: the first one here only primes.
            coin.checker = new AlertChecker();
            coin.letGo = resolve;
          }),
      )
      .catch(() => undefined);
  }
}

/** The page's Web Locks, shared by every window of the terminal; null where there are none. */
export function pageLocks(): AlertLocks | null {
  const nav = typeof navigator === "undefined" ? undefined : navigator;
  const locks = (nav as { locks?: AlertLocks } | undefined)?.locks;
  return locks ?? null;
}
