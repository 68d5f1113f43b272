// The records of the study engine. Instances are stored as JSON in the chart settings, so the
// field names of `StudyInstance` and `PlotStyle` are a stored format.

import type { ChartCandle, DerivPoint } from "../adapter";

/** Column form of the candles that every study computes from, oldest first. */
export interface Series {
  time: number[];
  open: number[];
  high: number[];
  low: number[];
  close: number[];
  volume: number[];
  /** Taker-buy volume per bar, null where unknown. */
  buyVol: (number | null)[];
}

export type Values = (number | null)[];

export type StudyGroup = "trend" | "volume" | "oscillators" | "volatility" | "crypto" | "levels";
export type PlotKind = "line" | "columns" | "area" | "steps" | "dots";
export type PlotRole = "primary" | "secondary" | "bullbear";
export type Dash = "solid" | "dashed" | "dotted";
export type StyleControl = "color" | "width" | "dash" | "kind";
export type InputValue = number | string | boolean;
export type ExternalKind = "openInterest" | "funding" | "daily" | "bigTrades";

export interface SelectOption {
  value: string;
  label: string;
}

export interface InputDef {
  key: string;
  label: string;
  type: "int" | "float" | "select" | "bool";
  def: InputValue;
  min?: number;
  max?: number;
  step?: number;
  options?: SelectOption[];
}

export interface PlotDef {
  id: string;
  label: string;
  kind: PlotKind;
  role: PlotRole;
  /** A theme token key. */
  color?: string;
  tag?: boolean;
  optional?: boolean;
  /** Another plot's id (fill the band between them) or the base value of an area. */
  fillTo?: string | number;
  controls?: StyleControl[];
  autoColor?: boolean;
}

export interface PlotStyle {
  /** A theme token key, or "auto". */
  color: string;
  width: number;
  dash: Dash;
  kind: PlotKind;
  visible: boolean;
}

export interface StudyLevel {
  value: number;
  visible: boolean;
}

export interface StudyInstance {
  id: string;
  type: string;
  inputs: Record<string, InputValue>;
  style: Record<string, PlotStyle>;
  levels: StudyLevel[];
  /** "price" or a sub-pane id. */
  pane: string;
  visible: boolean;
  alerts: Record<string, boolean>;
}

export interface Signal {
  i: number;
  dir: "up" | "down";
  id: string;
  plot: string;
}

export interface StudyOutput {
  plots: Record<string, Values>;
  signals?: Signal[];
}

export interface FlagField {
  key: string;
  label: string;
  type: "int" | "float" | "select" | "bool" | "multi";
  def: number | string | boolean | Record<string, boolean>;
  min?: number;
  max?: number;
  step?: number;
  options?: SelectOption[];
  /** A token shown as a dot before a boolean's label. */
  color?: string;
}

/** Outside data handed to a compute: aligned columns (open interest, funding) or the daily bars. */
export interface StudyExternal {
  a: Values;
  b: Values;
  daily?: DerivPoint[];
}

/** A horizontal line an overlay registers so the candles it was built from can be marked. */
export interface SourcedLine {
  price: number;
  from?: number;
  to?: number;
  times?: number[];
  span?: [number, number];
  label: string;
  /** "r,g,b". */
  rgb: string;
}

/** A sourced line before the painter colours it with its plot's style. */
export interface StudyLine {
  plot: string;
  price: number;
  from: number;
  to: number;
  span?: [number, number];
  times?: number[];
  label: string;
}

export interface SignalsSince {
  signals: Signal[];
  /** The first bar whose signals are computed anew. */
  from: number;
}

/** A study computed bar after bar (i = 0, 1, 2, …). A live chart keeps a copy made after the last
 *  closed bar and feeds a fresh copy of it only the forming bar, so its outputs equal a whole
 *  computation's bit for bit. */
export interface StudyScan {
  step(series: Series, i: number): void;
  /** An independent copy of what is carried from bar to bar. */
  copy(): StudyScan;
  /** The output over bars 0 … n − 1, in arrays of its own; with `since`, the signals of the bars
   *  before `since.from` are taken from an earlier output of the same closed bars. */
  output(series: Series, n: number, since?: SignalsSince): StudyOutput;
}

export interface StudyDef {
  type: string;
  name: string;
  help?: string;
  group: StudyGroup;
  placement: "price" | "pane";
  inputs: InputDef[];
  plots: PlotDef[];
  levels?: number[];
  range?: [number, number];
  zeroLine?: boolean;
  signals?: { id: string; label: string }[];
  shortTitle: (inputs: Record<string, InputValue>) => string;
  compute: (
    series: Series,
    inputs: Record<string, InputValue>,
    external?: StudyExternal,
  ) => StudyOutput;
  /** The running form of `compute`, for studies that read only the bars. */
  scan?: (inputs: Record<string, InputValue>) => StudyScan;
  external?: ExternalKind;
  lineSources?: (
    output: StudyOutput,
    times: number[],
    inputs: Record<string, InputValue>,
  ) => StudyLine[];
  toggleKey?: string;
  flagFields?: FlagField[];
}

export interface StudyEnv {
  symbol: string;
  tfSec: number;
}

export type { ChartCandle };
