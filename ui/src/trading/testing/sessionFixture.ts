// A symbol trading session against the scripted fake core, for the tests of what runs on top of
// a session (order actions, protective edits): the start-up commands answered, the window's
// settings replaced by plain values a test may override.

import { invoke, listen } from "../../shared/ipc";
import { installFakeIpc, type FakeHandlers, type InstalledFakeIpc } from "../../shared/ipcFake";
import type { SymbolFilters } from "../../shared/symbols";
import { paperFixture } from "./paperFixture";
import { SymbolTradingSession, type SessionDeps } from "../session/symbolSession";
import { loadRiskCalc, saveRiskCalc } from "../riskCalc";

export const TEST_FILTERS: SymbolFilters = {
  tickSize: 0.1,
  stepSize: 0.001,
  minQty: 0.001,
  // Low enough for the small orders the tests place; the minimum rule has tests of its own.
  minNotionalUsd: 0.5,
};

/** Installs the fake core with the session's start-up commands answered, and the test's own. */
export function fakeTradingCore(handlers: FakeHandlers = {}): InstalledFakeIpc {
  return installFakeIpc({
    subscribe_symbol: () => null,
    unsubscribe_symbol: () => null,
    watch_position: () => null,
    get_leverage: () => 20,
    set_margin_type: () => null,
    load_venue_api_keys: () => false,
    ...handlers,
  });
}

/** A started BTCUSDT session on the installed fake core. */
export function startedSession(deps: Partial<SessionDeps> = {}): SymbolTradingSession {
  const session = new SymbolTradingSession(
    "BTCUSDT",
    {},
    {
      invoke,
      listen,
      service: () => Promise.reject(new Error("offline")),
      frames: { request: () => 0, cancel: () => {} },
      mode: () => "real",
      subscribeMode: () => () => {},
      feedVenue: () => "binance",
      subscribeVenues: () => () => {},
      spotAllowed: () => Promise.resolve(true),
      loadBinanceKeys: () => Promise.resolve(false),
      defaultLeverage: () => 20,
      marginIsolated: () => false,
      filters: () => TEST_FILTERS,
      paperLossBlock: () => null,
      paper: paperFixture("real").account,
      noteProtective: () => {},
      noteVenuePosition: () => {},
      slBasis: () => ({ mode: "pctPrice", value: 0.5 }),
      subscribeSlBasis: () => () => {},
      loadRiskCalc,
      saveRiskCalc,
      journalClosed: () => {},
      ...deps,
    },
  );
  session.start();
  return session;
}
