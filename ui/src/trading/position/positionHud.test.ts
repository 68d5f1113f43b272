import { describe, expect, it } from "vitest";
import { PositionHudTracker, type HudInput } from "./positionHud";

function tracker() {
  let now = 1_000_000;
  const t = new PositionHudTracker(() => now);
  return { t, advance: (ms: number) => (now += ms) };
}

const long2 = { size: 2, entry: 100, unrealizedPnl: 0 };
const input = (over: Partial<HudInput> = {}): HudInput => ({
  position: long2,
  price: 103,
  sl: 95,
  tp: null,
  tick: 0.5,
  ...over,
});

describe("position readout", () => {
  it("measures a long in dollars, percent, ticks and R against its initial stop", () => {
    const { t } = tracker();
    expect(t.read(input({ tp: 110 }))).toEqual({
      side: "LONG",
      size: 2,
      entry: 100,
      price: 103,
      pnlUsd: 6,
      pnlPct: 3,
      pnlTicks: 6,
      pnlR: 0.6,
      heldMs: 0,
      maeR: 0,
      mfeR: 0.6,
      maeUsd: 0,
      mfeUsd: 6,
      sl: 95,
      tp: 110,
      slTicks: -16,
      tpTicks: 14,
    });
  });

  it("measures a short with the signs of its direction", () => {
    const { t } = tracker();
    const hud = t.read(
      input({ position: { size: -1, entry: 100, unrealizedPnl: 0 }, price: 98, sl: 102, tp: 90 }),
    );
    expect(hud).toMatchObject({
      side: "SHORT",
      size: 1,
      pnlUsd: 2,
      pnlPct: 2,
      pnlTicks: 4,
      pnlR: 1,
      slTicks: 8,
      tpTicks: -16,
    });
  });

  it("keeps the R basis of the first stop: a later stop becomes it once, a move afterwards does not", () => {
    const { t } = tracker();
    const noStop = t.read(input({ sl: null }));
    expect(noStop).toMatchObject({
      pnlUsd: 6,
      pnlR: null,
      maeR: null,
      mfeR: null,
      sl: null,
      slTicks: null,
    });
    expect(t.read(input({ sl: 95 }))?.pnlR).toBe(0.6);
    const moved = t.read(input({ sl: 101 }));
    expect(moved).toMatchObject({ pnlR: 0.6, sl: 101, slTicks: -4 });
    // Without an active stop the readout shows the initial one.
    expect(t.read(input({ sl: null }))?.sl).toBe(95);
  });

  it("tracks the worst and best excursion and the time in trade until the position changes", () => {
    const { t, advance } = tracker();
    t.read(input({ price: 103 }));
    advance(1500);
    t.read(input({ price: 97 }));
    advance(500);
    const hud = t.read(input({ price: 101 }));
    expect(hud).toMatchObject({
      heldMs: 2000,
      maeUsd: -6,
      mfeUsd: 6,
      maeR: -0.6,
      mfeR: 0.6,
      pnlUsd: 2,
    });

    // A new entry price is a new position: new time, new R basis, excursions from zero.
    const added = t.read(input({ position: { size: 3, entry: 102, unrealizedPnl: 0 }, sl: 99 }));
    expect(added).toMatchObject({ heldMs: 0, maeUsd: 0, mfeUsd: 3, pnlR: 1 / 3 });
    expect(t.read(input({ position: null }))).toBeNull();
    advance(100);
    expect(t.read(input())?.heldMs).toBe(0);
  });

  it("gives nothing without a price above 0, and no ticks without a tick", () => {
    const { t, advance } = tracker();
    expect(t.read(input({ price: null }))).toBeNull();
    advance(700);
    // The position was first seen while the price was unknown.
    expect(t.read(input())?.heldMs).toBe(700);
    expect(t.read(input({ price: 0 }))).toBeNull();
    expect(t.read(input({ tick: 0, tp: 110 }))).toMatchObject({
      pnlTicks: 0,
      slTicks: null,
      tpTicks: null,
    });
  });
});
