import { describe, expect, it } from "vitest";
import {
  decimalsOf,
  formatAge,
  formatLatencyMs,
  formatPnl,
  formatPrice,
  formatQty,
  formatR,
  formatUsd,
  pnlColor,
} from "./format";

// Written with visible marks so a plain space or hyphen cannot pass for the real characters.
const t = (s: string) => s.replace(/_/g, "\u2009").replace(/~/g, "\u2212");

describe("decimals of a tick or step", () => {
  it.each([
    [0.01, 2],
    [0.0025, 4],
    [1e-7, 7],
    [1e-9, 9],
    [0.5, 1],
    [1, 0],
    [5, 0],
    [10, 0],
    [0, 0],
    [-0.1, 0],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
  ])("%s has %i decimals", (step, decimals) => {
    expect(decimalsOf(step)).toBe(decimals);
  });
});

describe("number formatting", () => {
  it.each([
    [formatPrice(0.000001234, 1e-9), "0.000001234"],
    [formatPrice(0.000001234, 0.01), "0.00"],
    [formatPrice(-1234567.5, 0.1), t("~1_234_567.5")],
    [formatPrice(-0.001, 0.01), "0.00"],
    [formatPrice(2.5, 1), "3"],
    [formatPrice(-2.5, 1), t("~3")],
    [formatQty(1234.5, 0.001), t("1_234.500")],
    [formatUsd(-1234.4), t("~1_234")],
    [formatUsd(0.5), "1"],
    [formatUsd(-0.4), "0"],
    [formatUsd(128400), t("128_400")],
    [formatR(-1.854), t("~1.85R")],
    [formatR(2), "2.00R"],
    [formatAge(59_999), "59s"],
    [formatAge(60_000), "1m"],
    [formatAge(3_600_000), "1h"],
    [formatAge(4_320_000), "1h 12m"],
    [formatLatencyMs(12.5), "13 ms"],
  ])("prints %j as %j", (printed, expected) => {
    expect(printed).toBe(expected);
  });

  it.each([
    [0, 2, "0.00", "zero"],
    [-1234.567, 2, t("~1_234.57"), "neg"],
    [12.3, 1, "+12.3", "pos"],
  ] as const)("formatPnl(%s, %i) is %j with sign %s", (value, decimals, text, sign) => {
    expect(formatPnl(value, decimals)).toEqual({ text, sign });
  });

  it.each([
    [5, "var(--t-num-bull)"],
    ["pos", "var(--t-num-bull)"],
    [-5, "var(--t-num-bear)"],
    ["neg", "var(--t-num-bear)"],
    [0, "var(--mid)"],
    ["zero", "var(--mid)"],
  ] as const)("colours %j as %s", (value, colour) => {
    expect(pnlColor(value)).toBe(colour);
  });
});
