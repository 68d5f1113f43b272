// The one registry of everything the chart can show as an indicator, with the catalogue's group
// order, the default pinned studies and the catalogue row of a definition.

import { tr } from "@halvern/ui";
import { ENGINE_DEFS } from "./engineDefs";
import { STUDY_ICONS, type StudyIcon } from "./icons";
import { TOGGLE_DEFS } from "./toggleDefs";
import type { StudyDef, StudyGroup } from "./types";

const ENGINE_HELP: Record<string, string> = {
  ma: "A moving average of the chosen price over the period: SMA, EMA, WMA, Wilder's SMMA or Hull.\n\nPrice above a rising average is an uptrend; pullbacks to it are entries in the trend, and a close through it with the average turning is a warning. Two averages of different periods crossing mark a change of pace.\n\nSuits every timeframe.",
  rsi: "The relative strength index: the balance of up and down closes over the period, from 0 to 100.\n\nAbove 70 the market is overbought, below 30 oversold; the signal is the exit from those zones, not the entry. Divergence between RSI and price warns of a turn.\n\nSuits 5m to 1d charts.",
  macd: "The difference of a fast and a slow average, its signal line and their histogram.\n\nMACD crossing its signal shows momentum turning; crossing zero shows the trend changing side. A shrinking histogram warns that a move is tiring.\n\nSuits 15m to 1d charts.",
  stoch:
    "Where the close sits in the range of the last bars, from 0 to 100, smoothed into %K and %D; with an RSI length it works on the RSI instead (Stoch RSI).\n\nCrosses of %K and %D count only in the 20/80 zones, where they mark exhaustion; crosses in the middle are noise.\n\nSuits 5m to 4h charts.",
  atr: "The average true range: how far price moves in a bar, gaps included.\n\nUse it to size stops and targets to the market's current volatility; a rising ATR shows an expanding market, a falling one a squeeze before a break.\n\nSuits every timeframe.",
  supertrend:
    "A trailing line an ATR multiple away from the middle of the bar that flips side when the close crosses it.\n\nGreen under price is an uptrend, red above it a downtrend; a flip is the signal, and the line itself is a trailing stop.\n\nSuits 15m to 1d charts in trending markets.",
  bb: "A moving average with bands a multiple of the standard deviation above and below.\n\nNarrow bands mark a squeeze before a break; a close outside a band in a range tends to return, in a trend it rides the band.\n\nSuits every timeframe.",
  pivots:
    "Levels computed from the previous period's high, low and close: the pivot P, resistances R and supports S.\n\nPrice above P leans bullish; R1 and S1 are the first reaction levels, R3 and S3 extremes. On a chart whose bar is as long as the period, the next longer period is used (a 1-day chart shows weekly pivots).\n\nSuits 1m to 4h charts.",
  oi: "The open interest of the futures contract: the size of all open positions, in USD or contracts.\n\nPrice rising with open interest is new positions joining the trend; price rising while it falls is shorts closing. A sharp drop of open interest is a flush of leveraged positions.\n\nSuits 5m to 1d charts.",
  funding:
    "The funding rate longs and shorts pay each other, per 8 hours or per year.\n\nHigh positive funding means crowded longs paying to hold; negative means crowded shorts. Extremes often come before a squeeze against the crowd.\n\nSuits 1h to 1d charts.",
  bigTrades:
    "Trades above the size threshold drawn as bubbles at their price and time, green for buys and red for sells. Big Trades shows only trades seen since the chart opened.\n\nClusters of big prints show where large traders act; big buys absorbed without a rise show a seller.\n\nSuits 1m to 15m charts.",
  delta:
    "Per bar the taker-buy volume minus the taker-sell volume, in coins or USD.\n\nStrong positive delta on a bar that closes weak shows buyers absorbed; delta against the bar's direction warns of a turn.\n\nSuits 1m to 1h charts.",
  cvd: "The bar deltas summed up, restarting at each period (a UTC day by default).\n\nCVD rising with price confirms buyers; price making a new high while CVD does not is a divergence that often marks a top.\n\nSuits 1m to 1h charts.",
};

/** Every definition by type, in catalogue order: the computed studies, then the overlays. */
export const STUDY_DEFS: Readonly<Record<string, StudyDef>> = Object.fromEntries(
  [...ENGINE_DEFS.map((d) => ({ ...d, help: ENGINE_HELP[d.type] })), ...TOGGLE_DEFS].map((d) => [
    d.type,
    d,
  ]),
);

export const STUDY_GROUP_ORDER: readonly { group: StudyGroup; label: string }[] = [
  { group: "trend", label: "Trend" },
  { group: "volume", label: "Volume studies" },
  { group: "oscillators", label: "Oscillators" },
  { group: "volatility", label: "Volatility" },
  { group: "crypto", label: "Crypto" },
  { group: "levels", label: "Levels" },
];

/** The pinned quick bar of a fresh install. */
export const DEFAULT_QUICK_STUDIES: readonly string[] = [
  "vwap",
  "volume",
  "rsi",
  "frvp",
  "liquidations",
  "globalLevels",
];

export function groupLabel(group: StudyGroup): string {
  return tr(STUDY_GROUP_ORDER.find((g) => g.group === group)?.label ?? group);
}

export const isToggleBacked = (def: StudyDef): boolean => def.toggleKey !== undefined;

export interface StudyItem {
  type: string;
  name: string;
  group: string;
  icon: StudyIcon;
  help: string | undefined;
  on: boolean;
  configurable: boolean;
}

export function studyItem(def: StudyDef, on: boolean, configurable: boolean): StudyItem {
  return {
    type: def.type,
    name: tr(def.name),
    group: groupLabel(def.group),
    icon: STUDY_ICONS[def.type]!,
    help: def.help,
    on,
    configurable,
  };
}
