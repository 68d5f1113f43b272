import { afterEach, describe, expect, it, vi } from "vitest";
import {
  drawingPricesAt,
  getDrawings,
  publishDrawings,
  subscribeDrawings,
  type FeedDrawing,
} from "./drawingsFeed";
import {
  getGlobalLevels,
  levelsInRow,
  publishGlobalLevels,
  subscribeGlobalLevels,
  type FeedLevel,
} from "./globalLevels";

const drawing = (
  id: string,
  tool: string,
  points: [number, number][],
  color?: string,
): FeedDrawing => ({
  id,
  tool,
  points: points.map(([ts, price]) => ({ ts, price })),
  color,
});

describe("the drawing feed", () => {
  afterEach(() => publishDrawings({}));

  it("replaces the whole map on every publish and tells its listeners", () => {
    const heard = vi.fn();
    const stop = subscribeDrawings(heard);
    publishDrawings({ BTCUSDT: [drawing("a", "horizontal", [[0, 100]])] });
    publishDrawings({ ETHUSDT: [] });
    stop();
    expect(heard).toHaveBeenCalledTimes(2);
    expect(getDrawings("BTCUSDT")).toEqual([]);
    expect(getDrawings("constructor")).toEqual([]);
  });

  it.each([
    ["a horizontal line", drawing("h", "horizontal", [[500, 101]], "#fff"), 0, [101]],
    ["an alert", drawing("al", "alert", [[500, 99]]), 0, [99]],
    [
      "a line, extended past its points",
      drawing("l", "line", [
        [100, 100],
        [200, 110],
      ]),
      300,
      [120],
    ],
    [
      "a line before its points",
      drawing("l", "line", [
        [100, 100],
        [200, 110],
      ]),
      0,
      [90],
    ],
    [
      "a vertical line",
      drawing("l", "line", [
        [100, 100],
        [100, 110],
      ]),
      100,
      [],
    ],
    [
      "a ray drawn into the future",
      drawing("r", "ray", [
        [1000, 100],
        [2000, 110],
      ]),
      999,
      [],
    ],
    [
      "a ray once it starts",
      drawing("r", "ray", [
        [1000, 100],
        [2000, 110],
      ]),
      1000,
      [100],
    ],
    [
      "a rectangle inside its span",
      drawing("x", "rect", [
        [100, 90],
        [200, 95],
      ]),
      200,
      [95, 90],
    ],
    [
      "a rectangle after its span",
      drawing("x", "rect", [
        [100, 90],
        [200, 95],
      ]),
      201,
      [],
    ],
    [
      "a line that falls below zero",
      drawing("l", "line", [
        [0, 10],
        [10, 5],
      ]),
      30,
      [],
    ],
    ["a text", drawing("t", "text", [[0, 100]]), 0, []],
    ["a horizontal line without points", drawing("h", "horizontal", []), 0, []],
  ])("marks %s", (_name, d, nowSec, prices) => {
    const marks = drawingPricesAt([d], nowSec);
    expect(marks.map((m) => m.price)).toEqual(prices);
    for (const m of marks) expect(m).toMatchObject({ id: d.id, tool: d.tool, color: d.color });
  });
});

describe("the global-levels feed", () => {
  const level = (
    price: number,
    type: FeedLevel["type"],
    tf: FeedLevel["tf"],
    touches: number,
    key = false,
  ) => ({
    price,
    type,
    tf,
    touches,
    key,
  });

  it("sets and removes a symbol's levels, and ignores removing levels it never had", () => {
    const heard = vi.fn();
    const stop = subscribeGlobalLevels(heard);
    publishGlobalLevels("BTCUSDT", []);
    expect(heard).not.toHaveBeenCalled();
    publishGlobalLevels("BTCUSDT", [level(100, "support", "H1", 2)]);
    expect(getGlobalLevels("BTCUSDT")).toHaveLength(1);
    publishGlobalLevels("BTCUSDT", []);
    stop();
    expect(getGlobalLevels("BTCUSDT")).toEqual([]);
    expect(heard).toHaveBeenCalledTimes(2);
  });

  it("tags a row with its levels' timeframes, strongest first, side and most touches", () => {
    const levels = [
      level(100.1, "resistance", "H1", 2),
      level(99.8, "resistance", "D1", 5),
      level(100.2, "support", "H1", 3),
      level(101, "support", "W1", 9, true),
    ];
    expect(levelsInRow(levels, 100, 0.5)).toEqual({
      tag: "D1·H1 R×5",
      resistance: true,
      key: false,
    });
    expect(levelsInRow(levels, 101, 0.5)).toEqual({ tag: "W1 S×9", resistance: false, key: true });
    expect(levelsInRow(levels, 100.6, 0.5)).toBeNull();
  });

  it("calls a row resistance when half its levels are", () => {
    const levels = [level(100, "resistance", "M5", 1), level(100, "support", "M15", 1)];
    expect(levelsInRow(levels, 100, 1)?.tag).toBe("M15·M5 R×1");
  });
});
