import { describe, expect, it } from "vitest";
import { RecordingContext } from "../ladder/testing/recordingContext";
import { hhmm, paintTape, rowAt, slideShift, type TapeColors } from "./tapePaint";
import type { TapeRow } from "./tapeRows";

const COLORS: TapeColors = {
  bg: "#05070E",
  hi: "#E6EAF2",
  low: "#566079",
  bull: "#2CF5A7",
  bear: "#FF5C87",
  numBull: "#57DEA4",
  numBear: "#F17590",
};

// Local noon of a fixed day, so the minute labels do not depend on the machine's time zone.
const T0 = new Date(2024, 0, 2, 12, 0, 30).getTime();

const row = (price: number, qty: number, side: "buy" | "sell", ts: number): TapeRow => ({
  price,
  qty,
  usd: price * qty,
  side,
  ts,
});

function paint(rows: TapeRow[], h = 200) {
  const ctx = new RecordingContext();
  const drawn = paintTape(ctx as unknown as CanvasRenderingContext2D, {
    w: 200,
    h,
    rows,
    colors: COLORS,
    fontMono: "mono",
    scale: 1,
    tick: 0.01,
    cutoffs: [25_000, 100_000, 500_000],
    shift: 0,
  });
  return { ctx, drawn };
}

describe("paintTape", () => {
  it("paints time, price and size per row, a minute strip between minutes, and remembers each row's top", () => {
    const rows = [
      row(101.5, 2, "buy", T0 + 60_000),
      row(101.25, 0.5, "sell", T0 + 1000),
      row(101, 1, "sell", T0),
    ];
    const { ctx, drawn } = paint(rows);
    expect(drawn.map((d) => d.y)).toEqual([0, 30, 46]); // 16 px rows, one 14 px strip
    const texts = ctx.texts.map((t) => t.text);
    expect(texts).toContain(hhmm(T0 + 60_000)); // the strip names the upper row's minute
    expect(texts.filter((t) => /^\d+\.\d{2}$/.test(t))).toEqual(["101.50", "101.25", "101.00"]);
    expect(texts).toContain("0.500");
    const price = ctx.texts.find((t) => t.text === "101.25");
    expect(price).toMatchObject({ fill: COLORS.numBear, align: "center", y: 42 });
    expect(ctx.rects).toHaveLength(1); // only the background: no big prints
  });

  it.each([
    [24_999, null],
    [25_000, "rgba(44,245,167,0.16)"],
    [100_000, "rgba(44,245,167,0.26)"],
    [500_000, "rgba(44,245,167,0.36)"],
  ] as const)("a %d $ buy is washed with %s", (usd, wash) => {
    const { ctx } = paint([row(100, usd / 100, "buy", T0)]);
    const washes = ctx.rects.slice(1).map((r) => r.fill);
    expect(washes).toEqual(wash === null ? [] : [wash]);
    const qty = ctx.texts.find((t) => t.align === "right")!;
    expect(qty.fill).toBe(wash === null ? COLORS.numBull : COLORS.hi);
    expect(qty.font.startsWith(wash === null ? "500" : "700")).toBe(true);
  });

  it("stops at the bottom edge and hit-tests rows by their bands", () => {
    const rows = Array.from({ length: 50 }, (_, i) => row(100 + i, 1, "buy", T0));
    const { drawn } = paint(rows, 40);
    expect(drawn).toHaveLength(3);
    expect(rowAt(drawn, 17, 16)?.price).toBe(101);
    expect(rowAt(drawn, 60, 16)).toBeNull();
  });

  it("slides new rows in from above over 150 ms", () => {
    expect(slideShift(0, 16)).toBe(-16);
    expect(slideShift(75, 16)).toBe(-4);
    expect(slideShift(150, 16)).toBe(0);
  });
});
