// A clock that moves only when told to, for tests: `advance` runs every timer that falls due on
// the way, in due order, with `now()` reading each timer's own due time while it runs.

import type { Clock, TimerId } from "./clock";

interface Pending {
  id: number;
  due: number;
  fn: () => void;
  every: number | null;
}

export class ManualClock implements Clock {
  private time: number;
  private nextId = 1;
  private timers = new Map<number, Pending>();

  constructor(start = 1_700_000_000_000) {
    this.time = start;
  }

  now(): number {
    return this.time;
  }

  setTimeout(fn: () => void, ms: number): TimerId {
    return this.add(fn, ms, null);
  }

  setInterval(fn: () => void, ms: number): TimerId {
    return this.add(fn, ms, Math.max(1, ms));
  }

  clearTimeout(id: TimerId): void {
    this.timers.delete(id as unknown as number);
  }

  clearInterval(id: TimerId): void {
    this.timers.delete(id as unknown as number);
  }

  /** Timers still waiting to run. */
  get pending(): number {
    return this.timers.size;
  }

  advance(ms: number): void {
    const end = this.time + ms;
    for (;;) {
      let next: Pending | undefined;
      for (const t of this.timers.values()) {
        if (t.due <= end && (next === undefined || t.due < next.due)) next = t;
      }
      if (next === undefined) break;
      this.time = next.due;
      if (next.every === null) this.timers.delete(next.id);
      else next.due += next.every;
      next.fn();
    }
    this.time = end;
  }

  private add(fn: () => void, ms: number, every: number | null): TimerId {
    const id = this.nextId++;
    this.timers.set(id, { id, due: this.time + Math.max(0, ms), fn, every });
    return id as unknown as TimerId;
  }
}
