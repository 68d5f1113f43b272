// The computed studies of the registry: inputs, plots, levels, signals, short titles and the
// compute of each. The math lives in ./math; names and labels are English and translated where
// they are shown.

import {
  CvdScan,
  DeltaScan,
  LineScan,
  RsiLines,
  Sourced,
  cut,
  runStudyScan,
  signalsSince,
  studyScan,
} from "./engineScans";
import { PIVOT_IDS, crosses, pivotLevels, shift, type Cross } from "./math";
import {
  AtrScan,
  BollingerScan,
  MacdScan,
  RsiScan,
  StochScan,
  SupertrendScan,
  maScan,
} from "./scans";
import { tr } from "@halvern/ui";
import {
  CAL_PERIOD_OPTIONS_EN,
  asCalPeriod,
  calPeriodLabel,
  periodKeyFn,
  pivotPeriodFor,
  prevPeriodSpan,
} from "./periods";
import { flatSegments } from "./segments";
import type {
  InputDef,
  InputValue,
  Series,
  Signal,
  SignalsSince,
  StudyDef,
  StudyLine,
  StudyOutput,
  StudyScan,
  Values,
} from "./types";

const num = (v: InputValue | undefined, d: number): number => {
  const n = typeof v === "number" ? v : Number(v);
  return Number.isFinite(n) ? n : d;
};
const str = (v: InputValue | undefined, d: string): string => (typeof v === "string" ? v : d);

const SRC: InputDef = {
  key: "src",
  label: "Source",
  type: "select",
  def: "close",
  options: [
    { value: "close", label: "Close price" },
    { value: "open", label: "Open price" },
    { value: "high", label: "High" },
    { value: "low", label: "Low" },
    { value: "hl2", label: "HL2" },
    { value: "hlc3", label: "HLC3" },
    { value: "ohlc4", label: "OHLC4" },
  ],
};

function maType(def: string, wilder = "SMMA"): InputDef {
  return {
    key: "maType",
    label: "Type",
    type: "select",
    def,
    options: [
      { value: "sma", label: "SMA" },
      { value: "ema", label: "EMA" },
      { value: "wma", label: "WMA" },
      { value: "smma", label: wilder },
      { value: "hma", label: "HMA" },
    ],
  };
}

const int = (key: string, label: string, def: number, min: number, max: number): InputDef => ({
  key,
  label,
  type: "int",
  def,
  min,
  max,
});
const float = (
  key: string,
  label: string,
  def: number,
  min: number,
  max: number,
  step: number,
): InputDef => ({ key, label, type: "float", def, min, max, step });

/** A study computed by its scan: the whole computation feeds it every bar. */
function scanned(scan: (inputs: Record<string, InputValue>) => StudyScan) {
  return { scan, compute: (s: Series, i: Record<string, InputValue>) => runStudyScan(scan(i), s) };
}

const signalsOf = (list: Cross[], plot: string): Signal[] => list.map((c) => ({ ...c, plot }));

const UNIT_USD_COIN: InputDef = {
  key: "unit",
  label: "Unit",
  type: "select",
  def: "coin",
  options: [
    { value: "coin", label: "Coin" },
    { value: "usd", label: "USD" },
  ],
};

function maStudy(): StudyDef {
  return {
    type: "ma",
    name: "Moving Average",
    group: "trend",
    placement: "price",
    inputs: [
      int("period", "Period", 20, 1, 1000),
      maType("ema"),
      SRC,
      int("offset", "Offset", 0, -100, 100),
    ],
    plots: [{ id: "ma", label: "MA", kind: "line", role: "primary" }],
    signals: [{ id: "crossPrice", label: "Price crosses MA" }],
    shortTitle: (i) => `${str(i.maType, "ema").toUpperCase()} ${num(i.period, 20)}`,
    ...scanned((i) =>
      studyScan(
        Sourced.of(
          str(i.src, "close"),
          new LineScan(maScan(num(i.period, 20), str(i.maType, "ema"))),
        ),
        (s, b, n, since) => {
          const offset = num(i.offset, 0);
          const line = shift(cut(b.inner.line, n), offset);
          // Drawn back by the offset, the forming bar's value sits `offset` bars earlier.
          const back = since && { ...since, from: Math.max(0, since.from + Math.min(0, offset)) };
          return {
            plots: { ma: line },
            signals: signalsSince(["crossPrice"], back, (from) =>
              signalsOf(crosses(s.close, line, "crossPrice", from), "ma"),
            ),
          };
        },
      ),
    ),
  };
}

