// The screener panel: one dense row per coin of the universe with its 24-hour ticker and what the
// signal stores know of it. Clicking a row opens the coin; dragging it drops the coin on a panel.

import { useEffect, useMemo, useState, type DragEvent } from "react";
import { createPortal } from "react-dom";
import { EmptyState, IconClose, SearchField, tr } from "@halvern/ui";
import { getPanelSettings, usePanelSettings } from "../prefs/panelSettings";
import type { SymbolInfo } from "../shared/symbols";
import { fetchTickers24h, type Ticker24h } from "../shared/tickers";
import { useActiveVenues, VENUE_COLOR, VENUE_LABEL, VENUE_TAG } from "../shared/venues";
import {
  INITIAL_SORT,
  MAX_DRAWN_ROWS,
  ageShort,
  buildRows,
  compactUsd,
  nextSort,
  priceText,
  shortSymbol,
  signedText,
  sortRows,
  type WatchRow,
  type WatchSort,
  type WatchSortKey,
  type WatchSources,
} from "./WatchlistModel";
import { prefetchOnHover } from "./chart/klinePreload";
import { connectRadar } from "./radar/radarStream";
import { wallCounts } from "./radar/radarTable";
import type { GlobalUpdateFrame } from "./radar/walls";
import { LIVE_SIGNALS } from "./screener/liveSignals";

export const SYMBOL_DRAG_TYPE = "application/ht-symbol";
const TICKER_REFRESH_MS = 30_000;
const ALERT_REFRESH_MS = 5000;

export interface WatchlistProps {
  universe: readonly SymbolInfo[];
  onSelectSymbol: (symbol: string) => void;
  sources?: WatchSources;
  /** Opens the radar stream the W column counts from. */
  connect?: (onFrame: (frame: GlobalUpdateFrame) => void) => () => void;
}

/** Radar walls per coin, counted over the same scope as the radar list: visible coins,
 *  switched-on exchanges, the radar's own thresholds. A venue switched off drops its walls at
 *  once, since the subscription starts again with the new set. */
function useWallCounts(
  connect: NonNullable<WatchlistProps["connect"]>,
  sources: WatchSources,
  venues: ReadonlySet<string>,
): ReadonlyMap<string, number> {
  // Counts are kept with the venue set they were made for: a switched-off venue's walls go at once,
  // before the next frame.
  const [state, setState] = useState<{
    venues: ReadonlySet<string>;
    counts: ReadonlyMap<string, number>;
  } | null>(null);
  useEffect(
    () =>
      connect((frame) =>
        setState({
          venues,
          counts: wallCounts(
            frame.data,
            { isHidden: sources.isHidden, venues },
            getPanelSettings("radar"),
          ),
        }),
      ),
    [connect, sources, venues],
  );
  return state !== null && state.venues === venues ? state.counts : NO_COUNTS;
}

const NO_COUNTS: ReadonlyMap<string, number> = new Map();

interface GroupMenuAt {
  symbol: string;
  x: number;
  y: number;
}

/** The row's group menu, on the document body so that a panel's layout containment cannot clip
 *  it, over a layer that closes it on any click. */
function GroupMenu({
  at,
  sources,
  onClose,
}: {
  at: GroupMenuAt;
  sources: WatchSources;
  onClose: () => void;
}) {
  const current = sources.groupOf(at.symbol);
  const choose = (act: () => void) => () => {
    act();
    onClose();
  };
  return createPortal(
    <div
      className="ht-watch__menulayer"
      onClick={onClose}
      onContextMenu={(e) => {
        e.preventDefault();
        onClose();
      }}
    >
      <div
        className="ht-menu ht-watch__menu"
        role="menu"
        aria-label={`${shortSymbol(at.symbol)} — ${tr("group")}`}
        style={{ left: at.x, top: at.y }}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="ht-watch__menuhead">
          {shortSymbol(at.symbol)} — {tr("group")}
        </div>
        {sources.groupOrder.map((g) => (
          <button
            key={g}
            type="button"
            role="menuitemradio"
            aria-checked={g === current}
            onClick={choose(() => sources.chooseGroup(at.symbol, g))}
          >
            <span className="ht-watch__swatch" style={{ background: sources.groupColor(g) }} />
            {tr(sources.groupLabel(g))}
            {g === current && <span className="ht-watch__menux">×</span>}
          </button>
        ))}
        <hr />
        <button
          type="button"
          role="menuitem"
          data-danger="true"
          onClick={choose(() => sources.hideSymbol(at.symbol))}
        >
          {tr("Hide this coin")}
        </button>
      </div>
    </div>,
    document.body,
  );
}

