// The canvas surface the study painters and their tags draw on: the candle painter's context and
// the text, dash and arc calls the studies add. Its own module so that the tag painter and the
// study painter both build on it without importing each other.

import type { PaintContext } from "../render/plotView";

/** What the study painters use of a 2-D context beyond the candle painter's needs. */
export interface StudyContext extends PaintContext {
  font: string;
  textAlign: CanvasTextAlign;
  textBaseline: CanvasTextBaseline;
  setLineDash(segments: number[]): void;
  arc(x: number, y: number, r: number, a0: number, a1: number): void;
  fillText(text: string, x: number, y: number): void;
  measureText(text: string): { width: number };
}
