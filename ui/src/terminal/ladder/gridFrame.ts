// The background layer of a ladder as one plain, copyable record per painted frame. It holds
// nothing but numbers, strings, booleans and lists, so the same record can be painted on the
// page or handed to the grid worker.

export interface GridColors {
  bg: string;
  hi: string;
  mid: string;
  low: string;
  bull: string;
  bear: string;
  warn: string;
  zebra: string;
  s4: string;
  /** "r,g,b" of bull and bear. */
  bullRgb: string;
  bearRgb: string;
}

export interface GridQtyCell {
  text: string;
  /** 0..1 of the cell width. */
  fillFrac: number;
  fillAlpha: number;
  fillColor: string;
  textColor: string;
  bold: boolean;
}

/** One footprint cell; the footprint column fills these. */
export interface GridClCell {
  poc: boolean;
  frac: number;
  deltaPos: boolean;
  vfColor?: string;
  splitBuy?: string;
  splitSell?: string;
  deltaText?: string;
  totText?: string;
}

export interface GridImb {
  buy?: boolean;
  sell?: boolean;
  stacked?: boolean;
  unfinished?: boolean;
  deltaMax?: boolean;
  deltaMin?: boolean;
}

export interface GridClFrame {
  cx: number;
  up: boolean;
  wickYTop: number;
  wickYBot: number;
  openY: number;
  closeY: number;
}

export interface GridRow {
  y: number;
  priceText: string;
  /** Two flags: a coarse step can put best bid and best ask on one row. */
  priceHi: { bid: boolean; ask: boolean };
  tradeHere: boolean;
  flash?: { rgb: string; a: number };
  wallAge: string | null;
  qty: GridQtyCell | null;
  /** One cell or null per footprint column; empty when the row has no footprint volume. */
  cl: (GridClCell | null)[];
  imb?: GridImb;
}

export interface GridLine {
  y: number;
  label: string;
}

export type ClusterView = "delta" | "total" | "split";

export interface GridFrame {
  w: number;
  h: number;
  dpr: number;
  fontMono: string;
  fontSize: number;
  colors: GridColors;
  clusterView: ClusterView;
  volumeStyle: "bar" | "fill";
  showClusters: boolean;
  clX: number;
  clW: number;
  colW: number;
  newestColLeft: number;
  cellLeft: number;
  cellRight: number;
  cellW: number;
  priceX: number;
  priceColW: number;
  priceRightPad: number;
  myX: number;
  rowHeight: number;
  rowsVisible: number;
  ruleEveryRows: number;
  minorRuleEveryRows: number;
  rows: GridRow[];
  clFrames: GridClFrame[];
  gridLines: GridLine[];
  clDiag: string | null;
  fadeHiY: number;
  fadeLoY: number;
}

export const ROW_HEIGHT = 20;
export const PRICE_COL_W = 62;
export const MY_COL_W = 56;
export const PRICE_RIGHT_PAD = 4;