function rsiStudy(): StudyDef {
  return {
    type: "rsi",
    name: "RSI",
    group: "oscillators",
    placement: "pane",
    inputs: [
      int("period", "Period", 14, 2, 100),
      SRC,
      int("maLen", "MA length", 0, 0, 200),
      maType("sma"),
    ],
    plots: [
      { id: "rsi", label: "RSI", kind: "line", role: "primary", tag: true },
      { id: "rsiMa", label: "RSI MA", kind: "line", role: "secondary", optional: true },
    ],
    levels: [30, 70],
    range: [0, 100],
    signals: [
      { id: "exitOB", label: "Exits overbought (70)" },
      { id: "exitOS", label: "Exits oversold (30)" },
    ],
    shortTitle: (i) => String(num(i.period, 14)),
    ...scanned((i) =>
      studyScan(
        Sourced.of(
          str(i.src, "close"),
          RsiLines.of(new RsiScan(num(i.period, 14)), num(i.maLen, 0), str(i.maType, "sma")),
        ),
        (_s, b, n, since) =>
          rsiOutput(cut(b.inner.rsi.line, n), b.inner.avg ? cut(b.inner.avgLine, n) : [], since),
      ),
    ),
  };
}

function rsiOutput(r: Values, rsiMa: Values, since?: SignalsSince): StudyOutput {
  const signals = signalsSince(["exitOB", "exitOS"], since, (from) => {
    const ob = crosses(r, 70, "exitOB", from).filter((c) => c.dir === "down");
    const os = crosses(r, 30, "exitOS", from).filter((c) => c.dir === "up");
    return signalsOf([...ob, ...os], "rsi");
  });
  return { plots: { rsi: r, rsiMa }, signals };
}

function macdStudy(): StudyDef {
  return {
    type: "macd",
    name: "MACD",
    group: "oscillators",
    placement: "pane",
    inputs: [
      int("fast", "Fast", 12, 1, 200),
      int("slow", "Slow", 26, 1, 200),
      int("signal", "Signal", 9, 1, 100),
      SRC,
      maType("ema"),
    ],
    zeroLine: true,
    plots: [
      { id: "macd", label: "MACD", kind: "line", role: "primary", tag: true },
      { id: "signal", label: "Signal", kind: "line", role: "secondary" },
      { id: "hist", label: "Histogram", kind: "columns", role: "secondary" },
    ],
    signals: [
      { id: "cross", label: "MACD crosses signal" },
      { id: "zero", label: "MACD crosses zero" },
    ],
    shortTitle: (i) => `${num(i.fast, 12)} ${num(i.slow, 26)} ${num(i.signal, 9)}`,
    ...scanned((i) =>
      studyScan(
        Sourced.of(
          str(i.src, "close"),
          MacdScan.of(num(i.fast, 12), num(i.slow, 26), num(i.signal, 9), str(i.maType, "ema")),
        ),
        (_s, b, n, since) =>
          macdOutput(
            {
              line: cut(b.inner.line, n),
              signal: cut(b.inner.signal, n),
              hist: cut(b.inner.hist, n),
            },
            since,
          ),
      ),
    ),
  };
}

function macdOutput(
  m: { line: Values; signal: Values; hist: Values },
  since?: SignalsSince,
): StudyOutput {
  return {
    plots: { macd: m.line, signal: m.signal, hist: m.hist },
    signals: signalsSince(["cross", "zero"], since, (from) =>
      signalsOf(
        [...crosses(m.line, m.signal, "cross", from), ...crosses(m.line, 0, "zero", from)],
        "macd",
      ),
    ),
  };
}

