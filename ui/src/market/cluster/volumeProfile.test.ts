// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import type { CandleClusters } from "./clusterModel";
import { VPROFILE_PREFIX, VolumeProfileStore } from "./volumeProfile";

const DAY = 86_400;

const bucket = (start: number, bins: Record<string, [number, number]>, binSize = 1) => {
  const c: CandleClusters = { bucket_start: start, bin_size: binSize, clusters: {} };
  for (const [k, [b, s]] of Object.entries(bins)) c.clusters[k] = { buy_vol: b, sell_vol: s };
  return c;
};

const byPrice = (store: VolumeProfileStore) =>
  Object.fromEntries(store.profile().map((r) => [r.price, [r.buy, r.sell]]));

afterEach(() => {
  localStorage.clear();
  vi.useRealTimers();
});

describe("VolumeProfileStore", () => {
  it("folds closed buckets once, adds the forming one, and moves the version only on a new bucket", () => {
    const store = new VolumeProfileStore("AAAUSDT");
    store.sync([bucket(0, { "10": [1, 0] }), bucket(60, { "10": [0, 2], "11": [1, 1] })]);
    expect(byPrice(store)).toEqual({ 10: [1, 2], 11: [1, 1] });
    const rev = store.rev;
    // The forming bucket grows: same start, no new version, the profile stays as it was.
    store.sync([bucket(0, { "10": [1, 0] }), bucket(60, { "10": [0, 5] })]);
    expect(store.rev).toBe(rev);
    // The next bucket starts: 60 is folded with its final content, 0 is not folded twice.
    store.sync([bucket(0, { "10": [1, 0] }), bucket(60, { "10": [0, 5] }), bucket(120, {})]);
    expect(byPrice(store)).toEqual({ 10: [1, 5] });
    expect(store.binWidth()).toBe(1);
    store.dispose();
  });

  it("keeps seven days: a bucket a week after the first day drops that day", () => {
    const store = new VolumeProfileStore("AAAUSDT");
    store.sync([
      bucket(0, { "1": [1, 0] }),
      bucket(7 * DAY, { "2": [1, 0] }),
      bucket(7 * DAY + 60, {}),
    ]);
    expect(store.daySpan).toBe(1);
    expect(byPrice(store)).toEqual({ 2: [1, 0] });
    store.dispose();
  });

  it("a seed on a coarser grid takes the local bins newer than it covers, projected onto its grid", () => {
    const store = new VolumeProfileStore("AAAUSDT");
    store.sync([
      bucket(0, { "1234": [1, 0] }),
      bucket(60, { "1234": [0, 1] }),
      bucket(120, { "1240": [2, 0] }),
    ]);
    store.applySeed(
      [
        [1230, 5, 5],
        [1220, 1, 0],
      ],
      10,
      60_000,
    ); // covers the bucket at 0
    expect(store.seeded).toBe(true);
    expect(store.binWidth()).toBe(10);
    expect(byPrice(store)).toEqual({ 1220: [1, 0], 1230: [5, 6], 1240: [2, 0] });
    const empty = new VolumeProfileStore("BBBUSDT");
    empty.applySeed([], 10, 0);
    empty.applySeed([[1, 1, 1]], 0, 0);
    expect(empty.seeded).toBe(false);
    store.dispose();
    empty.dispose();
  });

  it("saves 4 s after a change: today in full, older days without bins under 4 % of their peak", () => {
    vi.useFakeTimers();
    const store = new VolumeProfileStore("AAAUSDT");
    store.sync([
      bucket(0, { "1": [100, 0], "2": [3, 0], "3": [1.23456, 0] }),
      bucket(DAY, { "1": [1, 0], "2": [0.0123456, 0] }),
      bucket(DAY + 60, {}),
    ]);
    expect(localStorage.getItem(VPROFILE_PREFIX + "AAAUSDT")).toBeNull();
    vi.advanceTimersByTime(4000);
    const saved = JSON.parse(localStorage.getItem(VPROFILE_PREFIX + "AAAUSDT")!);
    expect(saved).toEqual({
      v: 1,
      binSize: 1,
      foldedThrough: DAY,
      days: {
        "0": [[1, 100, 0]],
        "1": [
          [1, 1, 0],
          [2, 0.01235, 0],
        ],
      },
    });

    // A restart shows the stored days at once; a switch to another coin saves and restores.
    const again = new VolumeProfileStore("AAAUSDT");
    expect(byPrice(again)).toEqual({ 1: [101, 0], 2: [0.01235, 0] });
    again.sync([bucket(DAY, { "1": [1, 0] }), bucket(DAY + 60, {})]); // already folded: no double count
    expect(byPrice(again)).toEqual({ 1: [101, 0], 2: [0.01235, 0] });
    again.clearSymbol("BBBUSDT");
    expect(again.profile()).toEqual([]);
    again.clearSymbol("AAAUSDT");
    expect(again.daySpan).toBe(2);
    store.dispose();
    again.dispose();
  });

  it.each([
    ["a damaged text", "{"],
    ["another version", '{"v":2,"days":{"0":[[1,1,1]]}}'],
  ])("restores nothing from %s", (_name, text) => {
    localStorage.setItem(VPROFILE_PREFIX + "AAAUSDT", text);
    const store = new VolumeProfileStore("AAAUSDT");
    expect(store.profile()).toEqual([]);
    store.dispose();
  });
});
