// The radar panel: large resting limit orders across every coin, from the market scanner. Frames
// come several times a second; the table takes the newest list only every 30 s (and the very
// first one at once), so that it stays readable. A row opens its coin at the wall's price on the
// exchange the wall was seen on.

import { useEffect, useMemo, useState, useSyncExternalStore, type DragEvent } from "react";
import { EmptyState, IconClose, tr } from "@halvern/ui";
import { systemClock, type Clock } from "../../shared/clock";
import { usePanelSettings, type RadarSettings } from "../../prefs/panelSettings";
import { marketFor, setMarket, spotUnavailableReason } from "../../prefs/marketPref";
import { setFeedVenue } from "../../prefs/symbolVenuePref";
import { isVenue, useActiveVenues, venuesOfSymbol } from "../../shared/venues";
import { prefetchOnHover } from "../chart/klinePreload";
import { hideSymbol, isBlacklisted, subscribeSymbolTags, blacklist } from "../screener/symbolTags";
import { SYMBOL_DRAG_TYPE } from "../Watchlist";
import { connectRadar } from "./radarStream";
import {
  cutsDetail,
  nextSide,
  radarTable,
  wallAgeText,
  wallDollarsText,
  wallPriceText,
} from "./radarTable";
import { bookOfWallVenue, type GlobalUpdateFrame, type WallRecord } from "./walls";

export const REFRESH_MS = 30_000;

export interface RadarPanelProps {
  onOpenSymbol: (symbol: string, focusPrice: number) => void;
  connect?: (onFrame: (frame: GlobalUpdateFrame) => void) => () => void;
  clock?: Clock;
}

/** The scanner opens a stream with the latest walls of every venue, one frame each, in a burst:
 *  every frame within this long of the first makes the first list. */
export const OPENING_MS = 1000;

/** The shown list: the opening burst at once, then the newest held one every 30 s; and the
 *  seconds to the next refresh. */
function useShownFrame(
  connect: NonNullable<RadarPanelProps["connect"]>,
  clock: Clock,
): { shown: GlobalUpdateFrame | null; nextInSec: number } {
  const [shown, setShown] = useState<GlobalUpdateFrame | null>(null);
  const [nextInSec, setNextIn] = useState(REFRESH_MS / 1000);
  useEffect(() => {
    let held: GlobalUpdateFrame | null = null;
    let firstAt: number | null = null;
    let due = clock.now() + REFRESH_MS;
    const stop = connect((frame) => {
      held = frame;
      const now = clock.now();
      firstAt ??= now;
      if (now - firstAt <= OPENING_MS) setShown(frame);
    });
    const tick = clock.setInterval(() => {
      const now = clock.now();
      if (now >= due) {
        due = now + REFRESH_MS;
        if (held !== null) setShown(held);
      }
      setNextIn(Math.max(0, Math.ceil((due - now) / 1000)));
    }, 1000);
    return () => {
      clock.clearInterval(tick);
      stop();
    };
  }, [connect, clock]);
  return { shown, nextInSec };
}

type SortColumn = { label: string; sort: RadarSettings["sort"] };
const SORT_COLUMNS: Record<string, SortColumn> = {
  value: { label: "Value $", sort: "value" },
  dist: { label: "Dist %", sort: "dist" },
  z: { label: "z", sort: "zscore" },
  age: { label: "Age", sort: "age" },
};

