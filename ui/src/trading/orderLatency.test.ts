import { describe, expect, it, vi } from "vitest";
import {
  lastOrderBreakdown,
  lastOrderLatencyMs,
  orderLatencySamples,
  recordOrderLatency,
  resetOrderLatency,
  subscribeOrderLatency,
} from "./orderLatency";

describe("order latency", () => {
  it("keeps the last 12 round trips and the last split, and tells its listeners", () => {
    const heard = vi.fn();
    const off = subscribeOrderLatency(heard);
    for (let ms = 1; ms <= 13; ms++) recordOrderLatency(ms, { signMs: 1, restMs: ms - 1 });
    expect(orderLatencySamples()).toEqual([2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13]);
    expect(lastOrderLatencyMs()).toBe(13);
    expect(lastOrderBreakdown()).toEqual({ signMs: 1, restMs: 12 });
    recordOrderLatency(40);
    expect(lastOrderBreakdown()).toBeNull();
    expect(heard).toHaveBeenCalledTimes(14);
    resetOrderLatency();
    expect(lastOrderLatencyMs()).toBeNull();
    expect(heard).toHaveBeenCalledTimes(15);
    off();
  });

  it.each([NaN, Infinity, -1])("ignores a sample of %d", (ms) => {
    resetOrderLatency();
    const heard = vi.fn();
    const off = subscribeOrderLatency(heard);
    recordOrderLatency(ms);
    expect(lastOrderLatencyMs()).toBeNull();
    expect(heard).not.toHaveBeenCalled();
    off();
  });
});
