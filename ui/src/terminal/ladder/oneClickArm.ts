// One-click arming: with the requirement on, a ladder order click fires only while ARM is
// pressed, and firing disarms; an unused arm lapses after the time-out. The gate is plain
// TypeScript with an injected timer so its rules can be tested; the hook wraps it for a panel.

import { useEffect, useLayoutEffect, useState, useSyncExternalStore } from "react";

export function resolveArmedClick(
  required: boolean,
  armed: boolean,
): { fire: boolean; nextArmed: boolean } {
  if (!required) return { fire: true, nextArmed: armed };
  if (!armed) return { fire: false, nextArmed: false };
  return { fire: true, nextArmed: false };
}

export interface ArmTimers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: ArmTimers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class ArmGate {
  private armed = false;
  private timer: unknown = null;
  private required = false;
  private timeoutSec = 8;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly timers: ArmTimers = realTimers) {}

  isArmed = (): boolean => this.armed;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  configure(required: boolean, timeoutSec: number): void {
    this.timeoutSec = timeoutSec;
    if (this.required && !required) this.set(false);
    this.required = required;
  }

  toggle = (): void => {
    if (this.armed) {
      this.set(false);
      return;
    }
    this.set(true);
    const ms = Math.max(1, Number.isFinite(this.timeoutSec) ? this.timeoutSec : 0) * 1000;
    this.timer = this.timers.set(() => {
      this.timer = null;
      this.set(false);
    }, ms);
  };

  /** Decides one order click: runs `onFire` or `onBlocked`. */
  guard = (onFire: () => void, onBlocked: () => void): void => {
    const { fire, nextArmed } = resolveArmedClick(this.required, this.armed);
    if (nextArmed !== this.armed) this.set(false);
    if (fire) onFire();
    else onBlocked();
  };

  dispose(): void {
    this.clearTimer();
  }

  private clearTimer(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }

  private set(armed: boolean): void {
    if (!armed) this.clearTimer();
    if (armed === this.armed) return;
    this.armed = armed;
    for (const l of [...this.listeners]) l();
  }
}

export function useOneClickArm(
  required: boolean,
  timeoutSec: number,
): { armed: boolean; toggleArm: () => void; guard: ArmGate["guard"] } {
  const [gate] = useState(() => new ArmGate());
  useLayoutEffect(() => gate.configure(required, timeoutSec), [gate, required, timeoutSec]);
  useEffect(() => () => gate.dispose(), [gate]);
  const armed = useSyncExternalStore(gate.subscribe, gate.isArmed);
  return { armed, toggleArm: gate.toggle, guard: gate.guard };
}
