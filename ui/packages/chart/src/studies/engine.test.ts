// @vitest-environment jsdom
import { loadTranslations, setLang, tr } from "@halvern/ui";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setChartAdapter, type ChartAdapter, type DerivPoint } from "../adapter";
import { checkStudyAlerts } from "./alerts";
import { computeStudy, makeStudyInstance } from "./compute";
import { derivPoints, setDerivClock, touchDeriv } from "./deriv";
import { STUDY_ICONS } from "./icons";
import { migrateFlowStudies, migrateLegacyStudies } from "./migrations";
import { DEFAULT_QUICK_STUDIES, STUDY_DEFS, STUDY_GROUP_ORDER, isToggleBacked } from "./registry";
import { closesCandles, waveCandles } from "./testCandles";

let host: ChartAdapter;
function install(extra: Partial<ChartAdapter> = {}) {
  host = {
    colors: () => ({}),
    klines: async () => [],
    dailyBars: async () => [],
    ...extra,
  };
  setChartAdapter(host);
}

beforeEach(() => {
  install();
  localStorage.clear();
});

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the registry", () => {
  it("holds 13 computed studies and 23 overlays, each with an icon, a help text and a known group", () => {
    const defs = Object.values(STUDY_DEFS);
    expect(defs.filter((d) => !isToggleBacked(d))).toHaveLength(13);
    expect(defs.filter(isToggleBacked)).toHaveLength(23);
    const groups = STUDY_GROUP_ORDER.map((g) => g.group);
    for (const d of defs) {
      expect(STUDY_ICONS[d.type], d.type).toBeTypeOf("function");
      expect(d.help, d.type).toBeTruthy();
      expect(groups).toContain(d.group);
    }
    for (const t of DEFAULT_QUICK_STUDIES) expect(STUDY_DEFS[t], t).toBeDefined();
  });

  it("every paragraph of every help text has its Russian entry", async () => {
    setLang("ru");
    await loadTranslations();
    try {
      for (const d of Object.values(STUDY_DEFS)) {
        for (const p of d.help!.split("\n\n")) expect(tr(p), `${d.type}: ${p}`).not.toBe(p);
      }
    } finally {
      setLang("en");
    }
  });

  it("keeps the catalogue's group order", () => {
    expect(STUDY_GROUP_ORDER.map((g) => g.label)).toEqual([
      "Trend",
      "Volume studies",
      "Oscillators",
      "Volatility",
      "Crypto",
      "Levels",
    ]);
  });

  it("every computed study computes on real-looking bars with plots aligned to them", () => {
    const candles = waveCandles(300);
    for (const def of Object.values(STUDY_DEFS).filter((d) => !isToggleBacked(d))) {
      const inst = makeStudyInstance(def);
      const out = computeStudy(inst, candles, { symbol: "ALIGN", tfSec: 60 });
      expect(out, def.type).not.toBeNull();
      for (const [id, values] of Object.entries(out!.plots)) {
        if (values.length > 0) expect(values.length, `${def.type}.${id}`).toBe(candles.length);
      }
    }
  });
});

describe("computeStudy", () => {
  const rsi = () => makeStudyInstance(STUDY_DEFS.rsi!);

  it.each([
    ["one candle", () => computeStudy(rsi(), closesCandles([1]))],
    [
      "a toggle-backed type",
      () => computeStudy({ ...rsi(), type: "vwap" }, closesCandles([1, 2, 3])),
    ],
    [
      "open interest without env",
      () => computeStudy(makeStudyInstance(STUDY_DEFS.oi!), closesCandles([1, 2, 3])),
    ],
    ["an unknown type", () => computeStudy({ ...rsi(), type: "gone" }, closesCandles([1, 2, 3]))],
  ])("is null for %s", (_name, run) => {
    expect(run()).toBeNull();
  });

  it("computes once per change of the candles or inputs", () => {
    const inst = rsi();
    const candles = waveCandles(100);
    const a = computeStudy(inst, candles);
    expect(computeStudy(inst, candles.slice())).toBe(a);
    const moved = candles.slice();
    moved[99] = { ...moved[99]!, close: moved[99]!.close + 1 };
    expect(computeStudy(inst, moved)).not.toBe(a);
    const b = computeStudy({ ...inst, inputs: { ...inst.inputs, period: 7 } }, moved);
    expect(b!.plots.rsi![7]).not.toBeNull();
  });

  it("recomputes an outside-data study when its load completes", async () => {
    let resolve: (p: DerivPoint[]) => void = () => {};
    install({ openInterest: () => new Promise((r) => (resolve = r)) });
    const inst = makeStudyInstance(STUDY_DEFS.oi!);
    const candles = closesCandles([1, 2, 3], 300, 0);
    const env = { symbol: "OILOAD", tfSec: 300 };
    const before = computeStudy(inst, candles, env)!;
    expect(before.plots.oi!.every((v) => v === null)).toBe(true);
    resolve([{ t: 300, a: 5, b: 500 }]);
    await settle();
    expect(computeStudy(inst, candles, env)!.plots.oi).toEqual([500, 500, 500]);
  });
});

