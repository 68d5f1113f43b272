/** A closed trade the journal brings up on the chart: its side, its entry and exit prices and
 *  its open and close times (Unix ms). */
export interface TradeFocus {
  symbol: string;
  side: "LONG" | "SHORT";
  entry: number;
  exit: number | null;
  openTime: number;
  closeTime: number | null;
}
