import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { GerchikLevel, Level, LevelsByTf } from "@halvern/chart";
import { GlobalLevelsFeed } from "./globalLevelsFeed";
import { getGlobalLevels, publishGlobalLevels } from "../ladder/globalLevels";

const lvl = (price: number, touches: number, type: Level["type"]): Level => ({
  price,
  touches,
  lastIdx: 0,
  lastTime: 0,
  firstTime: 0,
  touchTimes: [],
  type,
});

describe("global levels feed", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup(levelsOf: (symbol: string) => Promise<LevelsByTf>) {
    let close: number | null = 100;
    const holder = { current: [] as GerchikLevel[] };
    const repaint = vi.fn();
    const fetchLevels = vi.fn((symbol: string) => levelsOf(symbol));
    const feed = new GlobalLevelsFeed({
      fetchLevels,
      publish: publishGlobalLevels,
      lastClose: () => close,
      enabledTfs: () => ({ D1: true, H4: true }),
      holder,
      repaint,
    });
    return { feed, holder, repaint, fetchLevels, setClose: (c: number | null) => (close = c) };
  }

  const byTf: LevelsByTf = {
    D1: [lvl(105, 4, "resistance"), lvl(95, 2, "support")],
    M5: [lvl(101, 3, "resistance")],
  };

  it("selects every second from the last close and shares the selection with the ladders", async () => {
    const { feed, holder, fetchLevels } = setup(async () => byTf);
    feed.set({ on: true, symbol: "AAAUSDT", interval: "15m" });
    expect(fetchLevels).toHaveBeenCalledWith("AAAUSDT", true);
    await vi.advanceTimersByTimeAsync(999);
    expect(getGlobalLevels("AAAUSDT")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    // M5 is not enabled; D1 gives its nearest above (also key) and below.
    expect(holder.current.map((l) => [l.tf, l.price, l.key, l.round, l.mirror])).toEqual([
      ["D1", 105, true, "minor", false],
      ["D1", 95, false, "major", false],
    ]);
    expect(getGlobalLevels("AAAUSDT").map((l) => l.price)).toEqual([105, 95]);
    feed.close();
    expect(getGlobalLevels("AAAUSDT")).toEqual([]);
  });

  it.each([
    ["switching off", { on: false, symbol: "BBBUSDT", interval: "15m" }],
    ["a symbol switch", { on: true, symbol: "CCCUSDT", interval: "15m" }],
    ["an interval switch", { on: true, symbol: "BBBUSDT", interval: "1h" }],
  ])("shares an empty list on %s", async (_name, next) => {
    const { feed, holder, repaint } = setup(async () => byTf);
    feed.set({ on: true, symbol: "BBBUSDT", interval: "15m" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(getGlobalLevels("BBBUSDT")).toHaveLength(2);
    repaint.mockClear();
    feed.set(next);
    expect(getGlobalLevels("BBBUSDT")).toEqual([]);
    expect(holder.current).toEqual([]);
    expect(repaint).toHaveBeenCalled();
    feed.close();
  });

  it("drops an answer for a symbol no longer shown and waits for a close", async () => {
    let answer: (l: LevelsByTf) => void = () => {};
    const { feed, setClose } = setup((symbol) =>
      symbol === "OLDUSDT" ? new Promise((r) => (answer = r)) : Promise.resolve({ H4: [] }),
    );
    feed.set({ on: true, symbol: "OLDUSDT", interval: "15m" });
    feed.set({ on: true, symbol: "NEWUSDT", interval: "15m" });
    answer(byTf);
    await vi.advanceTimersByTimeAsync(1000);
    expect(getGlobalLevels("NEWUSDT")).toEqual([]);
    expect(getGlobalLevels("OLDUSDT")).toEqual([]);
    setClose(null);
    feed.set({ on: true, symbol: "OLDUSDT", interval: "15m" });
    answer(byTf);
    await vi.advanceTimersByTimeAsync(2000);
    expect(getGlobalLevels("OLDUSDT")).toEqual([]);
    feed.close();
  });
});
