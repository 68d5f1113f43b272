// Which coins bots may work: a stored setting with a live preview. Nothing in the terminal
// trades by it; the floors and the exclusions only say which tickers match.

import type { Ticker24h } from "../../shared/tickers";

export const UNIVERSE_KEY = "ht.botUniverse";

export interface BotUniverse {
  minQuoteVolumeUsd: number;
  minAbsChangePct: number;
  minBotInterestUsd: number;
  exclude: string[];
}

export interface UniverseMatch {
  symbol: string;
  quoteVolume: number;
  changePct: number;
  botInterest: number;
}

export const DEFAULT_UNIVERSE: Readonly<BotUniverse> = Object.freeze({
  minQuoteVolumeUsd: 25_000_000,
  minAbsChangePct: 0,
  minBotInterestUsd: 0,
  exclude: [],
});

const floorOf = (v: unknown, fallback: number): number =>
  typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : fallback;

/** Field by field: what does not read as a number of at least 0 takes its default. */
export function loadUniverse(): BotUniverse {
  let raw: unknown;
  try {
    raw = JSON.parse(localStorage.getItem(UNIVERSE_KEY) ?? "null");
  } catch {
    raw = null;
  }
  const r = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  return {
    minQuoteVolumeUsd: floorOf(r.minQuoteVolumeUsd, DEFAULT_UNIVERSE.minQuoteVolumeUsd),
    minAbsChangePct: floorOf(r.minAbsChangePct, DEFAULT_UNIVERSE.minAbsChangePct),
    minBotInterestUsd: floorOf(r.minBotInterestUsd, DEFAULT_UNIVERSE.minBotInterestUsd),
    exclude: Array.isArray(r.exclude) ? r.exclude.filter((s) => typeof s === "string") : [],
  };
}

export function saveUniverse(u: BotUniverse): void {
  try {
    localStorage.setItem(UNIVERSE_KEY, JSON.stringify(u));
  } catch {
    // The setting lives on in the panel; storage refusing it changes nothing else.
  }
}

/** The exclude input's Enter: letters and digits only, upper-cased, "USDT" appended unless
 *  already there; null when nothing is left or the symbol is listed already. */
export function excludeEntry(typed: string, listed: readonly string[]): string | null {
  const cleaned = typed.toUpperCase().replace(/[^A-Z0-9]/g, "");
  if (cleaned === "") return null;
  const symbol = cleaned.endsWith("USDT") ? cleaned : `${cleaned}USDT`;
  return listed.includes(symbol) ? null : symbol;
}

/** Matches by quote volume, largest first. `interest` is the notional detected repeating-size
 *  bots have worked through per symbol. */
export function universeMatches(
  u: BotUniverse,
  tickers: ReadonlyMap<string, Ticker24h>,
  interest: ReadonlyMap<string, number> = new Map(),
): UniverseMatch[] {
  const excluded = new Set(u.exclude.map((s) => s.toUpperCase()));
  const out: UniverseMatch[] = [];
  for (const t of tickers.values()) {
    if (excluded.has(t.symbol.toUpperCase())) continue;
    // A ticker whose volume or change does not read as a number passes no floor.
    if (!Number.isFinite(t.quoteVolume) || !Number.isFinite(t.changePct)) continue;
    if (t.quoteVolume < u.minQuoteVolumeUsd) continue;
    if (u.minAbsChangePct > 0 && Math.abs(t.changePct) < u.minAbsChangePct) continue;
    const botInterest = interest.get(t.symbol) ?? 0;
    if (u.minBotInterestUsd > 0 && botInterest < u.minBotInterestUsd) continue;
    out.push({ symbol: t.symbol, quoteVolume: t.quoteVolume, changePct: t.changePct, botInterest });
  }
  return out.sort((a, b) => b.quoteVolume - a.quoteVolume);
}
