// The dock's "grid" panel: a wall of cells in rows and columns with draggable boundaries. In
// "charts" mode every cell is a full chart with its own coin, interval, drawings, settings scope
// and trading hook; in "ladders" mode every cell is a compact live book. A plain click in a cell
// never changes the terminal's coin: only the cell's "↗" does, so the wall can be worked without
// the base ladder jumping around.

import { Fragment, useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Button, EmptyState, Segmented, tr } from "@halvern/ui";
import { Splitter } from "../../shared/Splitter";
import { symbolColor } from "../../shared/symbols";
import { VENUE_LABEL, venueInDevelopment, venueOfSymbol } from "../../shared/venues";
import { InstanceChartPanel } from "../chart/InstanceChartPanel";
import { MiniLadder } from "../ladder/MiniLadder";
import { GridCoinPicker, bareCoin } from "./GridCoinPicker";
import {
  GRID_MODES,
  addCoin,
  canAdd,
  dragColumn,
  dragRow,
  loadGridState,
  readGridMode,
  removeCoin,
  replaceCoin,
  saveGridMode,
  saveGridState,
  setColumns,
  type GridMode,
  type GridState,
} from "./gridModel";
import "./grid.css";

export interface ChartGridPanelProps {
  /** The terminal's coin; its cells are drawn focused. */
  activeSymbol: string | null;
  /** Makes a coin the terminal's coin. */
  onSelectSymbol: (symbol: string) => void;
  /** Each chart cell's settings scope is this prefix and its index; without it every cell uses
   *  the global chart settings. */
  scopePrefix?: string;
}

/** Which picker is open: the add field, or the replace field of one cell. */
type Picking = { at: "add" } | { at: "cell"; index: number } | null;

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const memory = { getItem: () => null, setItem: () => {} };

function CellBody({
  mode,
  symbol,
  index,
  scopePrefix,
}: {
  mode: GridMode;
  symbol: string;
  index: number;
  scopePrefix?: string;
}) {
  if (mode === "ladders") return <MiniLadder symbol={symbol} />;
  // A coin charts on its own venue, as in the dock; only a venue without a live feed has nothing
  // to show.
  const venue = venueOfSymbol(symbol);
  if (venueInDevelopment(venue)) {
    const v = VENUE_LABEL[venue];
    return (
      <EmptyState
        title={tr("{s} trades on {v}", { s: symbol, v })}
        detail={tr(
          "{venue} has no live feed in this terminal yet: its coins show in the screener and the radar only.",
          { venue: v },
        )}
      />
    );
  }
  return (
    <InstanceChartPanel
      symbol={symbol}
      settingsScope={scopePrefix === undefined ? null : `${scopePrefix}${index}`}
    />
  );
}

