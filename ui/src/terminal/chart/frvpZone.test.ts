// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChartCandle } from "@halvern/chart";
import { FRVP_CHECK_MS, FrvpFeed, chooseZone, frvpZoneKey, readZone, storeZone } from "./frvpZone";
import { frvpVolumeText, grabbedEdge } from "./FRVPOverlay";

const bars = (n: number, base: number, start = 0): ChartCandle[] =>
  Array.from({ length: n }, (_, i) => ({
    time: start + i * 60,
    open: base + (i % 5),
    high: base + (i % 5) + 2,
    low: base + (i % 5) - 1,
    close: base + ((i + 1) % 5),
    volume: 10 + i,
  }));

describe("FRVP zone", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ["a stored zone overlapping the view", { fromTs: 500, toTs: 900 }, { fromTs: 500, toTs: 900 }],
    ["no stored zone", null, { fromTs: 1000 - 0.55 * 1000, toTs: 1000 }],
    ["a stored zone left of the view", { fromTs: 10, toTs: 90 }, { fromTs: 450, toTs: 1000 }],
  ])("keeps or replaces: %s", (_name, stored, zone) => {
    expect(chooseZone(stored, { min: 100, max: 1100 }, 0, 1000)).toEqual(zone);
  });

  it("never starts before the first bar and spans at least a ten-thousandth of the history", () => {
    expect(chooseZone(null, { min: 0, max: 1000 }, 800, 1000)).toEqual({ fromTs: 800, toTs: 1000 });
    expect(chooseZone(null, { min: 99_999, max: 100_000 }, 0, 100_000)).toEqual({
      fromTs: 99_990,
      toTs: 100_000,
    });
  });

  it("stores per symbol and interval and reads only a valid zone back", () => {
    const key = frvpZoneKey("BTCUSDT", "5m");
    expect(key).toBe("frvp_zone_BTCUSDT_5m");
    storeZone(key, { fromTs: 1, toTs: 2 });
    expect(readZone(key)).toEqual({ fromTs: 1, toTs: 2 });
    for (const bad of ['{"fromTs":5,"toTs":5}', '{"fromTs":"1","toTs":2}', "not json", "null"]) {
      localStorage.setItem(key, bad);
      expect(readZone(key), bad).toBeNull();
    }
  });

  it("grabs the nearer edge within 24 px and writes volumes compactly", () => {
    const zone = { fromTs: 100, toTs: 200 };
    const xPos = (t: number) => t;
    expect(grabbedEdge(zone, 120, xPos)).toBe("from");
    expect(grabbedEdge(zone, 180, xPos)).toBe("to");
    expect(grabbedEdge(zone, 150, xPos)).toBeNull();
    expect([2.5e9, 3.45e6, 12_000, 950].map(frvpVolumeText)).toEqual([
      "2.50B",
      "3.5M",
      "12.0K",
      "950",
    ]);
  });
});

describe("FRVP feed", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup(initial: ChartCandle[]) {
    let candles = initial;
    const changed = vi.fn();
    const feed = new FrvpFeed(() => candles, changed);
    feed.start();
    return {
      feed,
      changed,
      set: (next: ChartCandle[]) => (candles = next),
    };
  }

  it("computes 80 ms after a zone change, and not again while the candles' signature stands", () => {
    const { feed, changed } = setup(bars(100, 100));
    feed.setZone({ fromTs: 0, toTs: 99 * 60 });
    vi.advanceTimersByTime(79);
    expect(changed).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(changed).toHaveBeenCalledTimes(1);
    expect(feed.profile.poc).not.toBeNull();
    vi.advanceTimersByTime(FRVP_CHECK_MS * 4);
    expect(changed).toHaveBeenCalledTimes(1);
    feed.stop();
  });

  it("recomputes on the new symbol's bars within 1.5 s of a switch, and empties on no bars", () => {
    const { feed, changed, set } = setup(bars(100, 100));
    feed.setZone({ fromTs: 0, toTs: 99 * 60 });
    vi.advanceTimersByTime(80);
    const before = feed.profile.poc!;
    expect(before).toBeGreaterThan(90);
    set(bars(100, 3000));
    vi.advanceTimersByTime(FRVP_CHECK_MS);
    expect(changed).toHaveBeenCalledTimes(2);
    expect(feed.profile.poc).toBeGreaterThan(2900);
    set([]);
    vi.advanceTimersByTime(FRVP_CHECK_MS);
    expect(feed.profile).toMatchObject({ levels: [], poc: null });
    feed.stop();
  });
});
