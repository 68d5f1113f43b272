// The chart's global-levels study: the levels are fetched once per symbol and interval, the
// nearest ones are selected again every second from the last close and shared with the symbol's
// ladders; switching the study off, switching symbol or interval, and closing the chart share an
// empty list, so no ladder keeps levels that no chart shows.

import {
  annotateGerchikLevels,
  selectNearestLevels,
  type GerchikLevel,
  type GlobalLevelsDataHolder,
  type LevelsByTf,
  type Tf,
} from "@halvern/chart";

export const LEVEL_SELECT_MS = 1000;

export interface GlobalLevelsTarget {
  on: boolean;
  symbol: string;
  interval: string;
}

export interface GlobalLevelsDeps {
  fetchLevels: (symbol: string, force: boolean) => Promise<LevelsByTf>;
  publish: (symbol: string, levels: readonly GerchikLevel[]) => void;
  lastClose: () => number | null;
  enabledTfs: () => Partial<Record<Tf, boolean>> | null;
  holder: GlobalLevelsDataHolder;
  repaint: () => void;
  setInterval?: (fn: () => void, ms: number) => unknown;
  clearInterval?: (h: unknown) => void;
}

export class GlobalLevelsFeed {
  private target: GlobalLevelsTarget = { on: false, symbol: "", interval: "" };
  private levels: LevelsByTf | null = null;
  private timer: unknown = null;
  private run = 0;

  constructor(private readonly deps: GlobalLevelsDeps) {}

  /** Call with the switch, symbol and interval whenever any of them may have changed. */
  set(next: GlobalLevelsTarget): void {
    const t = this.target;
    if (t.on === next.on && t.symbol === next.symbol && t.interval === next.interval) return;
    this.leave();
    this.target = { ...next };
    if (!next.on) return;
    const run = ++this.run;
    void this.deps.fetchLevels(next.symbol, true).then(
      (levels) => {
        if (run === this.run) this.levels = levels;
      },
      () => {},
    );
    const every = this.deps.setInterval ?? ((fn, ms) => setInterval(fn, ms));
    this.timer = every(() => this.select(), LEVEL_SELECT_MS);
  }

  /** The chart closes. */
  close(): void {
    this.leave();
    this.target = { on: false, symbol: "", interval: "" };
  }

  private select(): void {
    const close = this.deps.lastClose();
    if (this.levels === null || close === null) return;
    const { symbol, interval } = this.target;
    const picked = annotateGerchikLevels(
      selectNearestLevels(this.levels, close, interval, this.deps.enabledTfs()),
    );
    this.deps.holder.current = picked;
    this.deps.publish(symbol, picked);
    this.deps.repaint();
  }

  private leave(): void {
    this.run++;
    if (this.timer !== null) {
      (this.deps.clearInterval ?? ((h) => clearInterval(h as ReturnType<typeof setInterval>)))(
        this.timer,
      );
    }
    this.timer = null;
    this.levels = null;
    if (this.target.on) {
      this.deps.publish(this.target.symbol, []);
      if (this.deps.holder.current.length > 0) {
        this.deps.holder.current = [];
        this.deps.repaint();
      }
    }
  }
}
