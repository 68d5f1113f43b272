// The journal's list of trades, windowed: a journal holds thousands of trades, and a filter
// keystroke that built a row for each of them took far longer than a frame. Rows have one fixed
// height, so the rows in view follow from the scroll position alone; a few more on each side keep
// a fast scroll from showing gaps. Until the list knows its height (before layout, or without
// one) it assumes a tall screen.

import { tr } from "@halvern/ui";
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { Trade } from "./model";
import { TradeRow } from "./TradeRow";

/** A row's height in CSS pixels; journal.css gives .hj-row the same. */
export const ROW_HEIGHT = 50;
const OVERSCAN = 8;
const UNKNOWN_HEIGHT_PX = 1200;

/** The rows [first, last) to build for a list scrolled to `scrollTop` in a box `height` high. */
export function rowWindow(count: number, scrollTop: number, height: number): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(count, Math.ceil((scrollTop + height) / ROW_HEIGHT) + OVERSCAN);
  return [Math.min(first, last), last];
}

export function TradeList({
  trades,
  selectedId,
  onSelect,
  onTag,
  children,
}: {
  trades: readonly Trade[];
  selectedId: string | null;
  onSelect: (id: string) => void;
  onTag: (tag: string) => void;
  /** Shown below the rows (the empty and loading notes). */
  children?: ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(0);
  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setHeight(el.clientHeight));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const [first, last] = rowWindow(trades.length, scrollTop, height || UNKNOWN_HEIGHT_PX);
  return (
    <div
      ref={box}
      className="hj-rows"
      role="listbox"
      aria-label={tr("Trades")}
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
    >
      <div style={{ height: trades.length * ROW_HEIGHT, position: "relative" }}>
        <div style={{ position: "absolute", left: 0, right: 0, top: first * ROW_HEIGHT }}>
          {trades.slice(first, last).map((t) => (
            <TradeRow
              key={t.id}
              trade={t}
              selected={selectedId === t.id}
              onSelect={() => onSelect(t.id)}
              onTag={onTag}
            />
          ))}
        </div>
      </div>
      {children}
    </div>
  );
}
