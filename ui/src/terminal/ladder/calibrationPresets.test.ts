import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { connectServiceRequest } from "../../shared/serviceRequest";
import type { LadderCalibration } from "./calibration";
import { CalibrationExchange, presetFromReply } from "./calibrationPresets";

const calib = (confidence: number, wallUsd = 80_000): LadderCalibration => ({
  multiplier: 10,
  wallUsd,
  elevatedUsd: 20_000,
  qtyScaleUsd: 40_000,
  flyThresholdUsd: 1500,
  whaleUsd: 9000,
  confidence,
});

const stored = (priceAtWarm: number) => ({
  calibration: {
    symbol: "BTCUSDT",
    params: calib(0.9, 120_000),
    confidence: 0.8,
    source: "auto",
    priceAtWarm,
    tickAtWarm: 0.1,
    warmedAt: "2026-01-01T00:00:00Z",
  },
});

interface Call {
  path: string;
  method: string;
  body: unknown;
}

/** A scripted service: GET answers come from `reads`, every request is recorded. */
function fakeService(read: () => Promise<unknown>) {
  const calls: Call[] = [];
  connectServiceRequest((path, init) => {
    calls.push({
      path,
      method: init?.method ?? "GET",
      body: typeof init?.body === "string" ? JSON.parse(init.body) : undefined,
    });
    return init?.method === "POST" ? Promise.resolve(null) : read();
  });
  return calls;
}

async function settle() {
  await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  connectServiceRequest(null);
});

describe("presetFromReply", () => {
  it.each([
    [150, true],
    [151, false],
    [50, true],
    [null, true],
    [0, true],
  ])("uses a preset warmed at 100 at a price of %s: %s", (price, used) => {
    expect(presetFromReply(stored(100), price) !== null).toBe(used);
  });

  it("takes the preset's own confidence and ignores an answer without params", () => {
    expect(presetFromReply(stored(100), 100)).toEqual({ ...calib(0.8, 120_000) });
    expect(presetFromReply({ calibration: null }, 100)).toBeNull();
    expect(presetFromReply({ calibration: { confidence: 1 } }, 100)).toBeNull();
    expect(presetFromReply("nope", 100)).toBeNull();
  });
});

describe("CalibrationExchange", () => {
  it("uses the service's preset for the symbol, asked with the symbol encoded", async () => {
    const calls = fakeService(() => Promise.resolve(stored(100)));
    const ex = new CalibrationExchange();
    ex.setInputs(120, 0.1);
    ex.setSymbol("1000PEPE/USDT");
    await settle();
    expect(calls).toEqual([
      { path: "/ladder-calibration/1000PEPE%2FUSDT", method: "GET", body: undefined },
    ]);
    expect(ex.getState()).toEqual({ calib: calib(0.8, 120_000), source: "db" });
  });

  it("calibrates itself when the preset drifted, and stores the first confident result", async () => {
    const calls = fakeService(() => Promise.resolve(stored(100)));
    const ex = new CalibrationExchange();
    const results = [null, calib(0.1), calib(0.5)];
    ex.registerCalibrator(() => results.shift() ?? null);
    ex.setInputs(151, 0.1);
    ex.setSymbol("BTCUSDT");
    await settle();
    await vi.advanceTimersByTimeAsync(1499);
    expect(ex.getState().source).toBeNull();
    await vi.advanceTimersByTimeAsync(1 + 1500 * 2);
    expect(ex.getState()).toEqual({ calib: calib(0.5), source: "auto" });
    expect(calls.slice(1)).toEqual([
      {
        path: "/ladder-calibration/BTCUSDT",
        method: "POST",
        body: {
          params: {
            multiplier: 10,
            wallUsd: 80_000,
            elevatedUsd: 20_000,
            qtyScaleUsd: 40_000,
            flyThresholdUsd: 1500,
            whaleUsd: 9000,
          },
          confidence: 0.5,
          priceAtWarm: 151,
          tickAtWarm: 0.1,
        },
      },
    ]);
  });

  it("gives up after six weak attempts without posting anything", async () => {
    const calls = fakeService(() => Promise.reject(new Error("offline")));
    const ex = new CalibrationExchange();
    const calibrator = vi.fn(() => calib(0.1));
    ex.registerCalibrator(calibrator);
    ex.setSymbol("BTCUSDT");
    await settle();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calibrator).toHaveBeenCalledTimes(6);
    expect(calls.filter((c) => c.method === "POST")).toEqual([]);
    expect(ex.getState()).toEqual({ calib: null, source: null });
  });

  it("drops a late answer and the pending attempts of a symbol it has left", async () => {
    let answer: (v: unknown) => void = () => {};
    fakeService(() => new Promise((resolve) => (answer = resolve)));
    const ex = new CalibrationExchange();
    const calibrator = vi.fn(() => calib(0.9));
    ex.registerCalibrator(calibrator);
    ex.setSymbol("BTCUSDT");
    const first = answer;
    ex.setSymbol("ETHUSDT");
    first(stored(100));
    await settle();
    expect(ex.getState()).toEqual({ calib: null, source: null });
    answer(null);
    await settle();
    ex.setSymbol("SOLUSDT");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calibrator).not.toHaveBeenCalled();
  });

  it("recalibrates on request at the given tick and stores it as a local calibration", async () => {
    const calls = fakeService(() => Promise.resolve(stored(100)));
    const ex = new CalibrationExchange();
    expect(ex.recalibrate(0.5)).toBeNull();
    ex.registerCalibrator(() => calib(0.3));
    ex.setInputs(100, 0.1);
    ex.setSymbol("BTCUSDT");
    await settle();
    expect(ex.recalibrate(0.5)).toEqual(calib(0.3));
    expect(ex.getState()).toEqual({ calib: calib(0.3), source: "local" });
    const post = calls.find((c) => c.method === "POST");
    expect(post?.body).toMatchObject({ priceAtWarm: 100, tickAtWarm: 0.5, confidence: 0.3 });
  });

  it("never stores a weak local calibration", async () => {
    const calls = fakeService(() => Promise.resolve(stored(100)));
    const ex = new CalibrationExchange();
    ex.registerCalibrator(() => calib(0.14));
    ex.setSymbol("BTCUSDT");
    await settle();
    expect(ex.recalibrate()?.confidence).toBe(0.14);
    expect(calls.filter((c) => c.method === "POST")).toEqual([]);
  });
});
