// What a footprint cell prints, fitted to its column as drawn: buy and sell numbers side by side
// where both fit with a gap between them (in full, else in their shorter forms), else the cell's
// delta or total, in full or in its shorter form, else nothing. A number never runs into the next column or its neighbour.

import { fitText, wholeForm, type MeasureText } from "../../shared/labelFit";
import type { GridClCell } from "./gridFrame";

/** The px the painter keeps from each side of a column, and between split numbers. */
export const CELL_PAD_PX = 2;
const SPLIT_GAP_PX = 4;

export type CellText =
  { kind: "split"; buy: string; sell: string } | { kind: "delta" | "total"; text: string };

export function cellText(cell: GridClCell, colW: number, measure: MeasureText): CellText | null {
  const room = colW - 2 * CELL_PAD_PX;
  const { splitBuy: buy, splitSell: sell } = cell;
  if (buy !== undefined && sell !== undefined) {
    const pairs = [
      [buy, sell],
      [wholeForm(buy) ?? buy, wholeForm(sell) ?? sell],
    ] as const;
    for (const [b, s] of pairs) {
      if (measure(b) + SPLIT_GAP_PX + measure(s) <= room) return { kind: "split", buy: b, sell: s };
    }
  }
  const full = cell.deltaText ?? cell.totText;
  if (full === undefined) return null;
  const text = fitText([full, wholeForm(full)], room, measure);
  if (text === null) return null;
  return { kind: cell.deltaText !== undefined ? "delta" : "total", text };
}