function stochStudy(): StudyDef {
  return {
    type: "stoch",
    name: "Stochastic",
    group: "oscillators",
    placement: "pane",
    inputs: [
      int("k", "%K", 14, 1, 100),
      int("kSmooth", "%K smoothing", 3, 1, 50),
      int("d", "%D", 3, 1, 50),
      int("rsiLen", "Stoch RSI length (0 = classic)", 0, 0, 100),
    ],
    range: [0, 100],
    levels: [20, 80],
    plots: [
      { id: "k", label: "%K", kind: "line", role: "primary", tag: true },
      { id: "d", label: "%D", kind: "line", role: "secondary" },
    ],
    signals: [{ id: "cross", label: "%K crosses %D in the 20/80 zone" }],
    shortTitle: (i) => {
      const base = `${num(i.k, 14)} ${num(i.kSmooth, 3)} ${num(i.d, 3)}`;
      const r = num(i.rsiLen, 0);
      return r > 0 ? `${base} · RSI ${r}` : base;
    },
    ...scanned((i) =>
      studyScan(
        StochScan.of(num(i.k, 14), num(i.kSmooth, 3), num(i.d, 3), num(i.rsiLen, 0)),
        (_s, b, n, since) => stochOutput({ k: cut(b.k, n), d: cut(b.d, n) }, since),
      ),
    ),
  };
}

function stochOutput(st: { k: Values; d: Values }, since?: SignalsSince): StudyOutput {
  // Crosses in the middle of the range are noise; only the 20/80 zones count.
  const inZone = (c: Cross) => {
    const k = st.k[c.i] ?? 50;
    return k < 20 || k > 80;
  };
  return {
    plots: { k: st.k, d: st.d },
    signals: signalsSince(["cross"], since, (from) =>
      signalsOf(crosses(st.k, st.d, "cross", from).filter(inZone), "k"),
    ),
  };
}

function atrStudy(): StudyDef {
  return {
    type: "atr",
    name: "ATR",
    group: "volatility",
    placement: "pane",
    inputs: [int("period", "Period", 14, 1, 200), maType("smma", "SMMA (Wilder)")],
    plots: [{ id: "atr", label: "ATR", kind: "line", role: "primary", tag: true }],
    shortTitle: (i) => String(num(i.period, 14)),
    ...scanned((i) =>
      studyScan(new AtrScan(maScan(num(i.period, 14), str(i.maType, "smma"))), (_s, b, n) => ({
        plots: { atr: cut(b.atr, n) },
      })),
    ),
  };
}

function supertrendStudy(): StudyDef {
  return {
    type: "supertrend",
    name: "SuperTrend",
    group: "trend",
    placement: "price",
    inputs: [
      int("atrPeriod", "ATR period", 10, 1, 100),
      float("mult", "Multiplier", 3, 0.1, 20, 0.1),
    ],
    plots: [
      {
        id: "up",
        label: "Up trend",
        kind: "line",
        role: "bullbear",
        color: "bull",
        optional: true,
      },
      {
        id: "down",
        label: "Down trend",
        kind: "line",
        role: "bullbear",
        color: "bear",
        optional: true,
      },
    ],
    signals: [{ id: "flip", label: "Trend flips" }],
    shortTitle: (i) => `${num(i.atrPeriod, 10)} ${num(i.mult, 3)}`,
    ...scanned((i) =>
      studyScan(SupertrendScan.of(num(i.atrPeriod, 10), num(i.mult, 3)), (_s, b, n, since) =>
        supertrendOutput({ line: b.line, dir: b.dir }, n, since),
      ),
    ),
  };
}

function supertrendOutput(
  st: { line: Values; dir: number[] },
  n: number,
  since?: SignalsSince,
): StudyOutput {
  // Each bar belongs to one plot, so a flip breaks the line instead of drawing a connector.
  const up = new Array<number | null>(n);
  const down = new Array<number | null>(n);
  for (let k = 0; k < n; k++) {
    up[k] = st.dir[k] === 1 ? st.line[k]! : null;
    down[k] = st.dir[k] === -1 ? st.line[k]! : null;
  }
  const signals = signalsSince(["flip"], since, (from) => {
    const out: Signal[] = [];
    for (let k = Math.max(1, from); k < n; k++) {
      const a = st.dir[k - 1]!;
      const b = st.dir[k]!;
      if (a !== 0 && b !== 0 && a !== b) {
        out.push({ i: k, dir: b === 1 ? "up" : "down", id: "flip", plot: b === 1 ? "up" : "down" });
      }
    }
    return out;
  });
  return { plots: { up, down }, signals };
}

