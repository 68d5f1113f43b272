// The one narrow surface the painters see of the time-series library: the canvas, the plot box,
// the columns and the two scales. The library's plugins build it from the chart instance on every
// paint; tests build it by hand around a recording canvas.

/** What the painters use of a 2-D context. */
export interface PaintContext {
  fillStyle: string | CanvasGradient | CanvasPattern;
  strokeStyle: string | CanvasGradient | CanvasPattern;
  lineWidth: number;
  lineCap: CanvasLineCap;
  lineJoin: CanvasLineJoin;
  save(): void;
  restore(): void;
  beginPath(): void;
  closePath(): void;
  rect(x: number, y: number, w: number, h: number): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  fill(): void;
  stroke(): void;
  clip(): void;
  fillRect(x: number, y: number, w: number, h: number): void;
  createLinearGradient(x0: number, y0: number, x1: number, y1: number): CanvasGradient;
}

/** Plot columns: time (s), open, high, low, close, volume; null where a bar is missing. */
export type Column = ArrayLike<number | null | undefined>;

export interface PlotView {
  ctx: PaintContext;
  /** Canvas pixels per CSS pixel. */
  pxRatio: number;
  /** The plot box in canvas pixels. */
  left: number;
  top: number;
  width: number;
  height: number;
  columns: readonly Column[];
  xMin: number;
  xMax: number;
  yMin: number;
  yMax: number;
  /** Scale value to canvas pixels. */
  xPos(v: number): number;
  yPos(v: number): number;
}
