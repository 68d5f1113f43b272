// A ladder panel: the coin's live book from the core, painted by the ladder canvas with the
// trader's ladder settings, grouping step and mouse gestures. Order clicks reach the trading
// actions once the trading session is connected; until then they do nothing and say so in the
// debug log.

import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { tr } from "@halvern/ui";
import { debugLine } from "../../shared/debugLog";
import { fetchTradableUniverse, getSymbolFilters } from "../../shared/symbols";
import { useFeedVenueKey } from "../../settings/marketPref";
import { getMouseGestures, subscribeMouseGestures } from "../../settings/mouseGestures";
import { usePanelSettings } from "../../settings/panelSettings";
import { useBookFeed } from "./bookFeed";
import { LadderCanvas } from "./LadderCanvas";
import { setLadderStep, useLadderStep } from "./ladderStep";
import { ladderViewProps } from "./viewProps";
import { reportSurfaceStats, useVolumeFilters } from "./volumeFilters";
import type { WallRecord } from "./ladderGrid";

const NO_WALLS: readonly WallRecord[] = [];

/** The instrument's tick once the universe (with its filters) has loaded; 0 until then, and
 *  the ladder guesses one from the price. */
function useTick(symbol: string): number {
  const [, setLoaded] = useState(false);
  useEffect(() => {
    let live = true;
    fetchTradableUniverse().then(
      () => {
        if (live) setLoaded(true);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return getSymbolFilters(symbol)?.tickSize ?? 0;
}

export function LadderPanel({ symbol }: { symbol: string }) {
  const venue = useFeedVenueKey(symbol);
  const { feed, error } = useBookFeed(symbol, venue);
  const tick = useTick(symbol);
  const stored = useLadderStep(symbol);
  const [ladder] = usePanelSettings("ladder");
  const [trade] = usePanelSettings("trade");
  const gestures = useSyncExternalStore(subscribeMouseGestures, getMouseGestures);
  const { rules, normalWindowSec } = useVolumeFilters();
  const view = ladderViewProps(ladder, trade);

  const onMultiplier = useCallback((m: number) => setLadderStep(symbol, m), [symbol]);
  const onOrderClick = useCallback(
    (side: "BUY" | "SELL", price: number, isStop: boolean, isMarket: boolean) =>
      debugLine("[ladder] order click not sent: trading is not connected in this build", {
        symbol,
        venue,
        side,
        price,
        kind: isMarket ? "market" : isStop ? "stop" : "limit",
      }),
    [symbol, venue],
  );
  const onCancelAt = useCallback(
    (price: number) =>
      debugLine("[ladder] cancel not sent: trading is not connected in this build", {
        symbol,
        venue,
        price,
      }),
    [symbol, venue],
  );

  return (
    <div className="ht-ladder-panel" data-symbol={symbol} data-venue={venue}>
      <LadderCanvas
        symbol={symbol}
        model={feed.model}
        trades={feed.trades}
        tick={tick}
        multiplier={stored ?? 1}
        autoFit={stored === null}
        view={view}
        walls={NO_WALLS}
        volumeRules={rules}
        normalWindowSec={normalWindowSec}
        onSurfaceStats={reportSurfaceStats}
        gestures={gestures}
        onMultiplier={onMultiplier}
        onOrderClick={onOrderClick}
        onCancelAt={onCancelAt}
      />
      {error !== null && (
        <div className="ht-ladder-panel__error" role="alert">
          {tr("No market data for {symbol}: {error}", { symbol, error })}
        </div>
      )}
    </div>
  );
}
