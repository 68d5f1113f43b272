/** A situation's hint for the chart's preview. */
export interface SituationHint {
  symbol: string;
  side: string;
  entry: number;
  sl: number | null;
  tp: number | null;
  tps?: number[];
  rr?: number;
  result?: string;
}
