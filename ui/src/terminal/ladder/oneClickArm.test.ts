import { describe, expect, it, vi } from "vitest";
import { ArmGate, resolveArmedClick } from "./oneClickArm";

describe("one-click arm", () => {
  it.each([
    [false, false, { fire: true, nextArmed: false }],
    [false, true, { fire: true, nextArmed: true }],
    [true, false, { fire: false, nextArmed: false }],
    [true, true, { fire: true, nextArmed: false }],
  ])("required %s, armed %s", (required, armed, want) => {
    expect(resolveArmedClick(required, armed)).toEqual(want);
  });

  function gate(required: boolean, timeoutSec: number) {
    vi.useFakeTimers();
    const g = new ArmGate();
    g.configure(required, timeoutSec);
    const fired: string[] = [];
    const click = () =>
      g.guard(
        () => fired.push("fire"),
        () => fired.push("blocked"),
      );
    return { g, fired, click };
  }

  it("fires once per arm, then blocks; an unused arm lapses after the time-out", () => {
    const { g, fired, click } = gate(true, 8);
    click();
    g.toggle();
    click();
    click();
    expect(fired).toEqual(["blocked", "fire", "blocked"]);
    g.toggle();
    vi.advanceTimersByTime(7999);
    expect(g.isArmed()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(g.isArmed()).toBe(false);
    vi.useRealTimers();
  });

  it("arms for 1 s with a time-out of 0", () => {
    const { g } = gate(true, 0);
    g.toggle();
    vi.advanceTimersByTime(999);
    expect(g.isArmed()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(g.isArmed()).toBe(false);
    vi.useRealTimers();
  });

  it("disarms at once when the requirement goes off, and every click then fires", () => {
    const { g, fired, click } = gate(true, 8);
    g.toggle();
    g.configure(false, 8);
    expect(g.isArmed()).toBe(false);
    click();
    click();
    expect(fired).toEqual(["fire", "fire"]);
    expect(vi.getTimerCount()).toBe(0);
    vi.useRealTimers();
  });
});
