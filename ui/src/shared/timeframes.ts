// The chart's interval vocabulary: the venues' native candle intervals, the seconds intervals
// built from live prints and custom minute widths. A chart offers these, and a link may name one.

export const CHART_INTERVALS = [
  "1m",
  "3m",
  "5m",
  "15m",
  "30m",
  "1h",
  "2h",
  "4h",
  "6h",
  "8h",
  "12h",
  "1d",
  "1w",
] as const;

/** Built from live prints only: no venue and no cache holds them. */
export const SECONDS_INTERVALS = ["1s", "5s", "15s", "30s"] as const;

/** A custom width: "custom:" and a whole number of minutes, built from a native interval. */
const CUSTOM_INTERVAL = /^custom:[1-9][0-9]*$/;

/** Whether a chart can show the interval by its name. A custom width counts only as the chart
 *  writes it itself, whole minutes without a sign or a fraction. */
export function isChartInterval(text: string): boolean {
  return (
    (CHART_INTERVALS as readonly string[]).includes(text) ||
    (SECONDS_INTERVALS as readonly string[]).includes(text) ||
    CUSTOM_INTERVAL.test(text)
  );
}

/** The page event that asks the window's base chart to show an interval (detail: its name). */
export const CHART_INTERVAL_EVENT = "ht:setChartInterval";
