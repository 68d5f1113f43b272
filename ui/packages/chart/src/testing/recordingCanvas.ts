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
  private current: Omit<RecordedPath, "op" | "color" | "lineWidth"> = {
    rects: [],
    moves: [],
    lines: [],
  };

  save(): void {}
  restore(): void {}
  beginPath(): void {
    this.current = { rects: [], moves: [], lines: [] };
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
  fill(): void {
    this.paths.push({ op: "fill", color: String(this.fillStyle), lineWidth: 0, ...this.current });
  }
  stroke(): void {
    this.paths.push({
      op: "stroke",
      color: String(this.strokeStyle),
      lineWidth: this.lineWidth,
      ...this.current,
    });
  }
  clip(): void {
    this.clips++;
  }
  fillRect(x: number, y: number, w: number, h: number): void {
    this.fillRects.push({ x, y, w, h, color: String(this.fillStyle) });
  }
  createLinearGradient(): CanvasGradient {
    return { addColorStop() {} } as unknown as CanvasGradient;
  }

  /** Paths of one operation and colour. */
  pathsOf(op: "fill" | "stroke", color: string): RecordedPath[] {
    return this.paths.filter((p) => p.op === op && p.color === color);
  }
}
