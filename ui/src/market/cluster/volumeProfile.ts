// A rolling 7-day volume profile of one coin, folded from the closed footprint buckets and kept
// in local storage between runs. The service may seed it with a profile of its own; then the
// seed stands for the time it covers and only the newer local buckets (the 2-hour tail) and the
// forming one are added on top, projected onto the seed's grid.

import { volumeNodes, type ProfileRow, type VolumeNode, type VolumeNodeOpts } from "@halvern/chart";
import type { CandleClusters } from "./clusterModel";

const WINDOW_DAYS = 7;
const DAY_SEC = 86_400;
const SIGNIFICANT = 0.04;
const SAVE_DELAY_MS = 4000;
const TAIL_SEC = 7200;
const BUCKET_SEC = 60;
export const VPROFILE_PREFIX = "ht.vprofile.";
const VERSION = 1;

interface Cell {
  b: number;
  s: number;
}

type BinMap = Map<number, Cell>;

interface TailEntry {
  ts: number;
  bins: [number, number, number][];
}

function add(into: BinMap, bin: number, b: number, s: number): void {
  const cell = into.get(bin);
  if (cell) {
    cell.b += b;
    cell.s += s;
  } else {
    into.set(bin, { b, s });
  }
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const sig4 = (v: number): number => Number(v.toPrecision(4));

function storage(): Storage | null {
  try {
    return localStorage;
  } catch {
    return null;
  }
}

export class VolumeProfileStore {
  private symbol: string;
  private binSize = 0;
  private days = new Map<number, BinMap>();
  private foldedThrough = -1;
  private live: CandleClusters | null = null;
  private tail: TailEntry[] = [];
  private seed: BinMap | null = null;
  private seedBinSize = 0;
  private seedCoversUntilMs = 0;
  private version = 0;
  private cached: ProfileRow[] | null = null;
  private cachedRev = -1;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly onHide = () => this.flush();
  private readonly onVisibility = () => {
    if (document.visibilityState === "hidden") this.flush();
  };

  constructor(symbol: string) {
    this.symbol = symbol;
    this.restore();
    if (typeof window !== "undefined") {
      window.addEventListener("pagehide", this.onHide);
      document.addEventListener("visibilitychange", this.onVisibility);
    }
  }

  get rev(): number {
    return this.version;
  }

  get seeded(): boolean {
    return this.seed !== null;
  }

  /** Days held. */
  get daySpan(): number {
    return this.days.size;
  }

  private changed(): void {
    this.version++;
    this.cached = null;
  }

  /** The model's candles after each applied batch: every closed bucket not yet folded is added
   *  to its UTC day; the newest is the forming one. */
  sync(candles: readonly CandleClusters[]): void {
    const newest = candles[candles.length - 1];
    if (!newest) return;
    if (newest.bin_size > 0) this.binSize = newest.bin_size;
    let changed = this.live?.bucket_start !== newest.bucket_start;
    for (const c of candles) {
      if (c.bucket_start <= this.foldedThrough || c.bucket_start >= newest.bucket_start) continue;
      const day = Math.floor(c.bucket_start / DAY_SEC);
      let bins = this.days.get(day);
      if (!bins) {
        bins = new Map();
        this.days.set(day, bins);
      }
      const entry: TailEntry = { ts: c.bucket_start, bins: [] };
      for (const [k, v] of Object.entries(c.clusters)) {
        const bin = Number(k);
        add(bins, bin, v.buy_vol, v.sell_vol);
        entry.bins.push([bin, v.buy_vol, v.sell_vol]);
      }
      this.tail.push(entry);
      this.tail = this.tail.filter((t) => t.ts >= c.bucket_start - TAIL_SEC);
      this.foldedThrough = c.bucket_start;
      changed = true;
    }
    this.live = newest;
    if (this.dropOldDays()) changed = true;
    if (changed) {
      this.changed();
      this.scheduleSave();
    }
  }

  private dropOldDays(): boolean {
    if (this.days.size === 0) return false;
    const newestDay = Math.max(...this.days.keys());
    let dropped = false;
    for (const day of [...this.days.keys()]) {
      if (day < newestDay - (WINDOW_DAYS - 1)) {
        this.days.delete(day);
        dropped = true;
      }
    }
    return dropped;
  }

  /** The service's profile: rows [price, buy, sell] on its own grid, covering up to a time. */
  applySeed(rows: readonly (readonly number[])[], binSize: number, coversUntilMs: number): void {
    if (!(binSize > 0) || rows.length === 0) return;
    const seed: BinMap = new Map();
    for (const [price, buy, sell] of rows) {
      if (!finite(price) || !finite(buy) || !finite(sell)) continue;
      add(seed, Math.round(price / binSize), buy, sell);
    }
    this.seed = seed;
    this.seedBinSize = binSize;
    this.seedCoversUntilMs = finite(coversUntilMs) ? coversUntilMs : 0;
    this.changed();
  }

  private localWidth(): number {
    return this.binSize > 0 ? this.binSize : (this.live?.bin_size ?? 0);
  }

  binWidth(): number {
    return this.seed ? this.seedBinSize : this.localWidth();
  }

  /** Price-sorted rows of the whole profile. */
  profile(): ProfileRow[] {
    if (this.cached && this.cachedRev === this.version) return this.cached;
    const width = this.binWidth();
    const local = this.localWidth();
    const project =
      this.seed && local > 0 && this.seedBinSize > 0 && local !== this.seedBinSize
        ? (bin: number) => Math.round((bin * local) / this.seedBinSize)
        : (bin: number) => bin;
    const acc: BinMap = new Map();
    if (this.seed) {
      for (const [bin, c] of this.seed) add(acc, bin, c.b, c.s);
      for (const t of this.tail) {
        if ((t.ts + BUCKET_SEC) * 1000 <= this.seedCoversUntilMs) continue;
        for (const [bin, b, s] of t.bins) add(acc, project(bin), b, s);
      }
    } else {
      for (const bins of this.days.values()) for (const [bin, c] of bins) add(acc, bin, c.b, c.s);
    }
    const live = this.live;
    const liveCovered =
      this.seed !== null &&
      live !== null &&
      (live.bucket_start + BUCKET_SEC) * 1000 <= this.seedCoversUntilMs;
    if (live && !liveCovered) {
      for (const [k, v] of Object.entries(live.clusters)) {
        add(acc, project(Number(k)), v.buy_vol, v.sell_vol);
      }
    }
    const rows: ProfileRow[] = [...acc].map(([bin, c]) => ({
      price: width > 0 ? bin * width : bin,
      buy: c.b,
      sell: c.s,
      total: c.b + c.s,
      delta: c.b - c.s,
    }));
    rows.sort((a, b) => a.price - b.price);
    this.cached = rows;
    this.cachedRev = this.version;
    return rows;
  }

  nodes(opts?: Partial<VolumeNodeOpts>): VolumeNode[] {
    return volumeNodes(this.profile(), this.binWidth(), opts);
  }

  clearSymbol(next: string): void {
    this.cancelSave();
    this.flush();
    this.binSize = 0;
    this.days = new Map();
    this.foldedThrough = -1;
    this.live = null;
    this.tail = [];
    this.seed = null;
    this.seedBinSize = 0;
    this.seedCoversUntilMs = 0;
    this.symbol = next;
    this.changed();
    this.restore();
  }

  /** Saves at once and stops following the page's hide events. */
  dispose(): void {
    this.cancelSave();
    this.flush();
    if (typeof window !== "undefined") {
      window.removeEventListener("pagehide", this.onHide);
      document.removeEventListener("visibilitychange", this.onVisibility);
    }
  }

  private scheduleSave(): void {
    if (this.saveTimer !== null) return;
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      this.flush();
    }, SAVE_DELAY_MS);
  }

  private cancelSave(): void {
    if (this.saveTimer !== null) clearTimeout(this.saveTimer);
    this.saveTimer = null;
  }

  /** Today in full, earlier days only their bins of at least 4 % of the day's peak. */
  flush(): void {
    if (this.symbol === "") return;
    const newestDay = this.days.size > 0 ? Math.max(...this.days.keys()) : null;
    const days: Record<string, [number, number, number][]> = {};
    for (const [day, bins] of this.days) {
      let peak = 0;
      for (const c of bins.values()) peak = Math.max(peak, c.b + c.s);
      const keep: [number, number, number][] = [];
      for (const [bin, c] of bins) {
        if (day !== newestDay && c.b + c.s < peak * SIGNIFICANT) continue;
        keep.push([bin, sig4(c.b), sig4(c.s)]);
      }
      if (keep.length > 0) days[String(day)] = keep;
    }
    const text = JSON.stringify({
      v: VERSION,
      binSize: this.binSize,
      foldedThrough: this.foldedThrough,
      days,
    });
    try {
      storage()?.setItem(VPROFILE_PREFIX + this.symbol, text);
    } catch {
      // The profile lives on in memory.
    }
  }

  private restore(): void {
    if (this.symbol === "") return;
    let raw: unknown;
    try {
      raw = JSON.parse(storage()?.getItem(VPROFILE_PREFIX + this.symbol) ?? "null");
    } catch {
      return;
    }
    if (typeof raw !== "object" || raw === null) return;
    const saved = raw as Record<string, unknown>;
    if (saved.v !== VERSION || typeof saved.days !== "object" || saved.days === null) return;
    const days = new Map<number, BinMap>();
    for (const [key, list] of Object.entries(saved.days as Record<string, unknown>)) {
      const day = Number(key);
      if (!Number.isInteger(day) || !Array.isArray(list)) continue;
      const bins: BinMap = new Map();
      for (const row of list as unknown[]) {
        if (!Array.isArray(row)) continue;
        const [bin, b, s] = row as unknown[];
        if (Number.isInteger(bin) && finite(b) && finite(s)) add(bins, bin as number, b, s);
      }
      if (bins.size > 0) days.set(day, bins);
    }
    this.days = days;
    this.binSize = finite(saved.binSize) && saved.binSize > 0 ? saved.binSize : 0;
    this.foldedThrough = finite(saved.foldedThrough) ? saved.foldedThrough : -1;
    this.dropOldDays();
    this.changed();
  }
}