export function ChartGridPanel({ activeSymbol, onSelectSymbol, scopePrefix }: ChartGridPanelProps) {
  const store = storage() ?? memory;
  const [grid, setGrid] = useState<GridState>(() => loadGridState(store, readGridMode(store)));
  // A splitter keeps the move handler of its press for the whole drag, so every step reads the
  // grid left by the step before it, not the one rendered at the press.
  const latest = useRef(grid);
  const [picking, setPicking] = useState<Picking>(null);
  const body = useRef<HTMLDivElement>(null);
  const rules = GRID_MODES[grid.mode];

  /** Applies a change to the latest grid; a refused change (null) leaves everything as it is. */
  const apply = useCallback(
    (change: (g: GridState) => GridState | null) => {
      const next = change(latest.current);
      if (next === null) return false;
      latest.current = next;
      saveGridState(store, next);
      setGrid(next);
      return true;
    },
    [store],
  );
  const closePicker = useCallback(() => setPicking(null), []);

  // Another window's grid wrote its state: read it again, or this window's next write would put
  // its older copy back over the change.
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || !e.key.startsWith("ht.grid.")) return;
      const next = loadGridState(store, readGridMode(store));
      latest.current = next;
      setGrid(next);
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, [store]);

  const switchMode = (mode: GridMode) => {
    if (mode === grid.mode) return;
    saveGridMode(store, mode);
    setPicking(null);
    const next = loadGridState(store, mode);
    latest.current = next;
    setGrid(next);
  };

  const onPick = (text: string) => {
    if (picking?.at === "add") {
      if (apply((g) => addCoin(g, text))) setPicking(null);
    } else if (picking?.at === "cell") {
      const { index } = picking;
      apply((g) => replaceCoin(g, index, text));
      setPicking(null);
    }
  };

  const size = () => body.current?.getBoundingClientRect() ?? { width: 0, height: 0 };

  const cell = (index: number): ReactNode => {
    const symbol = grid.symbols[index];
    const width = grid.colFracs[index % grid.cols] ?? 0;
    if (symbol === undefined) {
      return <div key={`spacer${index}`} className="ht-grid__spacer" style={{ flexGrow: width }} />;
    }
    return (
      <div
        key={`${symbol}@${index}`}
        className="ht-grid__cell"
        data-symbol={symbol}
        data-active={symbol === activeSymbol ? "true" : undefined}
        style={{ flexGrow: width }}
      >
        <div className="ht-grid__head">
          <span className="ht-grid__dot" style={{ background: symbolColor(symbol) }} />
          <button
            type="button"
            className="ht-grid__coin"
            title={tr("Change symbol")}
            onClick={() => setPicking({ at: "cell", index })}
          >
            {bareCoin(symbol)}
          </button>
          <span className="ht-grid__fill" />
          <button
            type="button"
            className="ht-grid__btn"
            title={tr("Open in the terminal")}
            aria-label={tr("Open in the terminal")}
            onClick={() => onSelectSymbol(symbol)}
          >
            ↗
          </button>
          <button
            type="button"
            className="ht-grid__btn"
            title={tr("Remove")}
            aria-label={tr("Remove")}
            onClick={() => apply((g) => removeCoin(g, index))}
          >
            ×
          </button>
          {picking?.at === "cell" && picking.index === index && (
            <GridCoinPicker onPick={onPick} onClose={closePicker} />
          )}
        </div>
        <div className="ht-grid__body">
          <CellBody mode={grid.mode} symbol={symbol} index={index} scopePrefix={scopePrefix} />
        </div>
      </div>
    );
  };

  return (
    <div className="ht-grid" data-mode={grid.mode}>
      <div className="ht-grid__tools">
        <div className="ht-grid__add">
          <Button
            size="sm"
            variant="secondary"
            disabled={!canAdd(grid)}
            onClick={() => setPicking({ at: "add" })}
          >
            {grid.mode === "charts" ? tr("+ chart") : tr("+ book")}
          </Button>
          {picking?.at === "add" && <GridCoinPicker onPick={onPick} onClose={closePicker} />}
        </div>
        <Segmented
          label={tr("Grid mode")}
          value={grid.mode}
          options={[
            { value: "charts", label: tr("charts") },
            { value: "ladders", label: tr("ladders") },
          ]}
          onChange={switchMode}
        />
        <span className="ht-grid__fill" />
        <span className="ht-grid__label">{tr("columns")}</span>
        {rules.colChoices.map((n) => (
          <button
            key={n}
            type="button"
            className="ht-grid__col"
            aria-pressed={n === grid.cols}
            onClick={() => apply((g) => setColumns(g, n))}
          >
            {n}
          </button>
        ))}
      </div>
      {grid.symbols.length === 0 ? (
        <EmptyState title={tr("No charts")} detail={tr("Add a chart above.")} />
      ) : (
        <div ref={body} className="ht-grid__rows">
          {grid.rowFracs.map((height, r) => (
            <Fragment key={`row${r}`}>
              {r > 0 && (
                <Splitter dir="h" onMove={(dy) => apply((g) => dragRow(g, r, dy, size().height))} />
              )}
              <div className="ht-grid__row" style={{ flexGrow: height }}>
                {Array.from({ length: grid.cols }, (_, c) => (
                  <Fragment key={`c${c}`}>
                    {c > 0 && (
                      <Splitter
                        dir="v"
                        onMove={(dx) => apply((g) => dragColumn(g, c, dx, size().width))}
                      />
                    )}
                    {cell(r * grid.cols + c)}
                  </Fragment>
                ))}
              </div>
            </Fragment>
          ))}
        </div>
      )}
    </div>
  );
}
