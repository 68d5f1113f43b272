import { describe, expect, it } from "vitest";
import type uPlot from "uplot";
import { squeezeText, viewSqueezeLevel } from "./SqueezeBadge";

/** A chart of 2000 one-minute bars showing bars `from` to `to`. */
const view = (from: number, to: number) =>
  ({
    data: [Array.from({ length: 2000 }, (_, i) => i * 60)],
    scales: { x: { min: from * 60, max: to * 60 } },
  }) as unknown as uPlot;

describe("the squeeze badge", () => {
  it.each([
    // The painter counts one bar beyond each edge.
    ["1,200 visible bars", view(400, 1597), 3, "Candles merged ×3 — zoom in to see every bar"],
    ["500 visible bars", view(400, 897), 1, null],
    ["501 visible bars", view(400, 898), 2, "Candles merged ×2 — zoom in to see every bar"],
    [
      "everything and room to the right",
      view(-5, 2200),
      4,
      "Candles merged ×4 — zoom in to see every bar",
    ],
  ])("%s", (_what, u, level, text) => {
    expect(viewSqueezeLevel(u)).toBe(level);
    if (text !== null) expect(squeezeText(level)).toBe(text);
  });

  it("an empty chart merges nothing", () => {
    expect(viewSqueezeLevel({ data: [[]], scales: { x: {} } } as unknown as uPlot)).toBe(1);
  });
});
