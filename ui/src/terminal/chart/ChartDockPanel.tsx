// The chart as the dock mounts it: the base chart follows the window's symbol and the interval
// the page asks for, and an instance keeps its own; each keeps the coin's live feed subscribed
// while it is open (shared with a ladder or tape of the same coin), so the core streams the
// prints the chart folds.

import { Suspense, lazy, useEffect, useState } from "react";
import { currentWindowLabel } from "../../app/notifications";
import { useFeedVenueKey } from "../../settings/marketPref";
import { useBookFeed } from "../ladder/bookFeed";
import { pendingInterval, takeIntervalRequests } from "./intervalRequests";
import { TIMEFRAMES } from "./klines";

// The chart library comes with the first chart opened, in a chunk of its own.
const ChartPanel = lazy(() => import("./ChartPanel").then((m) => ({ default: m.ChartPanel })));

export interface ChartDockPanelProps {
  symbol: string;
  /** The dock instance's sequence number; none for the window's base chart. */
  instanceSeq?: string;
}

/** The settings scope of a window's base chart, or of one dock instance. */
export function chartScope(label: string, instanceSeq?: string): string {
  return instanceSeq === undefined ? `${label}|chart` : `${label}|${instanceSeq}`;
}

export function ChartDockPanel({ symbol, instanceSeq }: ChartDockPanelProps) {
  const [interval, setInterval] = useState<string>(
    () => (instanceSeq === undefined ? pendingInterval() : null) ?? TIMEFRAMES[0],
  );
  const venue = useFeedVenueKey(symbol);
  useBookFeed(symbol, venue);
  // The window's base chart takes the interval the page asks for; instances keep their own.
  useEffect(
    () => (instanceSeq === undefined ? takeIntervalRequests(setInterval) : undefined),
    [instanceSeq],
  );
  return (
    <Suspense fallback={null}>
      <ChartPanel
        symbol={symbol}
        interval={interval}
        onIntervalChange={setInterval}
        settingsScope={chartScope(currentWindowLabel(), instanceSeq)}
      />
    </Suspense>
  );
}
