import { describe, expect, it } from "vitest";
import { AlertChecker, filterVisibleDrawings, lineValueAt, pointInTriangle } from "./alertChecks";
import type { Drawing } from "./drawingStore";

const at = (price: number, ts = 0) => ({ ts, price });
const alert: Drawing = { id: "a", tool: "alert", points: [at(100)] };
const levelArmed: Drawing = { id: "h", tool: "horizontal", points: [at(100)], alertOn: true };

/** Feeds the prices one by one; answers the messages fired per step. */
function run(prices: [string, number][], drawings: Drawing[], now = 1000): string[][] {
  const c = new AlertChecker();
  return prices.map(([symbol, p]) => c.check(symbol, p, drawings, now).map((f) => f.message));
}

describe("alert checks", () => {
  it("99.9 → 100.0 across an alert at 100 fires once (the first price only primes)", () => {
    expect(
      run(
        [
          ["X", 100.5],
          ["X", 99.9],
          ["X", 100],
        ],
        [alert],
      ),
    ).toEqual([[], ["Alert fired"], ["Alert fired"]]);
    // The layer removes a fired alert; the check itself is per price pair.
    expect(
      run(
        [
          ["X", 99.9],
          ["X", 100],
        ],
        [alert],
      ),
    ).toEqual([[], ["Alert fired"]]);
  });

  it("an armed level fires on every cross, an unarmed one never", () => {
    const prices: [string, number][] = [
      ["X", 99],
      ["X", 101],
      ["X", 102],
      ["X", 99],
    ];
    expect(run(prices, [levelArmed])).toEqual([[], ["Level crossed"], [], ["Level crossed"]]);
    expect(run(prices, [{ ...levelArmed, alertOn: false }])).toEqual([[], [], [], []]);
  });

  it("a symbol switch never fires by comparing two symbols' prices", () => {
    expect(
      run(
        [
          ["BTC", 50_000],
          ["SUSHI", 0.7],
          ["SUSHI", 0.71],
        ],
        [{ ...alert, points: [at(1000)] }],
      ),
    ).toEqual([[], [], []]);
  });

  it("an armed rectangle with the price inside fires Entered on the next change, Exited on leaving", () => {
    const rect: Drawing = {
      id: "r",
      tool: "rect",
      points: [at(90, 0), at(110, 2000)],
      alertOn: true,
    };
    expect(
      run(
        [
          ["X", 100],
          ["X", 101],
          ["X", 102],
          ["X", 120],
        ],
        [rect],
      ),
    ).toEqual([[], ["Entered rectangle"], [], ["Exited rectangle"]]);
  });

  it("lines and rays report the direction; a ray starting in the future is skipped", () => {
    const line: Drawing = {
      id: "l",
      tool: "line",
      points: [at(90, 0), at(110, 2000)],
      alertOn: true,
    };
    const ray: Drawing = { ...line, id: "r", tool: "ray", points: [at(90, 5000), at(110, 6000)] };
    expect(
      run(
        [
          ["X", 99],
          ["X", 101],
          ["X", 98],
        ],
        [line, ray],
      ),
    ).toEqual([[], ["Trendline crossed up"], ["Trendline crossed down"]]);
  });

  it("with current-interval-only, a 1m level is neither shown nor checked on 1h; untagged ones are", () => {
    const tagged = { ...levelArmed, id: "m1", timeframe: "1m" };
    const untagged = { ...levelArmed, id: "u" };
    expect(filterVisibleDrawings([tagged, untagged], "1h", true).map((d) => d.id)).toEqual(["u"]);
    expect(filterVisibleDrawings([tagged, untagged], "1h", false)).toHaveLength(2);
  });
});

describe("geometry", () => {
  it("the line's value in time, none for a vertical line", () => {
    expect(lineValueAt(at(10, 0), at(20, 10), 15)).toBe(25);
    expect(lineValueAt(at(10, 5), at(20, 5), 5)).toBeNull();
  });

  it.each([
    [5, 2, true],
    [0, 0, true],
    [5, 0, true],
    [20, 2, false],
  ])("(%d, %d) inside the triangle: %s", (t, p, want) => {
    expect(pointInTriangle(t, p, [at(0, 0), at(0, 10), at(10, 5)])).toBe(want);
  });
});
