import { describe, expect, it } from "vitest";
import { ClusterModel, clusterDebug, parseBucket } from "./clusterModel";
import { applyClusterUpdate } from "./clusterUpdate";
import { VolumeProfileStore } from "./volumeProfile";

const bucket = (start: number, bins: Record<string, [number, number]> = {}) => ({
  bin_size: 0.1,
  bucket_start: start,
  close: 1.5,
  clusters: Object.fromEntries(
    Object.entries(bins).map(([k, [b, s]]) => [k, { buy_vol: b, sell_vol: s }]),
  ),
  open: 1.4,
});

describe("parseBucket", () => {
  it.each([
    ["a bucket as the core writes it", bucket(60, { "-3": [1, 0], "10": [0, 2] }), true],
    ["null open and close (not finite)", { ...bucket(0), open: null, close: null }, true],
    ["a bin key that is not an index", bucket(0, { "1.5": [1, 0] }), false],
    ["a missing sell volume", { ...bucket(0), clusters: { "1": { buy_vol: 1 } } }, false],
    ["no bucket_start", { ...bucket(0), bucket_start: "60" }, false],
    ["clusters as a list", { ...bucket(0), clusters: [] }, false],
  ])("%s", (_name, raw, ok) => {
    expect(parseBucket(raw) !== null).toBe(ok);
  });

  it("leaves out an open and close that are not numbers", () => {
    expect(parseBucket({ ...bucket(0), open: null, close: null })).toEqual({
      bucket_start: 0,
      bin_size: 0.1,
      clusters: {},
    });
  });
});

describe("applyClusterUpdate", () => {
  it("counts every event, applies only its own coin's buckets, and feeds the profile", () => {
    const model = new ClusterModel();
    const profile = new VolumeProfileStore("");
    const before = { rx: clusterDebug.rx, applied: clusterDebug.applied };
    const apply = (payload: unknown) =>
      applyClusterUpdate(payload, "BTCUSDT", "binance", model, profile);

    expect(
      apply({ candles: [bucket(0, { "1": [1, 0] })], symbol: "ETHUSDT", venue: "binance" }),
    ).toBe(false);
    expect(clusterDebug).toMatchObject({ lastSymbol: "ETHUSDT", lastBins: 1 });
    expect(apply({ candles: [bucket(0)], symbol: "BTCUSDT", venue: "bybit" })).toBe(false);
    expect(apply({ candles: [], symbol: "BTCUSDT" })).toBe(false);
    expect(clusterDebug.lastBins).toBe(-1);

    // No venue means Binance USD-M; a single `candle` is a batch of one.
    expect(
      apply({
        candles: [bucket(0, { "10": [1, 0] }), bucket(60, { "10": [0, 2], "11": [1, 1] })],
        symbol: "BTCUSDT",
      }),
    ).toBe(true);
    expect(apply({ candle: bucket(120), symbol: "BTCUSDT", venue: "binance" })).toBe(true);
    expect(model.candles.map((c) => c.bucket_start)).toEqual([0, 60, 120]);
    expect(profile.profile().map((r) => [r.buy, r.sell])).toEqual([
      [1, 2],
      [1, 1],
    ]);

    expect(apply({ candles: [{ bucket_start: 180 }], symbol: "BTCUSDT" })).toBe(false);
    expect(clusterDebug.lastErr).toBe("malformed cluster bucket dropped");
    expect(clusterDebug.rx - before.rx).toBe(6);
    expect(clusterDebug.applied - before.applied).toBe(2);
    expect(clusterDebug.seenSymbols.has("ETHUSDT")).toBe(true);
    profile.dispose();
  });

  it("gives one payload heard by every listener of the window to each of them alike", () => {
    // The bridge hands the same decoded object to every listener; the first one's check of the
    // buckets must not change what the others apply or note.
    const payload = {
      candles: [bucket(0, { "1": [1, 0] }), { bucket_start: 60 }, bucket(120, { "2": [0, 3] })],
      symbol: "BTCUSDT",
    };
    const ladder = new ClusterModel();
    const session = new ClusterModel();
    const other = new ClusterModel();
    const before = clusterDebug.applied;
    for (const [model, symbol, applied] of [
      [other, "ETHUSDT", false],
      [ladder, "BTCUSDT", true],
      [session, "BTCUSDT", true],
    ] as const) {
      clusterDebug.lastErr = "";
      clusterDebug.lastBins = 0;
      expect(applyClusterUpdate(payload, symbol, "binance", model, null)).toBe(applied);
      expect(clusterDebug).toMatchObject({
        lastErr: "malformed cluster bucket dropped",
        lastBins: 1,
        lastSymbol: "BTCUSDT",
      });
    }
    expect(other.candles).toEqual([]);
    for (const model of [ladder, session]) {
      expect(model.candles.map((c) => c.bucket_start)).toEqual([0, 120]);
    }
    expect(clusterDebug.applied - before).toBe(2);
  });

  it("merges a partial update's bins into the held bucket, shared by the coin's models", () => {
    const ladder = new ClusterModel();
    const chart = new ClusterModel();
    const both = (payload: unknown) => {
      for (const model of [ladder, chart]) {
        expect(applyClusterUpdate(payload, "BTCUSDT", "binance", model, null)).toBe(true);
      }
    };
    both({
      candles: [bucket(0, { "1": [1, 0] }), bucket(60, { "10": [1, 0], "11": [0, 1] })],
      symbol: "BTCUSDT",
    });
    // Bin 11's totals and a new bin 12; bin 10 stays as held.
    both({
      candles: [{ ...bucket(60, { "11": [2, 1], "12": [0, 4] }), close: 1.7 }],
      partial: true,
      symbol: "BTCUSDT",
    });
    expect(ladder.candles[1]).toEqual({
      ...bucket(60, { "10": [1, 0], "11": [2, 1], "12": [0, 4] }),
      close: 1.7,
    });
    expect(chart.candles[1]).toEqual(ladder.candles[1]);

    // A new minute is taken as it comes; so is a bucket of another bin size (a rebuilt
    // aggregator); a whole update replaces.
    both({
      candles: [{ ...bucket(60, { "5": [1, 1] }), bin_size: 0.5 }, bucket(120, { "20": [1, 0] })],
      partial: true,
      symbol: "BTCUSDT",
    });
    expect(chart.candles.map((c) => Object.keys(c.clusters))).toEqual([["1"], ["5"], ["20"]]);
    both({ candles: [bucket(120, { "21": [0, 1] })], symbol: "BTCUSDT" });
    expect(chart.candles[2]?.clusters).toEqual({ "21": { buy_vol: 0, sell_vol: 1 } });
  });
});
