// The ladder's word to the screener about a bot working its coin's tape: the hit model's verdict
// is read on every painted frame, but the screener hears it only when it changed in what a trader
// would see (side, whole dollars per print, print count), at most once every 2 s, and hears "no
// bot" when the run ends, the ladder turns to another coin or closes.

import type { BotSummary } from "./hits";

export const BOT_REPORT_MS = 2000;

export type BotReport = (symbol: string, summary: BotSummary | null) => void;

const verdictKey = (s: BotSummary | null) =>
  s === null ? null : `${s.side}|${Math.round(s.usd)}|${s.count}`;

export class BotVerdictReporter {
  private symbol: string | null = null;
  /** What the screener holds from this ladder; null when nothing (or "no bot"). */
  private told: string | null = null;
  private toldAt = -Infinity;

  constructor(private readonly report: BotReport) {}

  observe(symbol: string, summary: BotSummary | null, now: number): void {
    if (symbol !== this.symbol) {
      this.end();
      this.symbol = symbol;
    }
    const key = verdictKey(summary);
    if (key === this.told || now - this.toldAt < BOT_REPORT_MS) return;
    this.told = key;
    this.toldAt = now;
    this.report(symbol, summary);
  }

  /** Takes back a standing sighting: the ladder stops watching this coin. */
  end(): void {
    if (this.symbol !== null && this.told !== null) this.report(this.symbol, null);
    this.told = null;
    this.toldAt = -Infinity;
  }
}
