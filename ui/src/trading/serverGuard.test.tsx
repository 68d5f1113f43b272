import { act } from "react";
import { cleanup, render } from "@halvern/ui/testing";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { connectServiceRequest } from "../shared/serviceRequest";
import type { GapTrail } from "./autoStop";
import {
  manageSummary,
  terminalStaysOut,
  useServerManage,
  type ManagedState,
  type ServerManageOptions,
} from "./serverManage";
import { LEASE_MS, trailKeyOf, useServerTrail, type ServerTrailOptions } from "./serverTrail";

/** Runs a hook in a real root; `result.current` is its latest value. */
function renderHook<P, R>(hook: (p: P) => R, { initialProps }: { initialProps: P }) {
  const result = { current: undefined as R };
  function Probe({ p }: { p: P }) {
    result.current = hook(p);
    return null;
  }
  const rendered = render(<Probe p={initialProps} />);
  return { result, rerender: (p: P) => rendered.rerender(<Probe p={p} />) };
}

interface Call {
  method: string;
  path: string;
  body: unknown;
}

let calls: Call[] = [];
let answer: (path: string, method: string) => Promise<unknown> = async () => ({});

beforeEach(() => {
  vi.useFakeTimers();
  calls = [];
  answer = async () => ({});
  connectServiceRequest((path, init) => {
    const method = init?.method ?? "GET";
    calls.push({
      method,
      path,
      body: typeof init?.body === "string" ? JSON.parse(init.body) : undefined,
    });
    return answer(path, method);
  });
});

afterEach(() => {
  cleanup();
  connectServiceRequest(null);
  vi.useRealTimers();
});

const long = { size: 1, entry: 100 };
const short = { size: -2, entry: 100.5 };
const trail: GapTrail = { sl: 5, tps: [null, 10], key: "1|100" };

function trailHook(initial: Partial<ServerTrailOptions>) {
  const setTrail = vi.fn();
  const props: ServerTrailOptions = {
    symbol: "BTCUSDT",
    enabled: true,
    trail: null,
    setTrail,
    position: long,
    tick: 0.1,
    step: 0.001,
    ...initial,
  };
  const hook = renderHook((p: ServerTrailOptions) => useServerTrail(p), { initialProps: props });
  return { ...hook, setTrail, props };
}

const puts = () => calls.filter((c) => c.method === "PUT");
const deletes = () => calls.filter((c) => c.method === "DELETE");

describe("useServerTrail", () => {
  it("puts the trail at once and every 5 s, and deletes it once when the trail goes", async () => {
    const { rerender, props } = trailHook({ trail });
    expect(puts()).toHaveLength(1);
    expect(puts()[0]).toEqual({
      method: "PUT",
      path: "/position-guard/trail",
      body: {
        symbol: "BTCUSDT",
        side: "BUY",
        entry: 100,
        slGap: 5,
        tpGaps: [null, 10],
        tick: 0.1,
        step: 0.001,
        leaseMs: LEASE_MS,
      },
    });
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(puts()).toHaveLength(4);
    rerender({ ...props, trail: null });
    rerender({ ...props, trail: null, tick: 0.2 });
    expect(deletes()).toEqual([
      { method: "DELETE", path: "/position-guard/trail/BTCUSDT", body: undefined },
    ]);
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(puts()).toHaveLength(4);
  });

  it("sends nothing without a trail, and deletes nothing it never pushed", async () => {
    answer = async () => ({ trail: null });
    const { rerender, props } = trailHook({});
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    rerender({ ...props, position: null });
    expect(puts()).toHaveLength(0);
    expect(deletes()).toHaveLength(0);
  });

  it.each([
    ["off: paper or another venue or no key", { enabled: false }],
    ["off with a trail", { enabled: false, trail }],
  ])("sends no request when %s", async (_, over) => {
    trailHook(over);
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(calls).toHaveLength(0);
  });

  it.each([
    ["a short's record with the same entry is taken back", "SELL", 100.5, false, false, true],
    ["a record of another entry is ignored", "SELL", 101, false, false, false],
    ["a local trail set meanwhile wins", "SELL", 100.5, true, false, false],
    ["a reply after a symbol change is ignored", "SELL", 100.5, false, true, false],
  ])("%s", async (_, side, entry, localMeanwhile, symbolChange, taken) => {
    const replies: ((v: unknown) => void)[] = [];
    answer = (_, method) =>
      method === "GET" ? new Promise((resolve) => replies.push(resolve)) : Promise.resolve({});
    const { rerender, setTrail, props } = trailHook({ position: short });
    expect(calls).toEqual([
      { method: "GET", path: "/position-guard/trail?symbol=BTCUSDT", body: undefined },
    ]);
    if (localMeanwhile) rerender({ ...props, trail: { sl: 3, tps: [], key: "-1|100.5" } });
    if (symbolChange) rerender({ ...props, symbol: "ETHUSDT" });
    // The first request's reply, whatever was asked after it.
    await act(async () => replies[0]!({ trail: { side, entry, slGap: 4, tpGaps: [null] } }));
    if (taken) {
      expect(setTrail).toHaveBeenCalledWith({ sl: 4, tps: [null], key: "-1|100.5" });
    } else {
      expect(setTrail).not.toHaveBeenCalled();
    }
  });

  it("keys a record by side and entry as the local trail does", () => {
    expect(trailKeyOf({ side: "BUY", entry: 0.1 + 0.2, slGap: null, tpGaps: [] })).toBe(
      "1|0.30000000000000004",
    );
    expect(trailKeyOf({ side: "SELL", entry: 100, slGap: 1, tpGaps: [] })).toBe("-1|100");
  });
});

