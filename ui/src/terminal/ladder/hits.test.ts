import { describe, expect, it } from "vitest";
import { HitModel, type AggressorSide } from "./hits";

/** A print of `usd` dollars at price 100. */
function print(ts: number, usd: number, side: AggressorSide, price = 100, market = false) {
  return { ts, price, qty: usd / price, side, market };
}

describe("HitModel merging", () => {
  it("merges one aggressor's prints until a pause, a turn against it or the other side", () => {
    const m = new HitModel();
    m.addPrint(print(0, 1000, "buy", 100));
    m.addPrint(print(100, 1000, "buy", 100.5, true));
    m.addPrint(print(200, 1000, "buy", 100.2));
    m.addPrint(print(250, 1000, "sell", 100.2));
    m.addPrint(print(260, 1000, "buy", 100.2));
    m.addPrint(print(400, 1000, "buy", 100.2));
    m.tick(1000);
    expect(
      m
        .recentHits()
        .map((h) => ({ ts: h.ts, usd: Math.round(h.usd), side: h.side, market: h.market })),
    ).toEqual([
      { ts: 100, usd: 2000, side: "buy", market: true },
      { ts: 200, usd: 1000, side: "buy", market: false },
      { ts: 250, usd: 1000, side: "sell", market: false },
      { ts: 260, usd: 1000, side: "buy", market: false },
      { ts: 400, usd: 1000, side: "buy", market: false },
    ]);
  });

  it("keeps a hit open until the tick passes the merge gap", () => {
    const m = new HitModel();
    m.addPrint(print(0, 1000, "sell"));
    m.tick(120);
    expect(m.recentHits()).toHaveLength(0);
    m.tick(121);
    expect(m.recentHits()).toHaveLength(1);
  });

  it("ignores prints worth nothing", () => {
    const m = new HitModel();
    m.addPrint({ ts: 0, price: 100, qty: 0, side: "buy" });
    m.addPrint({ ts: 1, price: NaN, qty: 1, side: "buy" });
    m.tick(10_000);
    expect(m.recentHits()).toHaveLength(0);
  });
});

describe("HitModel classes", () => {
  it("floors the spread of equal hits at 25 dollars", () => {
    const m = new HitModel();
    for (let i = 0; i < 40; i++) m.addPrint(print(i * 1000, 1000, i % 2 ? "buy" : "sell"));
    m.tick(100_000);
    expect(m.warm).toBe(true);
    expect(m.snapshotStats()).toEqual({ med: 1000, mad: 25, n: 40 });
    expect(m.classifyUsd(1000 + 5 * 25)).toBe("whale");
    expect(m.classifyUsd(1000 + 5 * 25 - 1)).toBe("working");
    expect(m.classifyUsd(1000 + 1.5 * 25)).toBe("working");
    expect(m.classifyUsd(1000 + 1.5 * 25 - 1)).toBe("retail");
    // A volatility coefficient widens the scale.
    expect(m.classifyUsd(1000 + 5 * 25, 2)).toBe("working");
  });

  it("recomputes its statistics for recorded prints older than the last reading's clock", () => {
    const m = new HitModel();
    // Read once with no hits: that reading takes the wall clock.
    expect(m.snapshotStats()).toEqual({ med: 0, mad: 25, n: 0 });
    for (let i = 0; i < 5; i++) m.addPrint(print(1000 + i * 1000, 2000, "buy"));
    m.tick(10_000);
    expect(m.snapshotStats()).toEqual({ med: 2000, mad: 25, n: 5 });
  });

  it("keeps at least the minimum number of hits however old, and drops older ones beyond it", () => {
    const m = new HitModel({ minHits: 3, windowMs: 10_000 });
    for (let i = 0; i < 6; i++) m.addPrint(print(i * 1000, 1000, "buy"));
    m.tick(100_000);
    expect(m.recentHits().map((h) => h.ts)).toEqual([2000, 3000, 4000, 5000]);
  });
});

describe("HitModel bots", () => {
  const run = (gapMs: number, usd = 1000, side: AggressorSide = "sell") => {
    const m = new HitModel();
    for (let i = 0; i < 5; i++) m.addPrint(print(i * gapMs, usd, side));
    return m;
  };

  it.each([
    ["1 s apart", 1000, true],
    ["100 ms apart (gaps below 250 ms)", 100, false],
    ["10 s apart (gaps above 9 s)", 10_000, false],
  ])("five sell prints of 1000 dollars %s: bot %s", (_name, gapMs, bot) => {
    const m = run(gapMs);
    expect(m.botActive).toBe(bot);
    expect(m.botSummary()).toEqual(bot ? { count: 5, usd: 1000, gapMs: 1000, side: "sell" } : null);
  });

  it("finds a bot inside unrelated flow and tags its hits as robot", () => {
    const m = new HitModel();
    for (let i = 0; i < 6; i++) {
      m.addPrint(print(i * 1000, 5000, "buy"));
      m.addPrint(print(i * 1000 + 300, 300 + 900 * i, "buy"));
      m.addPrint(print(i * 1000 + 600, 800 * (i + 1), "sell"));
    }
    m.tick(5700);
    expect(m.botSummary()).toEqual({ count: 6, usd: 5000, gapMs: 1000, side: "buy" });
    expect(m.isBotPrint(5000, 100)).toBe(true);
    expect(m.isBotPrint(5300, 100)).toBe(false);
    const robots = m.recentHits().filter((h) => h.robot);
    expect(robots.length).toBeGreaterThan(0);
    expect(robots.every((h) => h.side === "buy")).toBe(true);
  });

  it("forgets the run when prints stop for longer than four minimum gaps", () => {
    const m = run(1000);
    m.tick(4000 + 1000);
    expect(m.botActive).toBe(true);
    m.tick(4000 + 1001);
    expect(m.botActive).toBe(false);
  });

  it("keeps alternating sizes 7 % apart in different size bands, too short for a run", () => {
    const m = new HitModel();
    for (let i = 0; i < 8; i++) m.addPrint(print(i * 1000, 1000 * (1 + (i % 2) * 0.07), "buy"));
    expect(m.botActive).toBe(false);
  });
});
