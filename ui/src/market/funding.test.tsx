import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, render } from "@halvern/ui/testing";
import { act } from "react";
import { fundingCountdown } from "./funding";

interface Script {
  service: () => Promise<unknown>;
  binance: () => Promise<{ ok: boolean; body?: unknown }>;
}

/** Fresh modules with a scripted service and a scripted Binance premium index. */
async function load(script: Script) {
  vi.resetModules();
  const paths: string[] = [];
  const urls: string[] = [];
  const { connectServiceRequest } = await import("../shared/serviceRequest");
  connectServiceRequest((path) => {
    paths.push(path);
    return script.service();
  });
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => {
      urls.push(url);
      const r = await script.binance();
      return { ok: r.ok, status: r.ok ? 200 : 500, json: async () => r.body };
    }),
  );
  return { ...(await import("./funding")), paths, urls };
}

const serviceFunding = (funding: unknown) => () => Promise.resolve({ symbol: "BTCUSDT", funding });
const offline = () => Promise.reject(new Error("offline"));

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("fetchFundingOnce", () => {
  it("takes the service's answer and asks the symbol encoded", async () => {
    const m = await load({
      service: serviceFunding({
        rate: 0.0001,
        markPrice: 100,
        indexPrice: 99.5,
        nextFundingTime: 5,
      }),
      binance: offline,
    });
    expect(await m.fetchFundingOnce("A/B")).toEqual({
      rate: 0.0001,
      markPrice: 100,
      lastPrice: 99.5,
      nextFundingTime: 5,
    });
    expect(m.paths).toEqual(["/market/funding/A%2FB"]);
    expect(m.urls).toEqual([]);
  });

  it.each([
    ["the service fails", offline],
    ["the service has no funding", serviceFunding(null)],
    ["the service's mark price is 0", serviceFunding({ rate: 0.1, markPrice: 0 })],
  ])("falls back to the premium index when %s", async (_name, service) => {
    const m = await load({
      service,
      binance: async () => ({
        ok: true,
        body: {
          markPrice: "101.5",
          lastFundingRate: "-0.0002",
          indexPrice: "",
          nextFundingTime: 1234,
        },
      }),
    });
    expect(await m.fetchFundingOnce("BTCUSDT")).toEqual({
      rate: -0.0002,
      markPrice: 101.5,
      lastPrice: 101.5,
      nextFundingTime: 1234,
    });
    expect(m.urls).toEqual(["https://fapi.binance.com/fapi/v1/premiumIndex?symbol=BTCUSDT"]);
  });

  it("serves the cache for 19 s, unless forced, and keeps it when both sources fail", async () => {
    let up = true;
    const m = await load({
      service: () => (up ? serviceFunding({ markPrice: 100 })() : offline()),
      binance: async () => ({ ok: false }),
    });
    const first = await m.fetchFundingOnce("BTCUSDT");
    expect(first).toEqual({ rate: 0, markPrice: 100, lastPrice: 100, nextFundingTime: 0 });
    up = false;
    await vi.advanceTimersByTimeAsync(18_999);
    expect(await m.fetchFundingOnce("BTCUSDT")).toBe(first);
    expect(m.paths).toHaveLength(1);
    expect(await m.fetchFundingOnce("BTCUSDT", true)).toBe(first);
    expect(m.paths).toHaveLength(2);
    expect(await m.fetchFundingOnce("ETHUSDT")).toBeNull();
  });
});

describe("useFunding", () => {
  it("polls every 20 s and keeps the last value until the new symbol answers", async () => {
    const answers: Record<string, unknown> = { BTCUSDT: { markPrice: 100, rate: 0.0001 } };
    const m = await load({
      service: () => Promise.resolve({ funding: answers.current ?? null }),
      binance: async () => ({ ok: false }),
    });
    let seen: unknown = "unset";
    function Probe({ symbol }: { symbol: string }) {
      seen = m.useFunding(symbol);
      return null;
    }
    answers.current = answers.BTCUSDT;
    const view = render(<Probe symbol="BTCUSDT" />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(seen).toMatchObject({ markPrice: 100 });
    answers.current = null;
    view.rerender(<Probe symbol="ETHUSDT" />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(seen).toMatchObject({ markPrice: 100 });
    answers.current = { markPrice: 7 };
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(seen).toMatchObject({ markPrice: 7 });
  });
});

describe("fundingCountdown", () => {
  it.each([
    [9_900_000, "2h 45m"],
    [90_000, "1m"],
    [30_000, "0m"],
    [-5000, "0m"],
    [3_600_000, "1h 0m"],
  ])("%d ms ahead reads %s", (ahead, text) => {
    expect(fundingCountdown(1_000_000 + ahead, 1_000_000)).toBe(text);
  });
});
