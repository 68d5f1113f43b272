import { describe, expect, it } from "vitest";
import {
  baseOf,
  circBarPct,
  emissionText,
  fmtNum,
  fmtPct,
  fmtPx,
  fmtUsd,
  iconName,
  scoreTone,
  shortAddr,
  unlockDays,
  unlockTone,
} from "./format";

const M = "\u2212";

describe("the on-chain formatters", () => {
  it.each([
    [-1_234_567, true, `${M}$1.23M`],
    [999, false, "$999"],
    [1_500, false, "$1.5K"],
    [0, true, "+$0"],
    [-20, false, `${M}$20`],
    [2_500_000_000, true, "+$2.50B"],
    [null, false, "—"],
    [Number.NaN, true, "—"],
  ] as const)("fmtUsd(%s, signed %s) → %s", (v, signed, text) => {
    expect(fmtUsd(v, signed)).toBe(text);
  });

  it.each([
    [fmtNum(1.5e12), "1.50T"],
    [fmtNum(-2_000), `${M}2.0K`],
    [fmtNum(undefined), "—"],
    [fmtPct(0), "+0.0%"],
    [fmtPct(-1.234, 2), `${M}1.23%`],
    [fmtPct(-0.01), "+0.0%"],
    [fmtPx(65_432.1), "65432.1"],
    [fmtPx(1.5), "1.500"],
    [fmtPx(0.05), "0.05000"],
    [fmtPx(0.001234), "0.00123400"],
  ])("%s is %s", (got, want) => {
    expect(got).toBe(want);
  });

  it.each([
    ["BTCUSDT", "btc"],
    ["1000PEPEUSDT", "pepe"],
    ["1000000MOGUSDT", "mog"],
    ["eth", "eth"],
    ["../X", ""],
    ["", ""],
  ])("the icon of %s is named %j", (symbol, name) => {
    expect(iconName(symbol)).toBe(name);
  });

  it("shortens addresses and strips the quote", () => {
    expect(shortAddr("0x1234567890abcdef1234")).toBe("0x1234…1234");
    expect(shortAddr("0xabc")).toBe("0xabc");
    expect(shortAddr("")).toBe("—");
    expect(baseOf("SOLUSDT")).toBe("SOL");
  });

  it.each([
    [95.6, "mostly diluted already", 95.6],
    [130, "mostly diluted already", 100],
    [60, "moderate emission left", 60],
    [20, "heavy future emission", 20],
  ])("a circulating share of %s reads %j with a bar of %s%%", (pct, text, bar) => {
    expect(emissionText(pct)).toBe(text);
    expect(circBarPct(pct)).toBe(bar);
  });

  it("fills the circulating bar when the share is unknown", () => {
    expect(circBarPct(null)).toBe(100);
  });

  it.each([
    [-3 * 86_400_000, "today"],
    [0, "today"],
    [0.4 * 86_400_000, "today"],
    [2.6 * 86_400_000, "3d"],
  ])("an unlock %s ms from the page's opening reads %s", (offset, text) => {
    const opened = 1_700_000_000_000;
    expect(unlockDays(opened + offset, opened)).toBe(text);
  });

  it.each([
    [5, "bear"],
    [1, "warn"],
    [0.5, "bull"],
    [null, "low"],
  ] as const)("an unlock of %s%% of circulation is %s", (pct, tone) => {
    expect(unlockTone(pct)).toBe(tone);
  });

  it.each([
    [9, "acc", "info"],
    [10, "bull", "bull"],
    [-9, "acc", "info"],
    [-10, "bear", "bear"],
  ] as const)("a score of %s is drawn %s with a %s badge", (score, tone, badge) => {
    expect(scoreTone(score)).toEqual({ tone, badge });
  });
});
