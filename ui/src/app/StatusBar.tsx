// The main window's status bar: feed latency or staleness, the maker's service, the active
// symbol's venue, the book sequence, the ladder's frame rate, the local time and the layout
// scenario; it says plainly when the exchanges are the offline demo's stand-ins. It also sounds
// the connection cues when the market feed drops and recovers.

import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { StatusBar as StatusStrip, StatusItem, tr } from "@halvern/ui";
import { getApiHealth, subscribeApiHealth, type ApiHealth } from "../services/apiHealth";
import { DEMO_MARKET } from "../shared/origins";
import { useFeedVenueKey } from "../prefs/marketPref";
import { getLayoutSettings, subscribeLayout } from "../terminal/layout/layoutSettings";
import { scenarioMeta } from "../terminal/layout/scenarios";
import {
  clockSkewMs,
  clockSkewMsOf,
  feedStatus,
  meanFeedHop,
  subscribeFeedHealth,
  subscribeFeedLatencyBudget,
} from "../market/feedHealth/feedHealth";
import { playEvent } from "../services/soundPlayback";
import {
  connectionCue,
  feedCell,
  feedVenueText,
  localTime,
  readCanvasTelemetry,
  type CanvasTelemetry,
  type CueState,
} from "./statusModel";

const POLL_MS = 500;

/** Our service's state as the strip reads it; English keys of the translation table. */
export const SERVER_LABEL: Readonly<Record<ApiHealth, string>> = {
  ok: "SERVER ok",
  down: "SERVER down",
};

/** A counter that moves on every notification of the given subscriptions. */
function useTicks(...subscribe: ((l: () => void) => () => void)[]): number {
  const [n, setN] = useState(0);
  useEffect(() => {
    const bump = () => setN((v) => v + 1);
    const offs = subscribe.map((s) => s(bump));
    return () => offs.forEach((off) => off());
    // The subscriptions are module functions fixed for the page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return n;
}

function useNow(periodMs: number): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const id = setInterval(() => setNow(new Date()), periodMs);
    return () => clearInterval(id);
  }, [periodMs]);
  return now;
}

/** The skew that corrects the feed's latency: the shown venue's own clock, or the latest feed's
 *  when no coin is active. */
const skewOf = (venue: string | null) => (venue === null ? clockSkewMs() : clockSkewMsOf(venue));

function useCanvasTelemetry(symbol: string | null, venue: string): CanvasTelemetry {
  const read = useCallback(() => {
    const feed = symbol === null ? null : { symbol, venue };
    return readCanvasTelemetry(document, skewOf(symbol === null ? null : venue), feed);
  }, [symbol, venue]);
  const [t, setT] = useState(read);
  useEffect(() => {
    const poll = () => setT(read());
    poll();
    const id = setInterval(poll, POLL_MS);
    return () => clearInterval(id);
  }, [read]);
  return t;
}

/** Plays "disconnected" and "connected" on changes of the feed status once armed. */
function useConnectionCues(): void {
  const cue = useRef<CueState>({ armed: false, down: false });
  useEffect(() => {
    const onFrame = () => {
      const { next, cue: sound } = connectionCue(cue.current, feedStatus(null).status === "down");
      cue.current = next;
      if (sound) playEvent(sound);
    };
    onFrame();
    return subscribeFeedHealth(onFrame);
  }, []);
}

export function StatusBar({ symbol }: { symbol: string | null }) {
  useTicks(subscribeFeedHealth, subscribeFeedLatencyBudget);
  useConnectionCues();
  const health = useSyncExternalStore(subscribeApiHealth, getApiHealth);
  const layout = useSyncExternalStore(subscribeLayout, getLayoutSettings);
  // The book the coin's panels show: the exchange picked for it (or its own venue), and its spot
  // market when it is on spot; never the coin's base listing, which another venue may be showing.
  const venue = useFeedVenueKey(symbol ?? "");
  const telemetry = useCanvasTelemetry(symbol, venue);
  const now = useNow(1000);
  const skew = skewOf(symbol === null ? null : venue);
  const cell = feedCell(telemetry, meanFeedHop(), skew);
  return (
    <StatusStrip>
      {DEMO_MARKET && (
        <span
          data-testid="demo-market"
          style={{ color: "var(--warn)", fontWeight: 600 }}
          data-tip={tr("Stand-in exchanges on this computer: no real venue, no real money")}
        >
          {tr("DEMO MARKET")}
        </span>
      )}
      <StatusItem state={cell.state} label={cell.label} ms={cell.ms} tip={cell.tip} />
      <StatusItem state={health === "down" ? "down" : "ok"} label={tr(SERVER_LABEL[health])} />
      {symbol !== null && <span data-testid="status-venue">{feedVenueText(venue)}</span>}
      <span data-tip={cell.tip}>{telemetry.seq === null ? "seq —" : `seq ${telemetry.seq}`}</span>
      <span>{telemetry.fps === null ? "— fps" : `${telemetry.fps} fps`}</span>
      <span>{localTime(now)}</span>
      <span style={{ flex: 1 }} />
      <span>
        {tr("Layout")}: {scenarioMeta(layout.scenario).label}
      </span>
    </StatusStrip>
  );
}
