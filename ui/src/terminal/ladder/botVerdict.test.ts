import { describe, expect, it } from "vitest";
import { BotVerdictReporter } from "./botVerdict";
import type { BotSummary } from "./hits";

const run = (count: number, usd = 1000, side: "buy" | "sell" = "buy"): BotSummary => ({
  count,
  usd,
  gapMs: 500,
  side,
});

function reporter() {
  const told: [string, BotSummary | null][] = [];
  return { told, r: new BotVerdictReporter((s, v) => told.push([s, v])) };
}

describe("the ladder's bot verdict for the screener", () => {
  it("reports a change once and never twice within 2 s", () => {
    const { told, r } = reporter();
    // [time, verdict, whether the screener hears it]
    const steps: [number, BotSummary | null, boolean][] = [
      [0, null, false],
      [100, run(8), true],
      [200, run(8), false],
      [900, run(9), false],
      [2099, run(9), false],
      [2100, run(9), true],
      [3000, run(9, 1000.4), false],
      [4200, run(9, 1000.4, "buy"), false],
      [4300, run(9, 1200), true],
      [7000, null, true],
      [9500, null, false],
    ];
    let heard = 0;
    for (const [t, verdict, expected] of steps) {
      r.observe("BTCUSDT", verdict, t);
      if (expected) heard++;
      expect(told.length, `at ${t} ms`).toBe(heard);
    }
    expect(told.map(([, v]) => v && `${v.side} ${v.count}×${v.usd}`)).toEqual([
      "buy 8×1000",
      "buy 9×1000",
      "buy 9×1200",
      null,
    ]);
  });

  it("takes its sighting back when the ladder turns to another coin or closes", () => {
    const { told, r } = reporter();
    r.observe("BTCUSDT", run(8), 0);
    r.observe("ETHUSDT", run(5, 20, "sell"), 10);
    r.end();
    r.end();
    expect(told).toEqual([
      ["BTCUSDT", run(8)],
      ["BTCUSDT", null],
      ["ETHUSDT", run(5, 20, "sell")],
      ["ETHUSDT", null],
    ]);
  });

  it("a coin left without a sighting is not told anything", () => {
    const { told, r } = reporter();
    r.observe("BTCUSDT", null, 0);
    r.observe("ETHUSDT", null, 10);
    r.end();
    expect(told).toEqual([]);
  });
});