function bbStudy(): StudyDef {
  return {
    type: "bb",
    name: "Bollinger Bands",
    group: "volatility",
    placement: "price",
    inputs: [
      int("period", "Period", 20, 1, 500),
      float("mult", "Multiplier", 2, 0.1, 10, 0.1),
      SRC,
    ],
    plots: [
      { id: "mid", label: "Basis", kind: "line", role: "primary" },
      { id: "upper", label: "Upper band", kind: "line", role: "secondary", fillTo: "lower" },
      { id: "lower", label: "Lower band", kind: "line", role: "secondary" },
    ],
    signals: [
      { id: "breakUp", label: "Closes above upper band" },
      { id: "breakDown", label: "Closes below lower band" },
    ],
    shortTitle: (i) => `${num(i.period, 20)} ${num(i.mult, 2)}`,
    ...scanned((i) =>
      studyScan(
        Sourced.of(str(i.src, "close"), BollingerScan.of(num(i.period, 20), num(i.mult, 2), "sma")),
        (s, sc, n, since) =>
          bbOutput(
            s,
            {
              mid: cut(sc.inner.mid, n),
              upper: cut(sc.inner.upper, n),
              lower: cut(sc.inner.lower, n),
            },
            since,
          ),
      ),
    ),
  };
}

function bbOutput(
  s: Series,
  b: { mid: Values; upper: Values; lower: Values },
  since?: SignalsSince,
): StudyOutput {
  return {
    plots: { mid: b.mid, upper: b.upper, lower: b.lower },
    signals: signalsSince(["breakUp", "breakDown"], since, (from) => [
      ...signalsOf(
        crosses(s.close, b.upper, "breakUp", from).filter((c) => c.dir === "up"),
        "upper",
      ),
      ...signalsOf(
        crosses(s.close, b.lower, "breakDown", from).filter((c) => c.dir === "down"),
        "lower",
      ),
    ]),
  };
}

function pivotsStudy(): StudyDef {
  const kindLabel: Record<string, string> = {
    classic: "Classic",
    fibonacci: "Fibonacci",
    camarilla: "Camarilla",
  };
  return {
    type: "pivots",
    name: "Pivot Points",
    group: "levels",
    placement: "price",
    external: "daily",
    inputs: [
      {
        key: "kind",
        label: "Type",
        type: "select",
        def: "classic",
        options: Object.entries(kindLabel).map(([value, label]) => ({ value, label })),
      },
      {
        key: "period",
        label: "Period",
        type: "select",
        def: "day",
        options: [...CAL_PERIOD_OPTIONS_EN],
      },
      { key: "labels", label: "Price labels", type: "bool", def: true },
    ],
    plots: PIVOT_IDS.map((id) => ({
      id,
      label: id,
      kind: "line" as const,
      role: id === "P" ? ("primary" as const) : ("bullbear" as const),
      tag: true,
      color: id === "P" ? "hi" : id.startsWith("R") ? "bear" : "bull",
      optional: id === "R4" || id === "S4" ? true : undefined,
    })),
    shortTitle: (i) =>
      `${tr(kindLabel[str(i.kind, "classic")] ?? "Classic")} · ${calPeriodLabel(str(i.period, "day"))}`,
    compute: (s, i, ext) =>
      computePivots(s, str(i.kind, "classic"), str(i.period, "day"), ext?.daily ?? []),
    lineSources: (out, times, i) => {
      const period = pivotPeriodFor(str(i.period, "day"), barSeconds(times));
      const lines: StudyLine[] = [];
      for (const id of PIVOT_IDS) {
        for (const seg of flatSegments(out.plots[id] ?? [], times)) {
          lines.push({
            plot: id,
            price: seg.value,
            from: seg.from,
            to: seg.to,
            span: prevPeriodSpan(period, seg.from),
            label: id,
          });
        }
      }
      return lines;
    },
  };
}

/** The smallest gap between the first six bar times. */
function barSeconds(times: readonly number[]): number {
  let tf = Infinity;
  for (let k = 1; k < Math.min(6, times.length); k++) tf = Math.min(tf, times[k]! - times[k - 1]!);
  return Number.isFinite(tf) && tf > 0 ? tf : 60;
}

interface Hlc {
  h: number;
  l: number;
  c: number;
}

