// The body of a ladder, chart or on-chain instance whose coin is not picked yet: a search box and,
// while nothing is typed, the day's biggest movers. A pick hands an upper-case symbol to the
// caller, which renames every panel sharing the instance tag.

import { useEffect, useState, type KeyboardEvent } from "react";
import { tr } from "@halvern/ui";
import { groupDigits, toFixedHalfAway } from "../shared/format";
import { fetchTradableUniverse, searchSymbols, type SymbolInfo } from "../shared/symbols";
import { fetchTickers24h, type Ticker24h } from "../shared/tickers";

export interface Mover {
  symbol: string;
  changePct: number;
}

/** The least 24-hour quote volume, in USDT, for a symbol to count as a mover. */
export const MIN_QUOTE_VOL = 5_000_000;
const TICKERS_FRESH_MS = 30_000;

type MoverRow = Pick<Ticker24h, "symbol" | "changePct" | "quoteVolume">;

/** The five biggest gainers and, largest fall first, the five biggest losers among liquid rows of
 *  the tradable set (every row passes while the set is empty). */
export function topMovers(
  rows: readonly MoverRow[],
  tradable: ReadonlySet<string>,
): { gainers: Mover[]; losers: Mover[] } {
  const kept = rows
    .filter(
      (r) =>
        r.quoteVolume >= MIN_QUOTE_VOL &&
        Number.isFinite(r.changePct) &&
        (tradable.size === 0 || tradable.has(r.symbol)),
    )
    .map((r) => ({ symbol: r.symbol, changePct: r.changePct }))
    .sort((a, b) => b.changePct - a.changePct);
  return { gainers: kept.slice(0, 5), losers: kept.slice(-5).reverse() };
}

// Shared by every picker of the page. The universe is kept for the page's life once it arrives;
// the tickers are asked again when older than 30 s. Pickers that mount together share a request.
const cache: {
  universe: SymbolInfo[] | null;
  tickers: { at: number; rows: Ticker24h[] } | null;
  tickersPending: Promise<Ticker24h[]> | null;
} = { universe: null, tickers: null, tickersPending: null };

function tickersFresh(now: number): boolean {
  const t = cache.tickers;
  return t !== null && t.rows.length > 0 && now - t.at < TICKERS_FRESH_MS;
}

function loadTickers(): Promise<Ticker24h[]> {
  cache.tickersPending ??= fetchTickers24h()
    .then((map) => {
      const rows = [...map.values()];
      cache.tickers = { at: Date.now(), rows };
      return rows;
    })
    .finally(() => {
      cache.tickersPending = null;
    });
  return cache.tickersPending;
}

const short = (symbol: string) => symbol.replace(/USDT$/, "");

function caption(kind: "ladder" | "chart" | "onchain"): string {
  if (kind === "ladder") return tr("Order book");
  if (kind === "onchain") return tr("On-chain");
  return tr("Chart");
}

export interface EmptyInstancePanelProps {
  kind: "ladder" | "chart" | "onchain";
  onPick: (symbol: string) => void;
}

export function EmptyInstancePanel({ kind, onPick }: EmptyInstancePanelProps) {
  const [query, setQuery] = useState("");
  const [universe, setUniverse] = useState<SymbolInfo[] | null>(cache.universe);
  const [rows, setRows] = useState<Ticker24h[] | null>(cache.tickers?.rows ?? null);

  useEffect(() => {
    let alive = true;
    if (!cache.universe) {
      fetchTradableUniverse().then(
        (list) => {
          cache.universe = list;
          if (alive) setUniverse(list);
        },
        () => {},
      );
    }
    if (!tickersFresh(Date.now())) {
      // A result that arrives after the picker is gone only fills the cache.
      loadTickers().then(
        (next) => {
          if (alive) setRows(next);
        },
        () => {},
      );
    }
    return () => {
      alive = false;
    };
  }, []);

  const q = query.trim();
  const suggestions = q === "" ? [] : searchSymbols(universe ?? [], q).slice(0, 10);
  const movers = rows ? topMovers(rows, new Set((universe ?? []).map((s) => s.symbol))) : null;

  const pick = (text: string) => {
    const symbol = text.trim().toUpperCase();
    if (symbol !== "") onPick(symbol);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") pick(suggestions[0]?.symbol ?? query);
  };

  const moverRow = (m: Mover) => (
    <button
      key={m.symbol}
      type="button"
      role="option"
      aria-selected={false}
      className="ht-picker__row"
      onClick={() => pick(m.symbol)}
    >
      <span>{short(m.symbol)}</span>
      <span className="num" style={{ color: m.changePct >= 0 ? "var(--bull)" : "var(--bear)" }}>
        {m.changePct >= 0 ? "+" : ""}
        {groupDigits(toFixedHalfAway(m.changePct, 2))}%
      </span>
    </button>
  );

  let list;
  if (q !== "") {
    list =
      suggestions.length > 0 ? (
        suggestions.map((s) => (
          <button
            key={s.symbol}
            type="button"
            role="option"
            aria-selected={false}
            className="ht-picker__row"
            onClick={() => pick(s.symbol)}
          >
            {short(s.symbol)}
          </button>
        ))
      ) : (
        <div className="ht-picker__note">{universe ? tr("no match") : tr("loading…")}</div>
      );
  } else if (movers && (movers.gainers.length > 0 || movers.losers.length > 0)) {
    list = (
      <>
        <div className="ht-picker__head">{tr("Gainers · 24h")}</div>
        {movers.gainers.map(moverRow)}
        <div className="ht-picker__head">{tr("Losers · 24h")}</div>
        {movers.losers.map(moverRow)}
      </>
    );
  } else {
    list = <div className="ht-picker__note">{tr("loading movers…")}</div>;
  }

  return (
    <div className="ht-picker">
      <div className="ht-picker__caption">
        {caption(kind)} — {tr("pick a coin")}
      </div>
      <input
        className="ht-input"
        autoFocus
        value={query}
        placeholder={tr("BTC, ETH, SOL…")}
        aria-label={tr("pick a coin")}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className="ht-picker__list" role="listbox">
        {list}
      </div>
    </div>
  );
}
