import { describe, expect, it } from "vitest";
import { drawingPriceText, priceTagBox } from "./drawingGeometry";

describe("a drawing's price tag", () => {
  it.each([
    ["a five-digit price in the 10 px monospaced face", 61617, (t: string) => t.length * 6, 58],
    ["the same price in a wider face", 61617, (t: string) => t.length * 7.5, 70],
    ["a price under 1 with six decimals", 0.01234, (t: string) => t.length * 6, 58],
  ])(
    "%s is as wide as its text and padding, ending 2 px inside the plot",
    (_n, price, measure, width) => {
      const text = drawingPriceText(price);
      const box = priceTagBox(text, 600, measure);
      expect(box).toEqual({ x: 600 - 2 - width, width });
      expect(box.width).toBeGreaterThanOrEqual(measure(text));
    },
  );
});