function computePivots(
  s: Series,
  kind: string,
  periodIn: string,
  daily: readonly { t: number; a: number; b: number; c?: number }[],
): StudyOutput {
  const n = s.time.length;
  const tf = barSeconds(s.time);
  const period = pivotPeriodFor(periodIn, tf);
  const key = periodKeyFn(period);
  const byKey = new Map<number, Hlc>();
  const fold = (rows: { t: number; h: number; l: number; c: number }[], step: number) => {
    if (rows.length === 0) return;
    // A source that starts in the middle of a period knows only part of it.
    const skip = key(rows[0]!.t - step) === key(rows[0]!.t) ? key(rows[0]!.t) : null;
    const local = new Map<number, Hlc>();
    for (const r of rows) {
      const k = key(r.t);
      if (k === skip) continue;
      const e = local.get(k);
      if (e === undefined) local.set(k, { h: r.h, l: r.l, c: r.c });
      else {
        e.h = Math.max(e.h, r.h);
        e.l = Math.min(e.l, r.l);
        e.c = r.c;
      }
    }
    for (const [k, v] of local) byKey.set(k, v);
  };
  fold(
    s.time.map((t, k) => ({ t, h: s.high[k]!, l: s.low[k]!, c: s.close[k]! })),
    tf,
  );
  // Daily bars are exact and reach a whole previous week or month back: they overwrite.
  fold(
    daily.map((d) => ({ t: d.t, h: d.a, l: d.b, c: d.c ?? NaN })),
    86_400,
  );
  const plots: Record<string, Values> = {};
  for (const id of PIVOT_IDS) plots[id] = new Array<number | null>(n).fill(null);
  let current: Record<string, number> | null = null;
  let prevKey: number | null = null;
  for (let k = 0; k < n; k++) {
    const pk = key(s.time[k]!);
    if (pk !== prevKey) {
      const src = byKey.get(pk - 1);
      current =
        src !== undefined && Number.isFinite(src.c) ? pivotLevels(src.h, src.l, src.c, kind) : null;
      const firstPeriod = prevKey === null;
      prevKey = pk;
      // Leaving the first bar of each later period empty keeps the periods' segments apart.
      if (!firstPeriod) continue;
    }
    if (current === null) continue;
    for (const id of PIVOT_IDS) {
      const v = current[id];
      if (v !== undefined) plots[id]![k] = v;
    }
  }
  return { plots };
}

function oiStudy(): StudyDef {
  return {
    type: "oi",
    name: "Open Interest",
    group: "crypto",
    placement: "pane",
    external: "openInterest",
    inputs: [
      {
        key: "mode",
        label: "Show",
        type: "select",
        def: "value",
        options: [
          { value: "value", label: "Value" },
          { value: "delta", label: "Change per bar" },
        ],
      },
      {
        key: "unit",
        label: "Unit",
        type: "select",
        def: "usd",
        options: [
          { value: "usd", label: "USD" },
          { value: "contracts", label: "Contracts" },
        ],
      },
    ],
    plots: [
      { id: "oi", label: "OI", kind: "area", role: "primary", optional: true, tag: true },
      { id: "delta", label: "ΔOI", kind: "columns", role: "secondary", optional: true, tag: true },
    ],
    shortTitle: (i) =>
      `${str(i.unit, "usd") === "contracts" ? tr("Contracts") : "USD"}${str(i.mode, "value") === "delta" ? " Δ" : ""}`,
    compute: (_s, i, ext) => {
      const col = (str(i.unit, "usd") === "contracts" ? ext?.a : ext?.b) ?? [];
      if (str(i.mode, "value") !== "delta") return { plots: { oi: col.slice(), delta: [] } };
      const delta = col.map((v, k) => {
        const p = k > 0 ? col[k - 1] : null;
        return v !== null && p !== null && p !== undefined ? v - p : null;
      });
      return { plots: { oi: [], delta } };
    },
  };
}

