import { describe, expect, it } from "vitest";
import { drawMini, type MiniPaint } from "./drawMini";
import { buildMiniFrame } from "./miniFrame";
import { DARK } from "./testing/gridTheme";
import { RecordingContext } from "./testing/recordingContext";

const PAINT: MiniPaint = {
  w: 200,
  h: 70,
  font: "JetBrains Mono",
  theme: { ...DARK, bullWash: "bw", bearWash: "aw" },
  lastPrice: 100,
  lastSide: "sell",
  waitingText: "waiting for the book…",
};

const paint = (frame: ReturnType<typeof buildMiniFrame>) => {
  const ctx = new RecordingContext();
  drawMini(ctx as unknown as CanvasRenderingContext2D, frame, PAINT);
  return ctx;
};

describe("mini ladder painting", () => {
  it("shows only the waiting text without a two-sided book", () => {
    const ctx = paint(buildMiniFrame(new Map([[99, 1]]), new Map(), 1, 5, 0.05));
    expect(ctx.texts.map((t) => t.text)).toEqual(["waiting for the book…"]);
  });

  it("lights the biggest row, labels rows from 5 % of it, and marks the last price in its side's colour", () => {
    const frame = buildMiniFrame(
      new Map([
        [99, 10],
        [98, 0.01],
      ]),
      new Map([[101, 2]]),
      1,
      5,
      0.05,
    );
    const ctx = paint(frame);
    const texts = ctx.texts.map((t) => [t.text, t.fill]);
    expect(texts).toContainEqual(["990", DARK.hi]);
    expect(texts).toContainEqual(["202", DARK.bear]);
    expect(texts).not.toContainEqual(["1", DARK.bull]);
    expect(texts).toContainEqual(["100", DARK.bear]);
    expect(ctx.outlines).toHaveLength(1);
  });
});
