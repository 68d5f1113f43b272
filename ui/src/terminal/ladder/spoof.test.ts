import { describe, expect, it } from "vitest";
import { percentileOf, SpoofTracker, type LevelSnapshot } from "./spoof";

const BID = 99;
const big = (usd = 200_000): LevelSnapshot[] => [{ price: BID, usd, side: "bid" }];

/**
 * A bid at 99 large for 4 s while the mid walks down from 101 toward it, then gone 500 ms after
 * it was last seen large. `fills` dollars trade at 99 just before it goes; `lastMid` is the mid
 * when it is gone.
 */
function pulledBid(opts: { fills?: number; lastMid?: number; pullAfterMs?: number } = {}) {
  const t = new SpoofTracker(100_000, 800, 300_000, 3000);
  for (let ms = 0; ms <= 4000; ms += 500) t.sample(big(), 101 - ms / 4000, ms);
  if (opts.fills !== undefined) t.addExecuted(BID, opts.fills);
  t.sample([], opts.lastMid ?? 99.9, 4000 + (opts.pullAfterMs ?? 500));
  return t.recent();
}

describe("SpoofTracker", () => {
  it("reports a large bid pulled fast while the price approached, without fills", () => {
    expect(pulledBid()).toEqual([{ price: BID, side: "bid", usd: 200_000, t: 4500 }]);
  });

  it.each([
    ["fills worth half the drop", { fills: 100_000 }],
    ["the mid reaching the level", { lastMid: 99 }],
    ["a pull slower than 800 ms", { pullAfterMs: 900 }],
    ["the mid moving away again", { lastMid: 101.5 }],
  ])("reports nothing for %s", (_name, opts) => {
    expect(pulledBid(opts)).toEqual([]);
  });

  it("counts fills below half the drop as a pull all the same", () => {
    expect(pulledBid({ fills: 99_999 })).toHaveLength(1);
  });

  it("reports nothing for a level that had not stood long enough", () => {
    const t = new SpoofTracker(100_000, 800, 300_000, 3000);
    for (let ms = 0; ms <= 3000; ms += 500) t.sample(ms < 1000 ? [] : big(), 101 - ms / 4000, ms);
    t.sample([], 100.1, 3500);
    expect(t.recent()).toEqual([]);
  });

  it("keeps the large size of a level that shrinks but stays above a quarter", () => {
    const t = new SpoofTracker(100_000, 800, 300_000, 0);
    for (let ms = 0; ms <= 3000; ms += 500) t.sample(big(), 101 - ms / 4000, ms);
    t.sample(big(60_000), 100.2, 3200);
    t.sample([], 100.1, 3600);
    expect(t.recent()).toEqual([{ price: BID, side: "bid", usd: 200_000, t: 3600 }]);
  });

  it("raises its threshold to the percentile of the book and drops events past the window", () => {
    const t = new SpoofTracker(1000, 800, 10_000, 0, 50);
    const book: LevelSnapshot[] = [1, 2, 3, 4].map((i) => ({
      price: i,
      usd: i * 10_000,
      side: "ask",
    }));
    t.sample(book, 0.5, 0);
    expect(t.threshold()).toBe(20_000);
    t.sample([], 0.5, 0);
    t.sample([], 0.5, 9000);
    expect(t.recent()).toHaveLength(0);
  });

  it.each([
    [[], 50, 0],
    [[5, 1, 3], 0, 1],
    [[5, 1, 3], 50, 3],
    [[5, 1, 3], 99, 5],
    [[10, 20, 30, 40], 25, 10],
    [[10, 20, 30, 40], 26, 20],
  ])("percentileOf %j at %d is %d", (values, p, expected) => {
    expect(percentileOf(values, p)).toBe(expected);
  });
});
