// The symbol jump of the trading workspace: a search over every venue's tradable universe with the
// venue filter the screener shares. The dock decides when it opens and what a picked symbol does.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { tr } from "@halvern/ui";
import { searchSymbols, type SymbolInfo } from "../shared/symbols";
import {
  ALL_VENUES,
  VENUE_COLOR,
  VENUE_LABEL,
  toggleVenue,
  useActiveVenues,
  venueInDevelopment,
} from "../shared/venues";

export const PALETTE_MAX_RESULTS = 40;

export function paletteResults(
  universe: readonly SymbolInfo[],
  query: string,
  shown: ReadonlySet<string>,
): SymbolInfo[] {
  return searchSymbols(universe, query)
    .filter((s) => shown.has(s.venue))
    .slice(0, PALETTE_MAX_RESULTS);
}

export interface CommandPaletteProps {
  universe: readonly SymbolInfo[];
  onSelectSymbol: (symbol: string) => void;
  onClose: () => void;
  /** Opens one symbol's charts across all venues; the "⇄" buttons show only when given. */
  onCompare?: (symbol: string) => void;
}

export function CommandPalette({
  universe,
  onSelectSymbol,
  onClose,
  onCompare,
}: CommandPaletteProps) {
  const venues = useActiveVenues();
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const [filterOpen, setFilterOpen] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const results = useMemo(() => paletteResults(universe, query, venues), [universe, query, venues]);

  useEffect(() => input.current?.focus(), []);
  // A change of the shown venues starts the selection over.
  const [seenVenues, setSeenVenues] = useState(venues);
  if (seenVenues !== venues) {
    setSeenVenues(venues);
    setSelected(0);
  }

  const commit = (index: number, keepOpen: boolean) => {
    const pick = results[index];
    if (!pick) return;
    onSelectSymbol(pick.symbol);
    if (!keepOpen) onClose();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      onClose();
    } else if (e.key === "ArrowDown") {
      e.preventDefault();
      setSelected((i) => Math.min(i + 1, Math.max(0, results.length - 1)));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setSelected((i) => Math.max(0, i - 1));
    } else if (e.key === "Enter") {
      e.preventDefault();
      commit(selected, e.ctrlKey);
    }
  };

  const narrowed = venues.size < ALL_VENUES.length;
  return (
    <div className="ht-scrim ht-palette-scrim" onClick={onClose}>
      <div
        className="ht-modal ht-palette"
        role="dialog"
        aria-label={tr("Command palette")}
        onClick={(e) => e.stopPropagation()}
        onKeyDown={onKeyDown}
      >
        <div className="ht-palette__head">
          <input
            ref={input}
            className="ht-palette__input"
            value={query}
            placeholder={tr("Symbol or command…")}
            onChange={(e) => {
              setQuery(e.target.value);
              setSelected(0);
            }}
          />
          <button
            type="button"
            className="ht-palette__gear"
            aria-label={tr("Exchange filter")}
            data-tip={tr("Which exchanges to show")}
            data-narrowed={narrowed ? "true" : undefined}
            aria-pressed={filterOpen}
            onClick={() => setFilterOpen((o) => !o)}
          >
            ⚙
          </button>
        </div>
        {filterOpen && (
          <div className="ht-palette__venues">
            {ALL_VENUES.map((v) => {
              const dev = venueInDevelopment(v);
              const on = venues.has(v);
              return (
                <button
                  key={v}
                  type="button"
                  className="ht-palette__chip"
                  aria-pressed={on}
                  data-dev={dev ? "true" : undefined}
                  data-tip={
                    dev
                      ? tr("{v} — in development: no live book/ladder feed right now", {
                          v: VENUE_LABEL[v],
                        })
                      : undefined
                  }
                  style={on ? { color: VENUE_COLOR[v], background: `${VENUE_COLOR[v]}2e` } : {}}
                  onClick={() => toggleVenue(v)}
                >
                  {VENUE_LABEL[v]}
                  {dev ? tr(" (dev)") : ""}
                </button>
              );
            })}
          </div>
        )}
        <div className="ht-palette__list" role="listbox">
          <div className="ht-palette__caption">{tr("Symbols")}</div>
          {results.length === 0 && (
            <div className="ht-palette__none">{tr("No match for “{query}”.", { query })}</div>
          )}
          {results.map((s, i) => (
            <div
              key={`${s.venue}:${s.symbol}`}
              role="option"
              aria-selected={i === selected}
              className="ht-palette__row"
              onMouseMove={() => setSelected(i)}
              onClick={() => commit(i, false)}
            >
              <span className="ht-palette__sym">{s.symbol}</span>
              {onCompare && (
                <button
                  type="button"
                  className="ht-palette__cmp"
                  data-tip={tr("{s} across all exchanges", { s: s.symbol })}
                  aria-label={tr("{s} across all exchanges", { s: s.symbol })}
                  onClick={(e) => {
                    e.stopPropagation();
                    onCompare(s.symbol);
                  }}
                >
                  ⇄
                </button>
              )}
              <span
                className="ht-palette__venue"
                style={{ color: VENUE_COLOR[s.venue], background: `${VENUE_COLOR[s.venue]}29` }}
              >
                {VENUE_LABEL[s.venue]}
              </span>
            </div>
          ))}
        </div>
        <div className="ht-palette__foot">
          <span>{tr("↑↓ navigate")}</span>
          <span>{tr("↵ select")}</span>
          <span>{tr("Ctrl+↵ new tab")}</span>
          <span>{tr("⚙ exchanges")}</span>
          <span>{tr("Esc close")}</span>
        </div>
      </div>
    </div>
  );
}
