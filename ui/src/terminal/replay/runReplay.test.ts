import { describe, expect, it } from "vitest";
import { calibrateStep } from "../ladder/calibration";
import type { Level, ReplayFrame } from "./frames";
import { runReplay } from "./runReplay";

const trade = (ts: number, price: number, qty: number, side: "buy" | "sell"): ReplayFrame => ({
  ts,
  trade: { price, qty, side, market: true },
});

/** Ten levels a side around 100 of 5 each, with `wall` resting at 99.5 when given. */
function book(ts: number, wall?: number): ReplayFrame {
  const bids: Level[] = [];
  const asks: Level[] = [];
  for (let i = 1; i <= 10; i++) {
    const bid = Math.round((100 - i * 0.1) * 10) / 10;
    bids.push([bid, bid === 99.5 && wall !== undefined ? wall : 5]);
    asks.push([Math.round((100 + i * 0.1) * 10) / 10, 5]);
  }
  return { ts, book: { bids: bids.reverse(), asks } };
}

describe("runReplay footprint", () => {
  it("adds trades of one bucket and bin into the newest candle and files an older bucket in order", () => {
    const { clusters } = runReplay(
      [
        trade(120_000, 100.2, 1, "buy"),
        trade(150_000, 100.2, 2, "sell"),
        trade(179_999, 100.25, 4, "buy"),
        // An earlier minute after a later one (two feeds in one file).
        trade(61_000, 99, 3, "sell"),
        // The newest candle is the 120 s one again, so this adds to it.
        trade(170_000, 100.2, 5, "buy"),
      ],
      { tick: 0.01, binSize: 0.5 },
    );
    expect(clusters.candles).toEqual([
      {
        bucket_start: 60,
        bin_size: 0.5,
        open: 99,
        close: 99,
        clusters: { 198: { buy_vol: 0, sell_vol: 3 } },
      },
      {
        bucket_start: 120,
        bin_size: 0.5,
        open: 100.2,
        close: 100.2,
        clusters: { 200: { buy_vol: 6, sell_vol: 2 }, 201: { buy_vol: 4, sell_vol: 0 } },
      },
    ]);
  });

  it("buckets by tfSec and bins by the tick when no bin size is given", () => {
    const { clusters } = runReplay(
      [trade(0, 1.234, 1, "buy"), trade(299_000, 1.236, 1, "sell"), trade(300_000, 1.2, 1, "buy")],
      { tick: 0.01, tfSec: 300 },
    );
    expect(clusters.candles.map((c) => [c.bucket_start, Object.keys(c.clusters)])).toEqual([
      [0, ["123", "124"]],
      [300, ["120"]],
    ]);
  });
});

describe("runReplay calibration", () => {
  it("has no calibration without a book step", () => {
    const r = runReplay([trade(1000, 100, 1, "buy"), trade(2000, 101, 1, "sell")]);
    expect(r.calibration).toBeNull();
    expect(r.probeClasses).toEqual([null, null]);
  });

  it("calibrates from the last mid with the given tick, and classes the probe once the book is warm", () => {
    const frames = Array.from({ length: 20 }, (_, i) => book(1000 + i * 500, 400));
    const r = runReplay(frames, { tick: 0.1, probePrice: 99.5 });
    expect(r.calibration).not.toBeNull();
    expect(r.calibration?.multiplier).toBe(calibrateStep(100, 0.1));
    expect(r.density.warm).toBe(true);
    expect(r.probeClasses).toHaveLength(20);
    // Too few samples for a class at first; a long-resting, outsized level is a wall at the end.
    expect(r.probeClasses[0]).toBeNull();
    expect(r.probeClasses[19]).toBe("wall");
  });
});
