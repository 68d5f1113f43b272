// A 2-D context for painter tests that records paths instead of rasterising them: each fill or
// stroke with its colour and the shapes of the path it drew.

import type { PaintContext } from "../render/plotView";

export interface RecordedPath {
  op: "fill" | "stroke";
  color: string;
  lineWidth: number;
  rects: [number, number, number, number][];
  moves: [number, number][];
  lines: [number, number][];
  arcs: [number, number, number][];
  /** The dash pattern in force when the path was stroked or filled. */
  dash: number[];
}

export class RecordingCanvas implements PaintContext {
  fillStyle: string | CanvasGradient | CanvasPattern = "#000";
  strokeStyle: string | CanvasGradient | CanvasPattern = "#000";
  lineWidth = 1;
  lineCap: CanvasLineCap = "butt";
  lineJoin: CanvasLineJoin = "miter";
  paths: RecordedPath[] = [];
  fillRects: { x: number; y: number; w: number; h: number; color: string }[] = [];
  clips = 0;
  font = "10px monospace";
  textAlign: CanvasTextAlign = "start";
  textBaseline: CanvasTextBaseline = "alphabetic";
  texts: { text: string; x: number; y: number; color: string }[] = [];
  private currentDash: number[] = [];
  private current: Omit<RecordedPath, "op" | "color" | "lineWidth" | "dash"> = {
    rects: [],
    moves: [],
    lines: [],
    arcs: [],
  };

  save(): void {}
  restore(): void {}
  beginPath(): void {
    this.current = { rects: [], moves: [], lines: [], arcs: [] };
  }
  closePath(): void {}
  rect(x: number, y: number, w: number, h: number): void {
    this.current.rects.push([x, y, w, h]);
  }
  moveTo(x: number, y: number): void {
    this.current.moves.push([x, y]);
  }
  lineTo(x: number, y: number): void {
    this.current.lines.push([x, y]);
  }
  arc(x: number, y: number, r: number): void {
    this.current.arcs.push([x, y, r]);
  }
  /** A rounded corner is recorded as the corner point it bends around. */
  arcTo(x1: number, y1: number): void {
    this.current.lines.push([x1, y1]);
  }
  setLineDash(segments: number[]): void {
    this.currentDash = segments.slice();
  }
  fillText(text: string, x: number, y: number): void {
    this.texts.push({ text, x, y, color: String(this.fillStyle) });
  }
  /** A fixed advance of 6 units a character stands in for the font's metrics. */
  measureText(text: string): { width: number } {
    return { width: text.length * 6 };
  }
  fill(): void {
    this.paths.push({
      op: "fill",
      color: String(this.fillStyle),
      lineWidth: 0,
      dash: this.currentDash,
      ...this.current,
    });
  }
  stroke(): void {
    this.paths.push({
      op: "stroke",
      color: String(this.strokeStyle),
      lineWidth: this.lineWidth,
      dash: this.currentDash,
      ...this.current,
    });
  }
  clip(): void {
    this.clips++;
  }
  fillRect(x: number, y: number, w: number, h: number): void {
    this.fillRects.push({ x, y, w, h, color: String(this.fillStyle) });
  }
  strokeRect(x: number, y: number, w: number, h: number): void {
    this.beginPath();
    this.rect(x, y, w, h);
    this.stroke();
  }
  createLinearGradient(): CanvasGradient {
    return { addColorStop() {} } as unknown as CanvasGradient;
  }
  createRadialGradient(): CanvasGradient {
    return { addColorStop() {} } as unknown as CanvasGradient;
  }

  /** Paths of one operation and colour. */
  pathsOf(op: "fill" | "stroke", color: string): RecordedPath[] {
    return this.paths.filter((p) => p.op === op && p.color === color);
  }
}
