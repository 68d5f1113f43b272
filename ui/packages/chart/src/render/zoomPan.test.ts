import { describe, expect, it } from "vitest";
import { rulerText } from "../plot/ruler";
import { clampX, extentOf, resetX, wheelStep, zoomX, zoomY } from "./zoomPan";

const time = Array.from({ length: 100 }, (_, i) => i * 60);
const ext = extentOf(time)!;

describe("zoom and pan", () => {
  it("wheel zoom-in stops at 8 visible bars", () => {
    let x: [number, number] = [0, 99 * 60];
    for (let i = 0; i < 200; i++) x = zoomX(x[0], x[1], 50 * 60, wheelStep(1), ext) ?? x;
    expect((x[1] - x[0]) / 60).toBeGreaterThanOrEqual(8);
    expect((x[1] - x[0]) / 60).toBeLessThan(8 / 0.92);
  });

  it("zoom-out stops at the whole data plus 5 bars left and 200 bars right", () => {
    let x: [number, number] = [0, 99 * 60];
    for (let i = 0; i < 200; i++) x = zoomX(x[0], x[1], 50 * 60, 1 / wheelStep(1), ext) ?? x;
    expect(x).toEqual([-5 * 60, 299 * 60]);
  });

  it.each([
    [-1000, 1000, [-300, 1700]],
    [90 * 60, 200 * 60, [90 * 60, 200 * 60]],
    [190 * 60, 300 * 60, [189 * 60, 299 * 60]],
  ])("the window [%i, %i] pans to %o", (min, max, want) => {
    expect(clampX(min, max, ext)).toEqual(want);
  });

  it.each([
    [0.4, 0.968],
    [10, 0.5],
    [0.1, 0.98],
  ])("wheel speed %f steps by %f", (speed, step) => {
    expect(wheelStep(speed)).toBeCloseTo(step, 10);
  });

  it("y zoom keeps the anchor's relative height", () => {
    const [lo, hi] = zoomY(100, 200, 175, 0.5);
    expect((175 - lo) / (hi - lo)).toBeCloseTo(0.75, 10);
  });

  it.each([
    [800, 100, [0, 99 * 60 + 12 * 60]],
    [400, 50, [50 * 60, 99 * 60 + 6 * 60]],
    [0, 25, [75 * 60, 99 * 60 + 3 * 60]],
  ])("a %i px plot opens on its last %i bars", (width, _bars, want) => {
    expect(resetX(time, width)).toEqual(want);
  });
});

describe("the ruler", () => {
  it.each([
    [100, 101.5, "+1.500%  101.5000"],
    [100, 99, "-1.000%  99.0000"],
    [65000, 65000, "+0.000%  65000.0000"],
  ])("from %f to %f reads %s", (start, price, text) => {
    expect(rulerText(start, price)).toBe(text);
  });
});