function useTickers(): { tickers: ReadonlyMap<string, Ticker24h>; error: string } {
  const [state, setState] = useState<{ tickers: ReadonlyMap<string, Ticker24h>; error: string }>({
    tickers: new Map(),
    error: "",
  });
  useEffect(() => {
    let live = true;
    const load = () => {
      fetchTickers24h().then(
        (tickers) => live && setState({ tickers, error: "" }),
        (e: unknown) =>
          // A failure keeps the last good prices.
          live && setState((s) => ({ ...s, error: e instanceof Error ? e.message : String(e) })),
      );
    };
    load();
    const id = setInterval(load, TICKER_REFRESH_MS);
    return () => {
      live = false;
      clearInterval(id);
    };
  }, []);
  return state;
}

// Armed alerts live in stored drawings that give no change signal, so the rows are rebuilt on a
// clock as well as on every change of the stores.
function useChangeStamp(sources: WatchSources): number {
  const [stamp, setStamp] = useState(() => Date.now());
  useEffect(() => {
    const bump = () => setStamp(Date.now());
    const off = sources.subscribe(bump);
    const id = setInterval(bump, ALERT_REFRESH_MS);
    return () => {
      off();
      clearInterval(id);
    };
  }, [sources]);
  return stamp;
}

const COLUMNS: { key: WatchSortKey; label: string; width?: number }[] = [
  { key: "symbol", label: "Sym" },
  { key: "price", label: "Price" },
  { key: "changePct", label: "24h%", width: 44 },
  { key: "quoteVolume", label: "Vol", width: 44 },
  { key: "walls", label: "W", width: 22 },
  { key: "alert", label: "Alert", width: 46 },
  { key: "impulse", label: "Imp", width: 46 },
  { key: "bot", label: "Bot", width: 58 },
  { key: "group", label: "●", width: 18 },
];

const dot = <span className="ht-watch__none">·</span>;

function Cell({ row, col, now }: { row: WatchRow; col: WatchSortKey; now: number }) {
  const t = row.ticker;
  switch (col) {
    case "price":
      return t ? <>{priceText(t.last)}</> : <span className="ht-watch__none">—</span>;
    case "changePct":
      return t ? (
        <span className={t.changePct >= 0 ? "ht-watch__up" : "ht-watch__down"}>
          {signedText(t.changePct)}
        </span>
      ) : (
        <span className="ht-watch__none">—</span>
      );
    case "quoteVolume":
      return t ? <>{compactUsd(t.quoteVolume)}</> : <span className="ht-watch__none">—</span>;
    case "walls":
      return row.walls > 0 ? <span className="ht-watch__warn">{row.walls}</span> : dot;
    case "alert": {
      const a = row.alert;
      if (!a) return dot;
      return (
        <span
          className={Math.abs(a.distPct) < 1 ? "ht-watch__warn" : "ht-watch__acc"}
          data-tip={tr("Nearest alert at {p}", { p: priceText(a.price) })}
        >
          {signedText(a.distPct)}%
        </span>
      );
    }
    case "impulse": {
      const i = row.impulse;
      if (!i) return dot;
      const tip = `${i.changePct.toFixed(2)}% · ${ageShort(now - i.ts)} ago · ${i.venue}`;
      return (
        <span className={i.changePct >= 0 ? "ht-watch__up" : "ht-watch__down"} data-tip={tip}>
          {signedText(i.changePct)}
        </span>
      );
    }
    case "bot": {
      const b = row.bot;
      if (!b) return dot;
      const tip =
        `${b.side}, ${compactUsd(b.usd)} every ${(b.gapMs / 1000).toFixed(1)}s · ` +
        `${b.count} prints · ${compactUsd(b.totalUsd)} total (${b.source})`;
      return (
        <span className={b.side === "buy" ? "ht-watch__up" : "ht-watch__down"} data-tip={tip}>
          {compactUsd(b.totalUsd)}
        </span>
      );
    }
    default:
      return null;
  }
}

