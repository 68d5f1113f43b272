import { describe, expect, it } from "vitest";
import { POSITION_RISK_KEY, PositionRiskStore } from "./positionRisk";

/** A window's storage; `full` makes every write fail as a full or blocked storage does. */
function storage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  const s = { full: false };
  const api = {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => {
      if (s.full) throw new DOMException("full", "QuotaExceededError");
      data.set(k, v);
    },
  } as Storage;
  return { api, s, stored: () => JSON.parse(data.get(POSITION_RISK_KEY) ?? "null") };
}

const T0 = 1_700_000_000_000;

describe("R basis of a position", () => {
  it("averages adds, keeps the first stop and opening time, and gives each close its R", () => {
    const st = storage();
    const store = new PositionRiskStore(() => st.api);
    store.recordEntryOpen("BTCUSDT", 1, 100, 95, T0);
    store.recordEntryOpen("BTCUSDT", 1, 110, 90, T0 + 60_000);
    expect(st.stored()).toEqual({ BTCUSDT: { qty: 2, entryWeighted: 210, sl: 95, openedAt: T0 } });

    // (115 - 105) / 10 = 1 R; one unit stays at the average entry.
    expect(store.takePositionRisk("BTCUSDT", 1, 115, "LONG", T0 + 90_500)).toEqual({
      rMultiple: 1,
      initialStop: 95,
      openTime: T0,
      holdSec: 91,
    });
    expect(st.stored()).toEqual({ BTCUSDT: { qty: 1, entryWeighted: 105, sl: 95, openedAt: T0 } });
    expect(store.takePositionRisk("BTCUSDT", 1, 100, "LONG", T0 + 1_000)?.rMultiple).toBe(-0.5);
    expect(st.stored()).toEqual({});
    expect(store.takePositionRisk("BTCUSDT", 1, 100, "LONG")).toBeNull();
  });

  it("gives a short closed above its entry a negative R, and no R without a stop", () => {
    const store = new PositionRiskStore(() => storage().api);
    store.recordEntryOpen("ETHUSDT", 2, 2000, 2050, T0);
    expect(store.takePositionRisk("ETHUSDT", 1, 2100, "SHORT", T0)?.rMultiple).toBe(-2);
    store.recordEntryOpen("SOLUSDT", 1, 150, null, T0);
    expect(store.takePositionRisk("SOLUSDT", 1, 160, "LONG", T0 - 5_000)).toEqual({
      rMultiple: null,
      initialStop: null,
      openTime: T0,
      holdSec: 0,
    });
  });

  it("starts a new basis for an entry from flat, dropping the leftover's stop and time", () => {
    const st = storage();
    const store = new PositionRiskStore(() => st.api);
    store.recordEntryOpen("BTCUSDT", 3, 100, 90, T0);
    store.recordEntryOpen("BTCUSDT", 1, 120, null, T0 + 5, true);
    expect(st.stored()).toEqual({
      BTCUSDT: { qty: 1, entryWeighted: 120, sl: null, openedAt: T0 + 5 },
    });
  });

  it.each([
    ["a zero quantity", 0, 100],
    ["a zero price", 1, 0],
    ["a NaN quantity", NaN, 100],
  ])("ignores an entry with %s", (_, qty, price) => {
    const st = storage();
    new PositionRiskStore(() => st.api).recordEntryOpen("X", qty, price, 90, T0);
    expect(st.stored()).toBeNull();
  });

  it("reads what another run stored, leaving out unreadable records", () => {
    const st = storage({
      [POSITION_RISK_KEY]: JSON.stringify({
        BTCUSDT: { qty: 1, entryWeighted: 100, sl: 90, openedAt: T0 },
        ETHUSDT: { qty: "1", entryWeighted: 100, sl: 90, openedAt: T0 },
      }),
    });
    const store = new PositionRiskStore(() => st.api);
    expect(store.takePositionRisk("ETHUSDT", 1, 110, "LONG", T0)).toBeNull();
    expect(store.takePositionRisk("BTCUSDT", 1, 110, "LONG", T0)?.rMultiple).toBe(1);
    const broken = new PositionRiskStore(() => storage({ [POSITION_RISK_KEY]: "{oops" }).api);
    expect(broken.takePositionRisk("BTCUSDT", 1, 110, "LONG", T0)).toBeNull();
  });

  it("keeps the records of two windows writing one storage, each following the other's writes", () => {
    const st = storage();
    // The storage event of one window reaches the other (never the writer itself).
    const watchers: (() => void)[] = [];
    const window = (n: number) =>
      new PositionRiskStore(
        () => st.api,
        () => T0,
        (changed) => (watchers[n] = changed),
      );
    const a = window(0);
    const b = window(1);
    a.recordEntryOpen("SOLUSDT", 1, 150, 140, T0);
    b.recordEntryOpen("BTCUSDT", 1, 100, 95, T0);
    a.recordEntryOpen("ETHUSDT", 2, 2000, 1900, T0);
    expect(Object.keys(st.stored()).sort()).toEqual(["BTCUSDT", "ETHUSDT", "SOLUSDT"]);

    // Window b closes what a opened, once it heard of a's write.
    watchers[1]?.();
    expect(b.takePositionRisk("ETHUSDT", 2, 2100, "LONG", T0)?.rMultiple).toBe(1);
    expect(Object.keys(st.stored()).sort()).toEqual(["BTCUSDT", "SOLUSDT"]);
    // a's next write leaves b's removal standing.
    a.recordEntryOpen("SOLUSDT", 1, 160, null, T0);
    expect(Object.keys(st.stored()).sort()).toEqual(["BTCUSDT", "SOLUSDT"]);
    expect(st.stored().SOLUSDT).toEqual({ qty: 2, entryWeighted: 310, sl: 140, openedAt: T0 });
  });

  it("keeps the records in memory when storage refuses the write", () => {
    const st = storage();
    st.s.full = true;
    const store = new PositionRiskStore(() => st.api);
    store.recordEntryOpen("BTCUSDT", 1, 100, 95, T0);
    expect(st.stored()).toBeNull();
    expect(store.takePositionRisk("BTCUSDT", 1, 105, "LONG", T0)?.rMultiple).toBe(1);
  });
});
