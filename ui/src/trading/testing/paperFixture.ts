// A real paper account for the tests of what reads or trades through it (sessions, stores): the
// window's engine with storage in memory, a movable clock and a mode the test switches. Nothing
// reaches a service: the account is signed out.

import type { TradeModeValue } from "../../prefs/tradeMode";
import { createVirtualAccount, type VirtualAccount } from "../paper/virtualAccount";

export interface PaperFixture {
  account: VirtualAccount;
  clock: { now: number };
  /** Switches the mode as the window's mode store does: its listeners hear it. */
  setMode: (mode: TradeModeValue) => void;
  mode: () => TradeModeValue;
  subscribeMode: (listener: () => void) => () => void;
  /** How many times the state was written to storage. */
  writes: () => number;
}

export function paperFixture(start: TradeModeValue = "virtual"): PaperFixture {
  const store = new Map<string, string>();
  const clock = { now: 1_700_000_000_000 };
  let mode = start;
  let writes = 0;
  const listeners = new Set<() => void>();
  const subscribeMode = (listener: () => void) => {
    listeners.add(listener);
    return () => listeners.delete(listener);
  };
  const account = createVirtualAccount({
    storage: {
      getItem: (k) => store.get(k) ?? null,
      setItem: (k, v) => {
        writes += 1;
        store.set(k, v);
      },
    },
    now: () => clock.now,
    getMode: () => mode,
    subscribeMode,
    token: () => null,
    request: () => Promise.reject(new Error("signed out")),
    setInterval: () => 0,
    notify: () => {},
  });
  return {
    account,
    clock,
    setMode: (next) => {
      mode = next;
      for (const l of [...listeners]) l();
    },
    mode: () => mode,
    subscribeMode,
    writes: () => writes,
  };
}