function fundingStudy(): StudyDef {
  return {
    type: "funding",
    name: "Funding Rate",
    group: "crypto",
    placement: "pane",
    external: "funding",
    zeroLine: true,
    inputs: [
      {
        key: "display",
        label: "Display",
        type: "select",
        def: "percent",
        options: [
          { value: "percent", label: "% per 8h" },
          { value: "annual", label: "% per year" },
        ],
      },
    ],
    plots: [
      {
        id: "pos",
        label: "Longs pay",
        kind: "area",
        role: "bullbear",
        color: "bull",
        fillTo: 0,
        optional: true,
        tag: true,
      },
      {
        id: "neg",
        label: "Shorts pay",
        kind: "area",
        role: "bullbear",
        color: "bear",
        fillTo: 0,
        optional: true,
        tag: true,
      },
    ],
    shortTitle: (i) => tr(str(i.display, "percent") === "annual" ? "% per year" : "% per 8h"),
    compute: (_s, i, ext) => {
      const scale = str(i.display, "percent") === "annual" ? 3 * 365 * 100 : 100;
      const vals = (ext?.a ?? []).map((v) => (v === null ? null : v * scale));
      return {
        plots: {
          pos: vals.map((v) => (v !== null && v >= 0 ? v : null)),
          neg: vals.map((v) => (v !== null && v < 0 ? v : null)),
        },
      };
    },
  };
}

const USD_GROUPED = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });

function bigTradesStudy(): StudyDef {
  return {
    type: "bigTrades",
    name: "Big Trades",
    group: "crypto",
    placement: "price",
    external: "bigTrades",
    inputs: [
      float("minUsd", "Min size, $", 100_000, 10_000, 100_000_000, 10_000),
      int("maxRadius", "Max bubble radius", 18, 6, 40),
    ],
    plots: [
      {
        id: "buy",
        label: "Buy bubble",
        kind: "dots",
        role: "bullbear",
        color: "bull",
        optional: true,
        controls: ["color"],
      },
      {
        id: "sell",
        label: "Sell bubble",
        kind: "dots",
        role: "bullbear",
        color: "bear",
        optional: true,
        controls: ["color"],
      },
      {
        id: "stroke",
        label: "Stroke",
        kind: "dots",
        role: "secondary",
        color: "auto",
        optional: true,
        autoColor: true,
        controls: ["color", "width"],
      },
    ],
    shortTitle: (i) => `≥ $${USD_GROUPED.format(num(i.minUsd, 100_000))}`,
    // The bubbles are painted from the trades themselves.
    compute: () => ({ plots: {} }),
  };
}

function deltaStudy(): StudyDef {
  return {
    type: "delta",
    name: "Delta",
    group: "volume",
    placement: "pane",
    zeroLine: true,
    inputs: [UNIT_USD_COIN],
    plots: [{ id: "delta", label: "Delta", kind: "columns", role: "secondary", tag: true }],
    shortTitle: (i) => (str(i.unit, "coin") === "usd" ? "USD" : tr("Coin")),
    ...scanned((i) =>
      studyScan(new DeltaScan(str(i.unit, "coin") === "usd"), (_s, b, n) => ({
        plots: { delta: cut(b.line, n) },
      })),
    ),
  };
}

function cvdStudy(): StudyDef {
  return {
    type: "cvd",
    name: "Cumulative Delta",
    group: "volume",
    placement: "pane",
    zeroLine: true,
    inputs: [
      {
        key: "anchor",
        label: "Reset",
        type: "select",
        def: "day",
        options: [...CAL_PERIOD_OPTIONS_EN, { value: "none", label: "Never" }],
      },
      UNIT_USD_COIN,
    ],
    plots: [{ id: "cvd", label: "CVD", kind: "line", role: "primary", tag: true }],
    shortTitle: (i) => {
      const a = str(i.anchor, "day");
      return `${a === "none" ? tr("Never") : calPeriodLabel(a)} · ${str(i.unit, "coin") === "usd" ? "USD" : tr("Coin")}`;
    },
    ...scanned((i) => {
      const anchor = str(i.anchor, "day");
      const key = anchor === "none" ? () => 0 : periodKeyFn(asCalPeriod(anchor));
      return studyScan(new CvdScan(str(i.unit, "coin") === "usd", key), (_s, b, n) => ({
        plots: { cvd: cut(b.line, n) },
      }));
    }),
  };
}

export const ENGINE_DEFS: readonly StudyDef[] = [
  maStudy(),
  rsiStudy(),
  macdStudy(),
  stochStudy(),
  atrStudy(),
  supertrendStudy(),
  bbStudy(),
  pivotsStudy(),
  oiStudy(),
  fundingStudy(),
  bigTradesStudy(),
  deltaStudy(),
  cvdStudy(),
];
