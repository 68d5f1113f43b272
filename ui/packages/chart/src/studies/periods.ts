// Calendar periods every per-period indicator shares, all in UTC. Multi-day and two-week blocks
// are counted from the epoch so every chart and every user sees the same boundaries; weeks roll
// at Monday 00:00 UTC, the boundary of the venue's weekly candle.

import { tr } from "@halvern/ui";
import type { SelectOption } from "./types";

export type CalPeriod = "day" | "2d" | "3d" | "week" | "2w" | "month";
export type PivotPeriod = CalPeriod | "year";

const DAY = 86_400;
const WEEK = 604_800;

export const CAL_PERIODS: readonly CalPeriod[] = ["day", "2d", "3d", "week", "2w", "month"];

const NOMINAL: Record<PivotPeriod, number> = {
  day: DAY,
  "2d": 2 * DAY,
  "3d": 3 * DAY,
  week: WEEK,
  "2w": 2 * WEEK,
  month: 28 * DAY,
  year: 365 * DAY,
};

const NEXT: Record<PivotPeriod, PivotPeriod> = {
  day: "week",
  "2d": "3d",
  "3d": "week",
  week: "month",
  "2w": "month",
  month: "year",
  year: "year",
};

export const utcDayKey = (t: number): number => Math.floor(t / DAY);
/** 1970-01-05 was the first Monday after the epoch (a Thursday). */
export const mondayWeekKey = (t: number): number => Math.floor((t - 4 * DAY) / WEEK);
export function utcMonthKey(t: number): number {
  const d = new Date(t * 1000);
  return d.getUTCFullYear() * 12 + d.getUTCMonth();
}
const utcYear = (t: number): number => new Date(t * 1000).getUTCFullYear();

/** English labels; definitions keep these and the settings translate them where shown. */
export const CAL_PERIOD_NAMES: Readonly<Record<CalPeriod, string>> = {
  day: "Day",
  "2d": "2 days",
  "3d": "3 days",
  week: "Week",
  "2w": "2 weeks",
  month: "Month",
};

export function calPeriodOptions(): SelectOption[] {
  return CAL_PERIODS.map((p) => ({ value: p, label: tr(CAL_PERIOD_NAMES[p]) }));
}

export function calPeriodLabel(p: string): string {
  return tr(CAL_PERIOD_NAMES[asCalPeriod(p)]);
}

/** The select options in English, for definitions built once at start-up. */
export const CAL_PERIOD_OPTIONS_EN: readonly SelectOption[] = CAL_PERIODS.map((p) => ({
  value: p,
  label: CAL_PERIOD_NAMES[p],
}));

export function asCalPeriod(p: unknown, fallback: CalPeriod = "day"): CalPeriod {
  return typeof p === "string" && (CAL_PERIODS as readonly string[]).includes(p)
    ? (p as CalPeriod)
    : fallback;
}

/** The period a per-period study uses on bars of `barSec`: a period not longer than one bar steps
 *  up, so a 1-day chart shows weekly pivots rather than one level per bar. */
export function pivotPeriodFor(period: string, barSec: number): PivotPeriod {
  let p: PivotPeriod = period === "year" ? "year" : asCalPeriod(period);
  while (p !== "year" && barSec >= NOMINAL[p]) p = NEXT[p];
  return p;
}

/** Consecutive integers per period, so key − 1 is the previous one. */
export function periodKeyFn(p: PivotPeriod): (t: number) => number {
  switch (p) {
    case "2d":
      return (t) => Math.floor(t / (2 * DAY));
    case "3d":
      return (t) => Math.floor(t / (3 * DAY));
    case "week":
      return mondayWeekKey;
    case "2w":
      return (t) => Math.floor(mondayWeekKey(t) / 2);
    case "month":
      return utcMonthKey;
    case "year":
      return utcYear;
    default:
      return utcDayKey;
  }
}

export function periodStart(p: PivotPeriod, t: number): number {
  switch (p) {
    case "day":
    case "2d":
    case "3d": {
      const len = (p === "day" ? 1 : p === "2d" ? 2 : 3) * DAY;
      return Math.floor(t / len) * len;
    }
    case "week":
    case "2w": {
      const n = p === "week" ? 1 : 2;
      return Math.floor(mondayWeekKey(t) / n) * n * WEEK + 4 * DAY;
    }
    case "month": {
      const d = new Date(t * 1000);
      return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1) / 1000;
    }
    default:
      return Date.UTC(utcYear(t), 0, 1) / 1000;
  }
}

/** [start of the period before the one holding t, start of the one holding t). */
export function prevPeriodSpan(p: PivotPeriod, t: number): [number, number] {
  const start = periodStart(p, t);
  return [periodStart(p, start - 1), start];
}