export function Watchlist({
  universe,
  onSelectSymbol,
  sources = LIVE_SIGNALS,
  connect = connectRadar,
}: WatchlistProps) {
  const { tickers, error } = useTickers();
  const stamp = useChangeStamp(sources);
  const venues = useActiveVenues();
  const walls = useWallCounts(connect, sources, venues);
  const [menu, setMenu] = useState<GroupMenuAt | null>(null);
  const [screener] = usePanelSettings("screener");
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<WatchSort>(INITIAL_SORT);

  const built = useMemo(
    () =>
      buildRows({
        universe,
        tickers,
        walls,
        search,
        screener,
        venues,
        sources,
        now: stamp,
      }),
    [universe, tickers, walls, search, screener, venues, sources, stamp],
  );
  const rows = useMemo(
    () => sortRows(built.rows, sort, sources.groupOrder).slice(0, MAX_DRAWN_ROWS),
    [built, sort, sources],
  );

  if (universe.length === 0) {
    return (
      <div className="ht-watch">
        <EmptyState
          title={tr("Loading symbols…")}
          detail={
            error !== ""
              ? tr("Ticker feed error: {e}", { e: error })
              : tr("Waiting for exchangeInfo.")
          }
        />
      </div>
    );
  }

  const shown = COLUMNS.filter(
    (c) => c.key === "symbol" || c.key === "group" || screener.columns[c.key],
  );
  const q = search.trim();
  const onDragStart = (symbol: string) => (e: DragEvent) => {
    e.dataTransfer.setData(SYMBOL_DRAG_TYPE, symbol);
    e.dataTransfer.effectAllowed = "copy";
  };

  return (
    <div className="ht-watch">
      <SearchField value={search} onChange={setSearch} placeholder={tr("Filter…")} />
      <div className="ht-watch__scroll">
        <table className="ht-table ht-table--dense">
          <thead>
            <tr>
              {shown.map((c) => (
                <th
                  key={c.key}
                  style={c.width ? { width: c.width } : undefined}
                  aria-sort={
                    sort.key === c.key
                      ? sort.dir === "asc"
                        ? "ascending"
                        : "descending"
                      : undefined
                  }
                  onClick={() => setSort((s) => nextSort(s, c.key))}
                >
                  {c.label === "●" ? c.label : tr(c.label)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => (
              <tr
                key={row.symbol}
                className="ht-row"
                draggable
                onDragStart={onDragStart(row.symbol)}
                onClick={() => onSelectSymbol(row.symbol)}
                onPointerEnter={() => prefetchOnHover(row.symbol)}
                onPointerLeave={() => prefetchOnHover()}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setMenu({ symbol: row.symbol, x: e.clientX, y: e.clientY });
                }}
                style={
                  row.group
                    ? { boxShadow: `inset 3px 0 0 ${sources.groupColor(row.group)}` }
                    : undefined
                }
              >
                {shown.map((c) =>
                  c.key === "symbol" ? (
                    <td key={c.key} className="ht-watch__sym">
                      {shortSymbol(row.symbol)}
                      <span
                        className="ht-watch__venue"
                        style={{ color: VENUE_COLOR[row.venue] }}
                        data-tip={tr("Data from {v}", { v: VENUE_LABEL[row.venue] })}
                      >
                        {VENUE_TAG[row.venue]}
                      </span>
                    </td>
                  ) : c.key === "group" ? (
                    <td key={c.key}>
                      <span className="ht-row-acts">
                        <button
                          type="button"
                          className="ht-watch__hide"
                          aria-label={tr("Hide {s} (Screener gear → Coins to restore)", {
                            s: shortSymbol(row.symbol),
                          })}
                          onClick={(e) => {
                            e.stopPropagation();
                            sources.hideSymbol(row.symbol);
                          }}
                        >
                          <IconClose size={9} />
                        </button>
                      </span>
                    </td>
                  ) : (
                    <td key={c.key}>
                      <Cell row={row} col={c.key} now={stamp} />
                    </td>
                  ),
                )}
              </tr>
            ))}
          </tbody>
        </table>
        {rows.length === 0 && (
          <div className="ht-watch__foot">
            {built.hiddenByFilters > 0
              ? tr("Coins hidden by the filters: {n} — open the gear to widen them.", {
                  n: built.hiddenByFilters,
                })
              : q !== ""
                ? tr("Nothing matches “{q}”", { q })
                : tr("Empty")}
          </div>
        )}
        {rows.length > 0 && built.hiddenByFilters > 0 && (
          <div className="ht-watch__foot">
            {built.hiddenByFilters} {tr("hidden by the filters")}
          </div>
        )}
        {q.length === 1 && (
          <div className="ht-watch__foot">
            {tr("Type ≥2 characters to reach non-Binance coins.")}
          </div>
        )}
      </div>
      {menu && <GroupMenu at={menu} sources={sources} onClose={() => setMenu(null)} />}
    </div>
  );
}