const state: ManagedState = {
  symbol: "BTCUSDT",
  beAtR: 1,
  trailStepR: 0.5,
  ladder: [
    { r: 1.5, w: 0.4 },
    { r: 3, w: 0.3 },
    { r: 5, w: 0.3 },
  ],
  beDone: true,
  trailedToR: 2,
};

describe("the Position Manager", () => {
  it.each([
    [state, "BE at 1R (done), trail every 0.5R (at 2R), 3 takes"],
    [{ ...state, beDone: false, trailedToR: 0, ladder: null }, "BE at 1R, trail every 0.5R"],
    [{ ...state, beAtR: 0, trailStepR: 0, ladder: [] }, ""],
  ])("summarises %j as %j", (m, want) => {
    expect(manageSummary(m)).toBe(want);
  });

  it.each([
    [{ available: true, known: false, managed: null }, true],
    [{ available: true, known: true, managed: null }, false],
    [{ available: true, known: true, managed: state }, true],
    [{ available: false, known: false, managed: null }, false],
  ])("terminalStaysOut(%j) = %s", (s, want) => {
    expect(terminalStaysOut(s)).toBe(want);
  });

  function manageHook(over: Partial<ServerManageOptions> = {}) {
    const props: ServerManageOptions = {
      symbol: "BTCUSDT",
      enabled: true,
      position: long,
      tick: 0.1,
      step: 0.001,
      ...over,
    };
    return renderHook((p: ServerManageOptions) => useServerManage(p), { initialProps: props });
  }

  it("stays out until the first answer, polls every 10 s, and hands over and releases", async () => {
    let managed: ManagedState[] = [];
    answer = async (_, method) =>
      method === "GET" ? { managed, defaults: { beAtR: 2, trailStepR: 1, ladder: [] } } : {};
    const { result } = manageHook();
    expect(result.current.available).toBe(true);
    expect(result.current.known).toBe(false);
    expect(terminalStaysOut(result.current)).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current.known).toBe(true);
    expect(result.current.defaults).toEqual({ beAtR: 2, trailStepR: 1, ladder: [] });
    expect(terminalStaysOut(result.current)).toBe(false);
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(calls.filter((c) => c.method === "GET")).toHaveLength(3);

    managed = [state];
    await act(() => result.current.manage({ beAtR: 0, trailStepR: 0.5, ladder: null }));
    expect(calls.find((c) => c.method === "PUT")).toEqual({
      method: "PUT",
      path: "/position-guard/manage",
      body: { symbol: "BTCUSDT", beAtR: 0, trailStepR: 0.5, ladder: null, tick: 0.1, step: 0.001 },
    });
    expect(result.current.managed).toEqual(state);
    await act(() => result.current.release());
    expect(calls.at(-1)).toEqual({
      method: "DELETE",
      path: "/position-guard/manage/BTCUSDT",
      body: undefined,
    });
    expect(result.current.managed).toBeNull();
  });

  it("hands a failed hand-over's error to the caller", async () => {
    answer = async (_, method) => {
      if (method === "PUT") throw new Error("no stop rests on BTCUSDT");
      return { managed: [], defaults: null };
    };
    const { result } = manageHook();
    await act(() => vi.advanceTimersByTimeAsync(0));
    await act(async () => {
      await expect(
        result.current.manage({ beAtR: 1, trailStepR: 1, ladder: null }),
      ).rejects.toThrow("no stop rests on BTCUSDT");
    });
  });

  it("does not mark a later position answered by an earlier read", async () => {
    const replies: ((v: unknown) => void)[] = [];
    answer = () => new Promise((resolve) => replies.push(resolve));
    const { result, rerender } = manageHook();
    rerender({ symbol: "BTCUSDT", enabled: true, position: short, tick: 0.1, step: 0.001 });
    expect(replies).toHaveLength(2);
    await act(async () => replies[0]!({ managed: [state], defaults: null }));
    expect(result.current.known).toBe(false);
    expect(result.current.managed).toBeNull();
    await act(async () => replies[1]!({ managed: [], defaults: null }));
    expect(result.current.known).toBe(true);
  });

  it.each([
    ["off", { enabled: false }],
    ["flat", { position: null }],
  ])("sends nothing and is not available when %s", async (_, over) => {
    const { result } = manageHook(over);
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(calls).toHaveLength(0);
    expect(result.current.available).toBe(false);
    expect(terminalStaysOut(result.current)).toBe(false);
  });
});
