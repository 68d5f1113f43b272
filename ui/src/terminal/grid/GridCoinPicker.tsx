// The grid's coin field: a text field with up to eight suggestions from the tradable universe.
// Enter takes the first suggestion, or the typed text when none matches (a coin the universe has
// not loaded yet still works); Escape or a press outside closes it.

import { useEffect, useRef, useState } from "react";
import { tr } from "@halvern/ui";
import { searchSymbols } from "../../shared/symbols";
import { useTradableUniverse } from "../../shared/useUniverse";

const MAX_SUGGESTIONS = 8;

export const bareCoin = (symbol: string) => symbol.replace(/USDT$/, "");

export interface GridCoinPickerProps {
  onPick: (text: string) => void;
  onClose: () => void;
}

export function GridCoinPicker({ onPick, onClose }: GridCoinPickerProps) {
  const universe = useTradableUniverse();
  const [query, setQuery] = useState("");
  const box = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const suggestions = searchSymbols(universe, query).slice(0, MAX_SUGGESTIONS);

  useEffect(() => input.current?.focus(), []);
  useEffect(() => {
    const outside = (e: PointerEvent) => {
      if (e.target instanceof Node && !box.current?.contains(e.target)) onClose();
    };
    window.addEventListener("pointerdown", outside, true);
    return () => window.removeEventListener("pointerdown", outside, true);
  }, [onClose]);

  return (
    <div ref={box} className="ht-grid__picker" onClick={(e) => e.stopPropagation()}>
      <input
        ref={input}
        className="ht-grid__pickerInput"
        value={query}
        placeholder={tr("Coin, e.g. ETH")}
        aria-label={tr("Coin")}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            onClose();
          } else if (e.key === "Enter") {
            e.preventDefault();
            onPick(suggestions[0]?.symbol ?? query);
          }
        }}
      />
      {suggestions.length > 0 && (
        <div className="ht-grid__suggestions" role="listbox">
          {suggestions.map((s) => (
            <button
              key={`${s.venue}:${s.symbol}`}
              type="button"
              role="option"
              aria-selected={false}
              className="ht-grid__suggestion"
              onClick={() => onPick(s.symbol)}
            >
              {bareCoin(s.symbol)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
