// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";

import type { VClosedTrade } from "./paperEngine";
import {
  DEFAULT_PAPER_RISK,
  getPaperRiskConfig,
  PAPER_RISK_KEY,
  paperLock,
  paperLossToday,
  paperRiskState,
  paperTiltLock,
  sanitizePaperRisk,
  setPaperRiskConfig,
} from "./paperRisk";
import { resetVirtual, vInvoke, feedPrice } from "./virtualAccount";

const DAY = Date.UTC(2026, 11, 14);
const at = (h: number, m: number) => DAY + (h * 60 + m) * 60_000;

function close(closedAt: number, pnl: number): VClosedTrade {
  return {
    symbol: "BTCUSDT",
    side: "LONG",
    qty: 1,
    entry: 100,
    exit: 100 + pnl,
    pnl,
    reason: "sl",
    openedAt: closedAt - 1000,
    closedAt,
  };
}

describe("paper daily loss limit", () => {
  const noon = at(12, 0);
  it.each([
    [
      "today's −60 and −40 reach a limit of 100",
      100,
      [close(at(1, 0), -60), close(at(11, 0), -40)],
      true,
    ],
    ["99.99 stays under it", 100, [close(at(1, 0), -99.99)], false],
    ["yesterday's loss does not count", 100, [close(DAY - 1, -500), close(at(1, 0), -40)], false],
    ["a win does not reduce the loss", 100, [close(at(1, 0), -100), close(at(2, 0), 300)], true],
    [
      "raising the limit to 150 unblocks",
      150,
      [close(at(1, 0), -60), close(at(11, 0), -40)],
      false,
    ],
    ["a limit of 0 is off", 0, [close(at(1, 0), -1000)], false],
  ] as const)("%s", (_n, limit, closes, blocked) => {
    const lock = paperLock(limit, paperLossToday(closes, noon), noon);
    expect(lock.blocked).toBe(blocked);
    expect(lock.lockedUntilMs).toBe(blocked ? DAY + 86_400_000 : null);
  });

  it("says the amounts with two decimals and keeps the dollar signs", () => {
    expect(paperLock(100, 100, at(12, 0)).reason).toBe(
      "Paper daily loss limit reached ($100.00 of $100.00) — paper entries blocked until 00:00 UTC",
    );
  });
});

describe("paper losing-streak lock", () => {
  const cfg = { ...DEFAULT_PAPER_RISK, tiltLossStreak: 3, tiltWindowMin: 10, tiltLockMin: 30 };
  const streak = [close(at(12, 0), -1), close(at(12, 4), -1), close(at(12, 9), -1)];

  it.each([
    [
      "three losses in 9 min lock until 12:39",
      streak,
      at(12, 30),
      at(12, 39),
      "3 paper losses in a row — entries blocked 9 min more",
    ],
    ["the lock ends at 12:39", streak, at(12, 39), null, null],
    [
      "a fourth loss at 12:20 puts the newest three outside the window",
      [...streak, close(at(12, 20), -1)],
      at(12, 21),
      null,
      null,
    ],
    [
      "a win between the losses breaks the run",
      [close(at(12, 0), -1), close(at(12, 5), 2), close(at(12, 4), -1), close(at(12, 9), -1)],
      at(12, 10),
      null,
      null,
    ],
    [
      "a win before two losses is no streak of three",
      [close(at(11, 59), 5), close(at(12, 0), -1), close(at(12, 1), -1)],
      at(12, 2),
      null,
      null,
    ],
    [
      "a close at exactly 0 ends the run",
      [close(at(12, 0), -1), close(at(12, 1), -1), close(at(12, 2), 0), close(at(12, 3), -1)],
      at(12, 4),
      null,
      null,
    ],
    [
      "the closed list's order does not matter",
      [...streak].reverse(),
      at(12, 38),
      at(12, 39),
      "3 paper losses in a row — entries blocked 1 min more",
    ],
  ] as const)("%s", (_n, closes, now, until, reason) => {
    const lock = paperTiltLock(cfg, closes, now);
    expect(lock.blocked).toBe(until !== null);
    expect(lock.lockedUntilMs).toBe(until);
    expect(lock.reason).toBe(reason);
  });

  it("is off with a streak setting of 0", () => {
    expect(paperTiltLock(DEFAULT_PAPER_RISK, streak, at(12, 10)).blocked).toBe(false);
  });
});

describe("paper risk configuration", () => {
  beforeEach(() => {
    localStorage.clear();
    setPaperRiskConfig({ ...DEFAULT_PAPER_RISK });
  });

  it.each([
    ["a window of −5 reads as 10", { tiltWindowMin: -5 }, { tiltWindowMin: 10 }],
    [
      "missing and junk fields take defaults",
      { dailyLossLimitUsd: "50", tiltLockMin: Number.NaN },
      DEFAULT_PAPER_RISK,
    ],
    [
      "a limit above 0 is kept",
      { dailyLossLimitUsd: 75, tiltLossStreak: 2 },
      { dailyLossLimitUsd: 75, tiltLossStreak: 2 },
    ],
    ["not an object", "junk", DEFAULT_PAPER_RISK],
  ])("%s", (_n, raw, want) => {
    expect(sanitizePaperRisk(raw)).toMatchObject(want);
  });

  it("merges, sanitises, stores and answers for the paper account's closes", async () => {
    setPaperRiskConfig({ dailyLossLimitUsd: 5, tiltWindowMin: -1 });
    expect(getPaperRiskConfig()).toMatchObject({ dailyLossLimitUsd: 5, tiltWindowMin: 10 });
    expect(JSON.parse(localStorage.getItem(PAPER_RISK_KEY) as string)).toMatchObject({
      dailyLossLimitUsd: 5,
    });
    resetVirtual();
    expect(paperRiskState().blocked).toBe(false);
    // The window's account fills only in paper mode.
    localStorage.setItem("ht.tradeMode", "virtual");
    const { setMode } = await import("../../prefs/tradeMode");
    setMode("virtual");
    feedPrice("BTCUSDT", 100);
    await vInvoke("place_order", {
      symbol: "BTCUSDT",
      side: "BUY",
      orderType: "MARKET",
      qty: 1,
      sl: 94,
    });
    feedPrice("BTCUSDT", 93);
    const lock = paperRiskState();
    expect(lock).toMatchObject({ blocked: true, lossTodayUsd: 6, limitUsd: 5 });
    setPaperRiskConfig({ dailyLossLimitUsd: 10 });
    expect(paperRiskState().blocked).toBe(false);
    setMode("real");
  });
});