describe("the outside-data store", () => {
  it("loads once while fresh, retries a failed load after 30 s and keeps old points on failure", async () => {
    let now = 1_000_000;
    setDerivClock(() => now);
    const load = vi.fn<(s: string, p: string) => Promise<DerivPoint[]>>(async () => [
      { t: 1, a: 1, b: 2 },
    ]);
    install({ openInterest: load });
    touchDeriv("openInterest", "STORE", 60);
    touchDeriv("openInterest", "STORE", 60);
    await settle();
    expect(load).toHaveBeenCalledTimes(1);
    expect(load).toHaveBeenCalledWith("STORE", "5m");
    now += 59_000;
    touchDeriv("openInterest", "STORE", 60);
    expect(load).toHaveBeenCalledTimes(1);
    now += 2_000;
    load.mockRejectedValueOnce(new Error("down"));
    touchDeriv("openInterest", "STORE", 60);
    await settle();
    expect(load).toHaveBeenCalledTimes(2);
    expect(derivPoints("openInterest", "STORE", 60)).toEqual([{ t: 1, a: 1, b: 2 }]);
    now += 31_000;
    touchDeriv("openInterest", "STORE", 60);
    expect(load).toHaveBeenCalledTimes(3);
    setDerivClock(() => Date.now());
  });
});

describe("study alerts", () => {
  it("alert once per closed bar, never for the forming bar, again for the next closed bar", () => {
    const inst = { ...makeStudyInstance(STUDY_DEFS.ma!), alerts: { crossPrice: true } };
    inst.inputs = { ...inst.inputs, period: 1, maType: "sma", offset: 1 };
    // With a 1-bar MA shifted one bar right, every move of the close crosses it.
    const sound = vi.fn();
    install({ signalSound: sound });
    const push = vi.fn();
    const bars = closesCandles([10, 9, 12, 11], 60, 0);
    checkStudyAlerts([inst], bars, "ALRT", push);
    expect(push).toHaveBeenCalledTimes(1);
    expect(push).toHaveBeenCalledWith("ALRT · Moving Average: crossPrice", "▲", "bull");
    // The forming bar moves: the same closed bar does not alert again.
    checkStudyAlerts(
      [inst],
      [...bars.slice(0, 3), { ...bars[3]!, close: 9, low: 9 }],
      "ALRT",
      push,
    );
    expect(push).toHaveBeenCalledTimes(1);
    // The next closed bar (down) alerts.
    checkStudyAlerts([inst], [...bars, { ...bars[3]!, time: 240 }], "ALRT", push);
    expect(push).toHaveBeenCalledTimes(2);
    expect(push).toHaveBeenLastCalledWith("ALRT · Moving Average: crossPrice", "▼", "bear");
    expect(sound).toHaveBeenCalledTimes(2);
  });

  it("stays silent for signals that are switched off", () => {
    const inst = makeStudyInstance(STUDY_DEFS.ma!);
    inst.inputs = { ...inst.inputs, period: 1, maType: "sma", offset: 1 };
    const push = vi.fn();
    checkStudyAlerts([inst], closesCandles([10, 11, 12, 11], 60, 10_000), "OFF", push);
    expect(push).not.toHaveBeenCalled();
  });
});

describe("migrations of retired chart flags", () => {
  it("turn two stored MAs and the RSI pane into three studies, on the first load only", () => {
    const stored = {
      maList: [
        { period: 50, kind: "sma", color: "#123456" },
        { period: 200, kind: "ema" },
      ],
      showRsiPane: true,
      rsiPeriod: 21,
    };
    const made = migrateLegacyStudies(stored);
    expect(made.map((s) => [s.type, s.inputs.period, s.inputs.maType ?? null])).toEqual([
      ["ma", 50, "sma"],
      ["ma", 200, "ema"],
      ["rsi", 21, "sma"],
    ]);
    expect(made[2]!.pane).toBe(`p-${made[2]!.id}`);
    expect(new Set(made.map((s) => s.id)).size).toBe(3);
    expect(migrateLegacyStudies(stored)).toEqual([]);
  });

  it("turn the delta pane and cumulative delta into studies once", () => {
    expect(migrateFlowStudies({ showDeltaPane: true, showCvd: true }).map((s) => s.type)).toEqual([
      "delta",
      "cvd",
    ]);
    expect(migrateFlowStudies({ showDeltaPane: true, showCvd: true })).toEqual([]);
  });
});
