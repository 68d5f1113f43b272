import { describe, expect, it } from "vitest";
import { panelDefaults } from "../../prefs/panelSettings";
import {
  passesScreener,
  screenerFilterActive,
  type ScreenerFilter,
  type ScreenerRowFacts,
} from "./screenerFilter";

const NOW = 1_700_000_000_000;
const MIN = 60_000;
const BASE: ScreenerFilter = panelDefaults().screener;

const facts = (over: Partial<ScreenerRowFacts> = {}): ScreenerRowFacts => ({
  symbol: "SOLUSDT",
  price: 150,
  changePct: 0,
  quoteVolume: 0,
  walls: 0,
  alert: null,
  impulse: null,
  bot: null,
  ...over,
});

const alertAt = (distPct: number) => ({ price: 150 * (1 + distPct / 100), distPct, id: "a" });
const impulse = (changePct: number, ageMin: number) => ({ changePct, ts: NOW - ageMin * MIN });

describe("the screener filter", () => {
  it.each<[string, Partial<ScreenerFilter>, Partial<ScreenerRowFacts>, boolean]>([
    [
      "the defaults keep a coin nothing is known of",
      {},
      { price: null, changePct: null, quoteVolume: null },
      true,
    ],
    ["volume below the minimum", { minQuoteVolume: 1e6 }, { quoteVolume: 999_999 }, false],
    ["unknown volume under a minimum", { minQuoteVolume: 1e6 }, { quoteVolume: null }, false],
    ["volume at the minimum", { minQuoteVolume: 1e6 }, { quoteVolume: 1e6 }, true],
    ["a fall larger than the minimum change", { minChangePct: 5 }, { changePct: -6 }, true],
    ["unknown change under a minimum", { minChangePct: 5 }, { changePct: null }, false],
    ["too few walls", { minWalls: 2 }, { walls: 1 }, false],
    ["enough walls", { minWalls: 2 }, { walls: 2 }, true],
    ["alert window alone, no alert", { alertWithinPct: 2 }, {}, false],
    [
      "alert window alone, alert 1.5 % below",
      { alertWithinPct: 2 },
      { alert: alertAt(-1.5) },
      true,
    ],
    [
      "alert window alone, alert 2.5 % above",
      { alertWithinPct: 2 },
      { alert: alertAt(2.5) },
      false,
    ],
    ["only alerts, a far alert", { onlyAlerts: true }, { alert: alertAt(40) }, true],
    ["only alerts, none", { onlyAlerts: true }, {}, false],
    ["impulse window alone, no impulse", { impulseWithinMin: 30 }, {}, true],
    [
      "impulse window alone, an old impulse",
      { impulseWithinMin: 30 },
      { impulse: impulse(9, 600) },
      true,
    ],
    ["min impulse, none", { minImpulsePct: 2 }, {}, false],
    ["min impulse, a smaller fall", { minImpulsePct: 2 }, { impulse: impulse(-1.5, 1) }, false],
    ["min impulse, a larger fall", { minImpulsePct: 2 }, { impulse: impulse(-2.5, 1) }, true],
    [
      "min impulse in 30 min, 10 min old",
      { minImpulsePct: 2, impulseWithinMin: 30 },
      { impulse: impulse(3, 10) },
      true,
    ],
    [
      "min impulse in 30 min, 31 min old",
      { minImpulsePct: 2, impulseWithinMin: 30 },
      { impulse: impulse(3, 31) },
      false,
    ],
    [
      "min impulse without a window, hours old",
      { minImpulsePct: 2, impulseWithinMin: 0 },
      { impulse: impulse(3, 600) },
      true,
    ],
    ["only bots, none", { onlyBots: true }, {}, false],
    ["only bots, one", { onlyBots: true }, { bot: { totalUsd: 1 } }, true],
    [
      "bot total below the minimum",
      { minBotTotalUsd: 100_000 },
      { bot: { totalUsd: 50_000 } },
      false,
    ],
    [
      "bot total above the minimum",
      { minBotTotalUsd: 100_000 },
      { bot: { totalUsd: 150_000 } },
      true,
    ],
    ["a bot minimum without a bot", { minBotTotalUsd: 100_000 }, {}, false],
  ])("%s: kept %s", (_name, settings, row, kept) => {
    expect(passesScreener(facts(row), { ...BASE, ...settings }, NOW)).toBe(kept);
  });

  it.each<[Partial<ScreenerFilter>, boolean]>([
    [{}, false],
    [{ impulseWithinMin: 5 }, false],
    [{ onlyAlerts: true }, true],
    [{ alertWithinPct: 0.5 }, true],
    [{ minImpulsePct: 1 }, true],
    [{ onlyBots: true }, true],
    [{ minBotTotalUsd: 1 }, true],
    [{ minQuoteVolume: 1 }, true],
    [{ minChangePct: 1 }, true],
    [{ minWalls: 1 }, true],
  ])("with %j a filter is active: %s", (settings, active) => {
    expect(screenerFilterActive({ ...BASE, ...settings })).toBe(active);
  });
});
