// A 2D context for tests that records what a painter does instead of rasterising it: every
// fillText and fillRect with the style in force, the points of each path, and the gradients made.
// Text is measured as a monospace font of 0.6 em per character.

export interface TextCall {
  text: string;
  x: number;
  y: number;
  fill: string;
  font: string;
  align: string;
}

export interface RectCall {
  x: number;
  y: number;
  w: number;
  h: number;
  fill: string;
}

export class RecordingGradient {
  stops: [number, string][] = [];
  constructor(readonly coords: number[]) {}
  addColorStop(offset: number, color: string): void {
    this.stops.push([offset, color]);
  }
}

export class RecordingContext {
  texts: TextCall[] = [];
  rects: RectCall[] = [];
  gradients: RecordingGradient[] = [];
  measured: string[] = [];
  outlines: { x: number; y: number; w: number; h: number; stroke: string }[] = [];
  fillStyle: string | CanvasGradient | CanvasPattern = "#000";
  strokeStyle: string | CanvasGradient | CanvasPattern = "#000";
  lineWidth = 1;
  font = "10px sans-serif";
  textAlign: CanvasTextAlign = "start";
  textBaseline: CanvasTextBaseline = "alphabetic";
  transform: number[] = [1, 0, 0, 1, 0, 0];
  strokes = 0;
  lineDash: number[] = [];
  /** The points of every path begun. */
  paths: [number, number][][] = [];

  private fillText_(): string {
    return this.fillStyle instanceof RecordingGradient ? "gradient" : String(this.fillStyle);
  }

  setTransform(a: number, b: number, c: number, d: number, e: number, f: number): void {
    this.transform = [a, b, c, d, e, f];
  }
  fillRect(x: number, y: number, w: number, h: number): void {
    this.rects.push({ x, y, w, h, fill: this.fillText_() });
  }
  clearRect(): void {}
  strokeRect(x: number, y: number, w: number, h: number): void {
    this.outlines.push({ x, y, w, h, stroke: String(this.strokeStyle) });
  }
  fillText(text: string, x: number, y: number): void {
    this.texts.push({ text, x, y, fill: this.fillText_(), font: this.font, align: this.textAlign });
  }
  measureText(text: string): TextMetrics {
    this.measured.push(text);
    const size = Number(/(\d+(?:\.\d+)?)px/.exec(this.font)?.[1] ?? 10);
    return { width: text.length * size * 0.6 } as TextMetrics;
  }
  setLineDash(segments: number[]): void {
    this.lineDash = segments;
  }
  beginPath(): void {
    this.paths.push([]);
  }
  moveTo(x: number, y: number): void {
    this.paths.at(-1)?.push([x, y]);
  }
  lineTo(x: number, y: number): void {
    this.paths.at(-1)?.push([x, y]);
  }
  stroke(): void {
    this.strokes++;
  }
  createLinearGradient(x0: number, y0: number, x1: number, y1: number): CanvasGradient {
    const g = new RecordingGradient([x0, y0, x1, y1]);
    this.gradients.push(g);
    return g as unknown as CanvasGradient;
  }

  /** Texts drawn on the row whose top is y (baselines fall inside the row). */
  textsInRow(y: number, rowHeight = 20): TextCall[] {
    return this.texts.filter((t) => t.y > y && t.y < y + rowHeight);
  }
}
