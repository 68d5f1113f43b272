import { describe, expect, it } from "vitest";
import { cellText } from "./footprintText";
import type { GridClCell } from "./gridFrame";

const CELL: GridClCell = { poc: false, frac: 0.5, deltaPos: true };
// The cells' 10 px monospaced face, 6 px a character, and a wider fallback face.
const mono = (t: string) => t.length * 6;
const wide = (t: string) => t.length * 7.5;

describe("footprint cell text", () => {
  it.each([
    [
      "split numbers that fit side by side",
      { splitBuy: "3.0", splitSell: "1.0", totText: "4.0" },
      48,
      mono,
      { kind: "split", buy: "3.0", sell: "1.0" },
    ],
    [
      "split numbers that would touch fall back to the total",
      { splitBuy: "210k", splitSell: "82k", totText: "292k" },
      40.8,
      mono,
      { kind: "total", text: "292k" },
    ],
    [
      "split numbers too wide in full print their shorter forms",
      { splitBuy: "3.0", splitSell: "1.0", totText: "4.0" },
      40.8,
      mono,
      { kind: "split", buy: "3", sell: "1" },
    ],
    [
      "split numbers measured too wide in either form fall back to the total",
      { splitBuy: "34.5", splitSell: "12.5", totText: "47.0" },
      28,
      wide,
      { kind: "total", text: "47" },
    ],
    [
      "a total too wide prints its shorter form",
      { totText: "66.1M" },
      28,
      mono,
      { kind: "total", text: "66M" },
    ],
    [
      "a delta too wide prints its shorter form, sign kept",
      { deltaText: "\u22121.25M" },
      36,
      mono,
      { kind: "delta", text: "\u22121M" },
    ],
    ["a total whose shorter form is too wide too is left out", { totText: "292k" }, 24, mono, null],
    [
      "a number with no shorter form that does not fit is left out",
      { totText: "0.25" },
      26,
      wide,
      null,
    ],
    ["a cell without a text prints nothing", {}, 80, mono, null],
  ] as const)("%s", (_name, texts, colW, measure, want) => {
    expect(cellText({ ...CELL, ...texts }, colW, measure)).toEqual(want);
  });
});
