import { describe, expect, it } from "vitest";
import { barCountdown, priceAtTick } from "./ChartHud";
import { intervalSeconds } from "../../market/candles/klines";

describe("the HUD", () => {
  const NOW = 1_700_000_000;
  it.each([
    ["1h05m", 3600 * 2, NOW - (NOW % 7200) + 7200 - 3900],
    ["4:07", 300, NOW - (NOW % 300) + 300 - 247],
    ["42s", 60, NOW - (NOW % 60) + 60 - 42],
    ["1:00", 60, NOW - (NOW % 60)],
  ])("reads %s with %i s per bar", (want, per, now) => {
    expect(barCountdown(per, now)).toBe(want);
  });

  it("counts a custom 7-minute bar from the 7-minute grid", () => {
    const per = intervalSeconds("custom:7");
    expect(per).toBe(420);
    // One second into a bar of the 7-minute grid.
    expect(barCountdown(per, NOW - (NOW % 420) + 1)).toBe("6:59");
    expect(barCountdown(per, NOW - (NOW % 420) + 419)).toBe("1s");
  });

  it.each([
    [7.61, 0.0001, "7.6100"],
    [65000.5, 0.1, "65000.5"],
    [65000.5, 0, "65000.50"],
    [0.0012346, 0.000001, "0.001235"],
  ])("%d at a tick of %d reads %s", (price, tick, want) => {
    expect(priceAtTick(price, tick)).toBe(want);
  });
});
