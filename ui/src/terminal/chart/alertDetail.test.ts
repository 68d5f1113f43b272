import { describe, expect, it } from "vitest";
import { alertDetail } from "./ChartDockPanel";

describe("a fired alert's detail", () => {
  it.each([
    ["to the tick", "SOLUSDT", 142.5, 0.001, "SOLUSDT · 142.500"],
    ["rounded to the tick", "ETHUSDT", 3000.4567, 0.01, "ETHUSDT · 3\u2009000.46"],
    ["0.01 without filters", "BTCUSDT", 60000.5, undefined, "BTCUSDT · 60\u2009000.50"],
    ["0.01 for a zero tick", "BTCUSDT", 7, 0, "BTCUSDT · 7.00"],
  ])("%s", (_name, symbol, price, tick, want) => {
    expect(alertDetail(symbol, price, tick)).toBe(want);
  });
});
