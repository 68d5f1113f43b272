// The screener's filter: what one row must show to stay in the table. Every knob is independent
// and off at its permissive value (0 or unticked).

import type { ScreenerSettings } from "../../prefs/panelSettings";
import type { NearestAlert } from "./alerts";
import type { BotSighting } from "./bots";
import type { Impulse } from "./impulses";

/** What the table knows of one coin beyond its name. */
export interface ScreenerRowFacts {
  symbol: string;
  price: number | null;
  /** 24-hour change, percent. */
  changePct: number | null;
  /** 24-hour quote volume. */
  quoteVolume: number | null;
  walls: number;
  alert: NearestAlert | null;
  impulse: Pick<Impulse, "changePct" | "ts"> | null;
  bot: Pick<BotSighting, "totalUsd"> | null;
}

export type ScreenerFilter = Omit<ScreenerSettings, "columns" | "onlyGroups">;

export function passesScreener(f: ScreenerRowFacts, s: ScreenerFilter, now: number): boolean {
  if (s.minQuoteVolume > 0 && (f.quoteVolume ?? 0) < s.minQuoteVolume) return false;
  if (s.minChangePct > 0 && Math.abs(f.changePct ?? 0) < s.minChangePct) return false;
  if (s.minWalls > 0 && f.walls < s.minWalls) return false;
  if (s.onlyAlerts || s.alertWithinPct > 0) {
    if (!f.alert) return false;
    if (s.alertWithinPct > 0 && Math.abs(f.alert.distPct) > s.alertWithinPct) return false;
  }
  // The time window narrows the impulse cut; alone it filters nothing.
  if (s.minImpulsePct > 0) {
    if (!f.impulse || Math.abs(f.impulse.changePct) < s.minImpulsePct) return false;
    if (s.impulseWithinMin > 0 && now - f.impulse.ts > s.impulseWithinMin * 60_000) return false;
  }
  if (s.onlyBots || s.minBotTotalUsd > 0) {
    if (!f.bot) return false;
    if (s.minBotTotalUsd > 0 && f.bot.totalUsd < s.minBotTotalUsd) return false;
  }
  return true;
}

export function screenerFilterActive(s: ScreenerFilter): boolean {
  return (
    s.onlyAlerts ||
    s.alertWithinPct > 0 ||
    s.minImpulsePct > 0 ||
    s.onlyBots ||
    s.minBotTotalUsd > 0 ||
    s.minQuoteVolume > 0 ||
    s.minChangePct > 0 ||
    s.minWalls > 0
  );
}