export function RadarPanel({
  onOpenSymbol,
  connect = connectRadar,
  clock = systemClock,
}: RadarPanelProps) {
  const { shown, nextInSec } = useShownFrame(connect, clock);
  const [cfg, patch] = usePanelSettings("radar");
  const venues = useActiveVenues();
  // The table redraws when the hidden coins change.
  const hidden = useSyncExternalStore(subscribeSymbolTags, () => blacklist().join(","));
  const table = useMemo(
    () => radarTable(shown?.data ?? [], { isHidden: isBlacklisted, venues }, cfg),
    // `hidden` stands for the tag store's state, which `isBlacklisted` reads.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [shown, venues, cfg, hidden],
  );

  const open = (w: WallRecord) => {
    // The book opened is the one the wall was seen in, when the coin is listed there: its
    // exchange, and its spot market when the terminal offers that coin on spot.
    const { exchange, spot } = bookOfWallVenue(w.venue);
    if (isVenue(exchange) && venuesOfSymbol(w.symbol).includes(exchange)) {
      setFeedVenue(w.symbol, exchange);
      const market = spot && spotUnavailableReason(w.symbol) === null ? "spot" : "futures";
      if (marketFor(w.symbol) !== market) setMarket(w.symbol, market);
    }
    onOpenSymbol(w.symbol, w.price);
  };
  const onDragStart = (symbol: string) => (e: DragEvent) => {
    e.dataTransfer.setData(SYMBOL_DRAG_TYPE, symbol);
    e.dataTransfer.effectAllowed = "copy";
  };
  const sortHeader = (col: SortColumn) => (
    <th
      onClick={() => patch({ sort: col.sort })}
      aria-sort={
        cfg.sort === col.sort ? (col.sort === "dist" ? "ascending" : "descending") : undefined
      }
    >
      {tr(col.label)}
    </th>
  );

  return (
    <div className="ht-watch ht-radar">
      <div className="ht-watch__foot ht-radar__head">
        <span>{tr("walls: {n}", { n: table.rows.length })}</span>
        <span>{tr("next scan in {s}s", { s: nextInSec })}</span>
      </div>
      {table.rows.length === 0 ? (
        shown === null ? (
          <EmptyState
            title={tr("No radar frames yet")}
            detail={tr("Waiting for the radar bridge — no frames have arrived yet.")}
          />
        ) : (
          <EmptyState
            title={tr("Every wall was filtered out")}
            detail={cutsDetail(table.visible, cfg)}
          />
        )
      ) : (
        <div className="ht-watch__scroll">
          <table className="ht-table ht-table--dense">
            <thead>
              <tr>
                <th>{tr("Symbol")}</th>
                <th>{tr("Venue")}</th>
                <th
                  onClick={() => patch({ side: nextSide(cfg.side) })}
                  data-tip={tr("Cycle side filter: all → bid → ask")}
                >
                  {tr("Side")}
                  {cfg.side !== "all" ? ` (${cfg.side})` : ""}
                </th>
                <th>{tr("Price")}</th>
                {sortHeader(SORT_COLUMNS.value!)}
                {sortHeader(SORT_COLUMNS.dist!)}
                {sortHeader(SORT_COLUMNS.z!)}
                {sortHeader(SORT_COLUMNS.age!)}
                <th aria-label={tr("Hide")} />
              </tr>
            </thead>
            <tbody>
              {table.rows.map((w) => {
                const venue = w.venue ?? "binance";
                return (
                  <tr
                    key={`${venue}|${w.symbol}|${w.side}|${w.price}|${w.value_usd}`}
                    className="ht-row"
                    draggable
                    onDragStart={onDragStart(w.symbol)}
                    onClick={() => open(w)}
                    onPointerEnter={() => prefetchOnHover(w.symbol)}
                    onPointerLeave={() => prefetchOnHover()}
                  >
                    <td className="ht-watch__sym">{w.symbol}</td>
                    <td
                      className="ht-watch__none"
                      data-tip={
                        venue !== "binance"
                          ? tr(
                              "Seen on {v} — opening this row switches the ladder to that exchange",
                              {
                                v: venue,
                              },
                            )
                          : undefined
                      }
                    >
                      {venue.toUpperCase()}
                    </td>
                    <td className={w.side === "bid" ? "ht-watch__up" : "ht-watch__down"}>
                      {w.side === "bid" ? "BID" : "ASK"}
                    </td>
                    <td>{wallPriceText(w.price)}</td>
                    <td>{wallDollarsText(w.value_usd)}</td>
                    <td>{w.distance_pct.toFixed(2)}</td>
                    <td className={w.zscore > 3 ? "ht-watch__warn" : undefined}>
                      {w.zscore.toFixed(1)}
                    </td>
                    <td>{wallAgeText(w.lifetime_sec)}</td>
                    <td>
                      <span className="ht-row-acts">
                        <button
                          type="button"
                          className="ht-watch__hide"
                          aria-label={tr("Hide {s} (Screener gear → Coins to restore)", {
                            s: w.symbol,
                          })}
                          data-tip={tr("Hide {s} (Screener gear → Coins to restore)", {
                            s: w.symbol,
                          })}
                          onClick={(e) => {
                            e.stopPropagation();
                            hideSymbol(w.symbol);
                          }}
                        >
                          <IconClose size={9} />
                        </button>
                      </span>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}
