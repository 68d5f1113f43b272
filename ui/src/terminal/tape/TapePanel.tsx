// The tape panel: the prints of the window's active coin, or of a coin the trader pins here (kept
// per window in local storage). Whichever coin it shows, its prints come from that coin's shared
// live feed, so a ladder and a tape of one coin hold one subscription between them.

import { useRef, useState, type KeyboardEvent } from "react";
import { IconButton, tr } from "@halvern/ui";
import { useFeedVenueKey } from "../../prefs/marketPref";
import type { SymbolInfo } from "../../shared/symbols";
import { useBookFeed } from "../../market/book/bookFeed";
import { TapeCanvas } from "./TapeCanvas";

export interface TapePanelProps {
  /** The window's active coin; empty when there is none. */
  activeSymbol: string;
  /** The ladder setting `aggregateTrades`. */
  aggregate: boolean;
  universe: readonly SymbolInfo[];
  /** Local-storage key of the pinned coin. */
  storageKey: string;
}

/** The pinned coin for typed text: upper-cased, and empty (follow the active coin) when the
 *  known universe does not hold it. An empty universe takes any text. */
export function resolveTapePick(text: string, universe: readonly SymbolInfo[]): string {
  const pick = text.trim().toUpperCase();
  if (pick === "") return "";
  if (universe.length > 0 && !universe.some((s) => s.symbol === pick)) return "";
  return pick;
}

function readPin(key: string): string {
  try {
    return localStorage.getItem(key) ?? "";
  } catch {
    return "";
  }
}

function writePin(key: string, pick: string): void {
  try {
    if (pick === "") localStorage.removeItem(key);
    else localStorage.setItem(key, pick);
  } catch {
    // The pick holds for this panel's life.
  }
}

function CoinTape({ symbol, aggregate }: { symbol: string; aggregate: boolean }) {
  const venue = useFeedVenueKey(symbol);
  const { feed, error } = useBookFeed(symbol, venue);
  return (
    <>
      <TapeCanvas trades={feed.trades} aggregate={aggregate} symbol={symbol} />
      {error !== null && (
        <div className="ht-tape__error" role="alert">
          {tr("No market data for {symbol}: {error}", { symbol, error })}
        </div>
      )}
    </>
  );
}

export function TapePanel({ activeSymbol, aggregate, universe, storageKey }: TapePanelProps) {
  const [pinned, setPinned] = useState(() => readPin(storageKey));
  const [draft, setDraft] = useState(pinned);
  const input = useRef<HTMLInputElement>(null);
  const escaping = useRef(false);

  const shown = pinned !== "" ? pinned : activeSymbol;
  const listId = `${storageKey}-coins`;

  const commit = (next: string) => {
    setPinned(next);
    setDraft(next);
    writePin(storageKey, next);
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") input.current?.blur();
    if (e.key === "Escape") {
      // Leaves the field with the last pick restored and nothing committed.
      setDraft(pinned);
      if (document.activeElement === input.current) {
        escaping.current = true;
        input.current?.blur();
      }
    }
  };

  return (
    <div className="ht-tape-panel" data-symbol={shown}>
      <div className="ht-tape-panel__coin">
        <input
          ref={input}
          className="ht-input num"
          list={listId}
          value={draft}
          placeholder={
            activeSymbol !== "" ? `${activeSymbol} — ${tr("active coin")}` : tr("Pick a coin")
          }
          aria-label={tr("Tape symbol")}
          onChange={(e) => setDraft(e.target.value)}
          onBlur={(e) => {
            if (escaping.current) escaping.current = false;
            else commit(resolveTapePick(e.currentTarget.value, universe));
          }}
          onKeyDown={onKey}
        />
        <datalist id={listId}>
          {universe.map((s) => (
            <option key={s.symbol} value={s.symbol} />
          ))}
        </datalist>
        {pinned !== "" && (
          <IconButton label={tr("Follow the active coin")} onClick={() => commit("")}>
            ×
          </IconButton>
        )}
      </div>
      {shown !== "" && <CoinTape key={shown} symbol={shown} aggregate={aggregate} />}
    </div>
  );
}
