import { describe, expect, it } from "vitest";
import {
  ClusterModel,
  candleDelta,
  candleTotalVolume,
  pocBin,
  type CandleClusters,
} from "./clusterModel";

const bucket = (
  start: number,
  bins: Record<string, [number, number]>,
  open?: number,
  close?: number,
): CandleClusters => {
  const c: CandleClusters = { bucket_start: start, bin_size: 0.1, clusters: {} };
  for (const [k, [b, s]] of Object.entries(bins)) c.clusters[k] = { buy_vol: b, sell_vol: s };
  if (open !== undefined) c.open = open;
  if (close !== undefined) c.close = close;
  return c;
};

describe("ClusterModel", () => {
  it("applyBatch replaces by start, appends the rest, keeps start order and the capacity", () => {
    const m = new ClusterModel(3);
    m.applyBatch([bucket(60, { "1": [1, 0] })]);
    const rev = m.rev;
    m.applyBatch([bucket(120, { "1": [2, 0] }), bucket(60, { "1": [5, 0] })]);
    expect(m.candles.map((c) => [c.bucket_start, c.clusters["1"]!.buy_vol])).toEqual([
      [60, 5],
      [120, 2],
    ]);
    expect(m.rev).toBeGreaterThan(rev);
    m.applyBatch([bucket(180, {}), bucket(240, {})]);
    expect(m.candles.map((c) => c.bucket_start)).toEqual([120, 180, 240]);
  });

  it("applyUpdate replaces the last bucket of the same start, else appends within capacity", () => {
    const m = new ClusterModel(2);
    m.applyUpdate(bucket(0, { "1": [1, 0] }));
    m.applyUpdate(bucket(0, { "1": [3, 0] }));
    m.applyUpdate(bucket(60, {}));
    m.applyUpdate(bucket(120, {}));
    expect(m.candles.map((c) => c.bucket_start)).toEqual([60, 120]);
  });

  it("groupedCandles: whole minutes, first open, last present close, summed bins", () => {
    const m = new ClusterModel();
    m.applyBatch([
      bucket(300, { "10": [1, 2] }, 100, 101),
      bucket(360, { "10": [3, 0], "11": [0, 1] }, 101, 102),
      bucket(540, { "12": [1, 1] }, 102),
      bucket(600, { "12": [4, 4] }, 103, 104),
    ]);
    const five = m.groupedCandles(300);
    expect(five.map((c) => [c.bucket_start, c.open, c.close])).toEqual([
      [300, 100, 102],
      [600, 103, 104],
    ]);
    expect(five[0]!.clusters).toEqual({
      "10": { buy_vol: 4, sell_vol: 2 },
      "11": { buy_vol: 0, sell_vol: 1 },
      "12": { buy_vol: 1, sell_vol: 1 },
    });
    expect(m.groupedCandles(300)).toBe(five); // cached until the next change
    expect(m.groupedCandles(90).map((c) => c.bucket_start)).toEqual([240, 360, 480, 600]);
    expect(m.groupedCandles(30)).toBe(m.candles);
    m.applyUpdate(bucket(660, {}));
    expect(m.groupedCandles(300)).not.toBe(five);
  });

  it("rollingCells keeps a gap in the middle and drops empty leading slices", () => {
    const m = new ClusterModel();
    m.applyBatch([bucket(0, { "1": [1, 0] }, 10, 11), bucket(120, { "2": [0, 2] }, 12, 13)]);
    const cells = m.rollingCells(60);
    expect(cells.map((c) => [c.bucket_start, candleTotalVolume(c)])).toEqual([
      [0, 1],
      [60, 0],
      [120, 2],
    ]);
    expect(cells[1]!.clusters).toEqual({});
    expect(m.rollingCells(60)).toBe(cells);
    expect(new ClusterModel().rollingCells(60, 5, 1000)).toEqual([]);
    // Two-minute slices: [0,120) holds the first bucket, [120,240) the second.
    expect(m.rollingCells(120, 2).map((c) => [c.bucket_start, c.open, c.close])).toEqual([
      [-60, 10, 11],
      [60, 12, 13],
    ]);
  });

  it("clear empties the same instance and moves the version", () => {
    const m = new ClusterModel();
    m.applyBatch([bucket(0, { "1": [1, 0] })]);
    const grouped = m.groupedCandles(300);
    const rev = m.rev;
    m.clear();
    expect(m.candles).toEqual([]);
    expect(m.rev).toBe(rev + 1);
    expect(m.groupedCandles(300)).not.toBe(grouped);
    expect(m.sessionProfile().size).toBe(0);
  });

  it("bucket sums, POC and the session profile", () => {
    const c = bucket(0, { "-3": [1, 4], "10": [3, 2], "9": [5, 0] });
    expect(candleTotalVolume(c)).toBe(15);
    expect(candleDelta(c)).toBe(3);
    // Integer keys enumerate first in ascending order ("9", "10"), then "-3": the tie goes to 9.
    expect(pocBin(c)).toBe(9);
    expect(pocBin(bucket(0, {}))).toBeNull();
    const m = new ClusterModel();
    m.applyBatch([c, bucket(60, { "10": [1, 1] })]);
    expect(m.sessionProfile().get(10)).toEqual({ buy_vol: 4, sell_vol: 3 });
  });
});
