// The overlays that have their own painter and a chart-settings switch, registered beside the
// computed studies so that one catalogue, one quick bar and one legend cover everything the chart
// can show. Their help texts are short guides; the figures in them are facts of the product.

import { CAL_PERIOD_OPTIONS_EN } from "./periods";
import type { FlagField, SelectOption, StudyDef, StudyGroup } from "./types";

/** Overlays whose on/off state the chart panel owns rather than the chart settings. */
export const CONTEXT_TOGGLES = ["frvp", "gravity", "globalLevels", "liquidations"] as const;
export type ContextToggle = (typeof CONTEXT_TOGGLES)[number];

export function isContextToggle(key: string): key is ContextToggle {
  return (CONTEXT_TOGGLES as readonly string[]).includes(key);
}

function toggleStudy(
  type: string,
  name: string,
  group: StudyGroup,
  toggleKey: string,
  help: string,
  flagFields?: FlagField[],
): StudyDef {
  return {
    type,
    name,
    group,
    placement: "price",
    inputs: [],
    plots: [],
    shortTitle: () => "",
    compute: () => ({ plots: {} }),
    toggleKey,
    flagFields,
    help,
  };
}

const opts = (pairs: [string, string][]): SelectOption[] =>
  pairs.map(([value, label]) => ({ value, label }));
const sel = (key: string, label: string, def: string, options: SelectOption[]): FlagField => ({
  key,
  label,
  type: "select",
  def,
  options,
});
const int = (key: string, label: string, def: number, min: number, max: number): FlagField => ({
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
): FlagField => ({ key, label, type: "float", def, min, max, step });
const bool = (key: string, label: string, def: boolean, color?: string): FlagField => ({
  key,
  label,
  type: "bool",
  def,
  color,
});

const MAG_CELLS_USD_FIRST = opts([
  ["usd", "$"],
  ["qty", "Coin"],
]);

export const TOGGLE_DEFS: readonly StudyDef[] = [
  toggleStudy(
    "vwap",
    "VWAP",
    "trend",
    "showVwap",
    "The volume-weighted average price of the session, with bands one standard deviation away.\n\nBy default it resets on the UTC day; the period can also be 2 or 3 days, a week, 2 weeks or a month.\n\nPrice above the VWAP means buyers paid up on average this session; pullbacks to the line are where intraday trend traders add. A loss of the line after a trend is an early sign of a turn.\n\nSuits intraday charts from 1m to 1h.",
    [sel("vwapPeriod", "Period", "day", [...CAL_PERIOD_OPTIONS_EN])],
  ),
  toggleStudy(
    "vwapWeekly",
    "Weekly VWAP",
    "trend",
    "showVwapWeekly",
    "The volume-weighted average price since the start of the week. The weekly VWAP starts Monday 00:00 UTC.\n\nIt marks the average price of everyone who traded this week: above it the week's buyers are in profit, below it they are not. Swing traders watch first touches of the line after a move away.\n\nSuits 15m to 4h charts.",
  ),
  toggleStudy(
    "vwapMonthly",
    "Monthly VWAP",
    "trend",
    "showVwapMonthly",
    "The volume-weighted average price since the start of the month. The monthly VWAP starts on the 1st of the month UTC.\n\nA slow line for the position trader: it separates the month's winners from its losers and often holds as support or resistance on the first retest.\n\nSuits 1h to 1d charts.",
  ),
  toggleStudy(
    "volume",
    "Volume",
    "volume",
    "showVolume",
    "Traded volume per bar at the bottom of the price pane, coloured by the bar's direction.\n\nRising volume confirms a move; a breakout on thin volume often fails. Climactic volume after a long move can mark exhaustion.\n\nSuits every timeframe.",
  ),
  toggleStudy(
    "volumeNodes",
    "Volume profile",
    "volume",
    "showVolumeNodes",
    "Traded volume by price level. Volume nodes cover the last 7 days by default.\n\nHigh-volume nodes are prices the market accepted and tends to return to; low-volume gaps are travelled through quickly. Trade reactions at the edges of the big nodes.\n\nSuits 1m to 4h charts.",
    [
      sel(
        "vnDays",
        "Period",
        "7",
        opts([
          ["1", "1 day"],
          ["2", "2 days"],
          ["3", "3 days"],
          ["7", "1 week"],
          ["14", "2 weeks"],
          ["21", "3 weeks"],
          ["28", "4 weeks"],
          ["30", "Month (30 days)"],
        ]),
      ),
    ],
  ),
  toggleStudy(
    "frvp",
    "FRVP",
    "volume",
    "frvp",
    "A volume profile of the range you select on the chart, with its point of control and value area.\n\nUse it to see where the volume of one move or one range was traded: the point of control is the fair price of that stretch, and its value-area edges are where reactions are likely.\n\nSuits every timeframe.",
  ),
  toggleStudy(
    "tpo",
    "TPO profile",
    "volume",
    "showTpo",
    "Time spent at each price (time price opportunities). TPO brackets are 30 min by default, and the value area holds about 70 % of the time.\n\nA wide, balanced profile is a range to fade at its edges; a thin, elongated one is a trend day. A single-print stretch is often revisited.\n\nSuits 1m to 30m charts.",
    [
      sel(
        "tpoDisplay",
        "Display",
        "bars",
        opts([
          ["bars", "Time bars"],
          ["letters", "Letters (classic)"],
        ]),
      ),
      sel(
        "tpoPeriod",
        "Period",
        "day",
        opts([
          ["day", "Today"],
          ["2d", "2 days"],
          ["3d", "3 days"],
          ["week", "This week"],
          ["2w", "2 weeks"],
          ["3w", "3 weeks"],
          ["4w", "4 weeks"],
          ["month", "This month"],
        ]),
      ),
      int("tpoBracketMin", "Bracket, min", 30, 1, 240),
      int("tpoBins", "Price rows", 40, 10, 100),
    ],
  ),
  toggleStudy(
    "weisWave",
    "Volume-swing wave",
    "volume",
    "showWeisWave",
    "The volume summed over each swing of price, written at the swing's end.\n\nCompare waves in the same direction: a new high on a smaller up-wave shows buyers tiring; a push on a big wave that goes nowhere shows absorption.\n\nSuits 1m to 1h charts.",
    [int("weisWaveSwingLen", "Swing length", 3, 2, 20)],
  ),
  toggleStudy(
    "footprint",
    "Footprint",
    "volume",
    "showFootprint",
    "Buy and sell volume at each price inside every bar. Footprint history comes from the service, which starts recording a coin when a chart asks for it (up to 12 coins at once, the one asked about least recently stopping first) and keeps 8 days of it; before that the chart fills in live from the moment it opens.\n\nImbalances (one side several times the other) show aggressive traders; stacked imbalances form zones that often hold on a retest.\n\nSuits 1m to 15m charts, zoomed in.",
    [
      sel(
        "fpView",
        "View",
        "auto",
        opts([
          ["auto", "Auto (by zoom)"],
          ["poc", "POC only"],
          ["cells", "Delta cells"],
          ["profile", "Profile"],
          ["numbers", "Sell × buy numbers"],
        ]),
      ),
      bool("fpShowImb", "Imbalances", true),
      float("fpImbRatio", "Imbalance ratio, ×", 3, 1.5, 10, 0.5),
      bool("fpShowZones", "Stacked imbalance zones", true),
      int("fpImbStack", "Rows in a stack", 3, 2, 8),
      bool("fpMag", "Magnifier", false),
      sel(
        "fpMagCells",
        "Magnifier cells",
        "qty",
        opts([
          ["qty", "Coin"],
          ["usd", "$"],
        ]),
      ),
    ],
  ),
  toggleStudy(
    "walls",
    "Order book walls",
    "volume",
    "showWalls",
    "Large resting orders of the book drawn as lines at their prices, and walls that vanished as faded lines.\n\nA wall that holds while price trades into it is real liquidity; one that is pulled as price approaches was bait. Trade the reaction, not the wall itself.\n\nSuits 1m to 15m charts.",
    [int("maxDeadWallsPerSide", "Keep vanished / side", 5, 0, 20)],
  ),
  toggleStudy(
    "bookHeat",
    "Order Book Heatmap",
    "volume",
    "showBookHeat",
    "The resting liquidity of the order book over time, brighter where more size rested. The book heat map records every second while the chart is open.\n\nPersistent bright bands are liquidity that price tends to react to; bands that vanish as price approaches were spoofed.\n\nSuits 1m to 5m charts.",
    [
      sel(
        "bhTopPct",
        "Show largest",
        "25",
        opts([
          ["100", "All"],
          ["50", "50%"],
          ["25", "25%"],
          ["10", "10%"],
          ["5", "5%"],
        ]),
      ),
      int("bhMinUsd", "Min cell size, $", 0, 0, 100_000_000),
      sel(
        "bhColor",
        "Colour",
        "sides",
        opts([
          ["sides", "Bids / asks"],
          ["heat", "Heat"],
        ]),
      ),
      bool("bhZones", "Liquidity zones", true),
      int("bhZoneCount", "Zones", 5, 1, 20),
      bool("bhMag", "Magnifier", false),
      sel("bhMagCells", "Magnifier cells", "usd", MAG_CELLS_USD_FIRST),
    ],
  ),
  toggleStudy(
    "liquidations",
    "Liquidation heatmap",
    "crypto",
    "liquidations",
    "Where leveraged positions opened on this chart would be liquidated. The liquidation map is an estimate with leverage tiers 100x/50x/25x/10x.\n\nBright clusters attract price: a sweep into one often ends a move. Treat it as a map of likely stops, not as exact orders.\n\nSuits 5m to 4h charts.",
    [
      int("heatPower", "Intensity", 45, 0, 100),
      int("heatBins", "Min price rows", 320, 40, 800),
      bool("heatSmooth", "Smooth", false),
      bool("liqMag", "Magnifier", false),
      sel("liqMagCells", "Magnifier cells", "usd", MAG_CELLS_USD_FIRST),
    ],
  ),
  toggleStudy(
    "prevLevels",
    "Previous levels",
    "levels",
    "showPrevLevels",
    "The previous UTC day's high and low (PDH, PDL), the previous week's high and low (PWH, PWL) and the day's open (DO).\n\nThese levels are watched by everyone: first tests often react, and a clean break with acceptance above or below opens the way to the next one.\n\nSuits 1m to 1h charts.",
  ),
  toggleStudy(
    "globalLevels",
    "Global S/R levels",
    "levels",
    "globalLevels",
    "Support and resistance levels of the higher timeframes near the current price, with round-number and mirror hints.\n\nLevels from W1 and D1 weigh more than those of M5. Expect reactions at the first touch; a level broken and retested from the other side flips its role.\n\nSuits every timeframe.",
    [
      {
        key: "levelTfs",
        label: "Timeframes",
        type: "multi",
        def: { W1: true, D1: true, H4: true, H1: true, M15: true, M5: true },
        options: ["W1", "D1", "H4", "H1", "M15", "M5"].map((v) => ({ value: v, label: v })),
      },
    ],
  ),
  toggleStudy(
    "gravity",
    "Gravity map",
    "levels",
    "gravity",
    "Where liquidity pulls price: the previous day's and week's highs and lows as magnets that glow as price nears them, fair value gaps left by fast moves with how far they are filled, balanced ranges where a bullish and a bearish gap overlap, high-volume bars that moved price little, and the swings price must take out on its way to a magnet.\n\nPrice tends to run to a glowing magnet and to come back into an unfilled gap; a balanced range often holds like a wall.\n\nSuits 5m to 4h charts.",
  ),
  toggleStudy(
    "barTimer",
    "Bar Timer",
    "levels",
    "showBarTimer",
    "The time left until the current bar closes, beside the last price.\n\nUseful to wait for a close before acting on a signal, since a bar can change completely in its last seconds.\n\nSuits every timeframe.",
  ),
  toggleStudy(
    "sessions",
    "Sessions",
    "levels",
    "showSessions",
    "Shaded bands of the main trading sessions. Sessions are Asia 00–09, London 07–16 and New York 12–21 UTC.\n\nVolatility and volume rise at the London and New York opens; the Asian range is often taken out in London. Overlaps carry the most volume.\n\nSuits 1m to 1h charts.",
    [
      bool("sessAsia", "Asia · 00–09 UTC", true, "violet"),
      bool("sessLondon", "London · 07–16 UTC", true, "bull"),
      bool("sessNy", "New York · 12–21 UTC", true, "warn"),
      bool("sessLabels", "Session names", true),
    ],
  ),
  toggleStudy(
    "orderBlocks",
    "Order blocks",
    "levels",
    "showOrderBlocks",
    "The last opposite bar before an impulse that broke structure, drawn as a zone.\n\nOrder blocks were measured at 41–56 % first-return reversals on 4 coins, 1m to 1d, 10 bars forward: an area of interest, not an entry. Wait for a reaction inside the zone before you trade it.\n\nSuits every timeframe.",
    [
      int("orderBlockStructureLen", "Structure, bars", 10, 3, 50),
      float("orderBlockImpulseMult", "Impulse ×", 2, 1, 10, 0.5),
    ],
  ),
  toggleStudy(
    "springUtad",
    "Spring / UTAD",
    "levels",
    "showSpringUtad",
    "A false break below a range that closes back inside (spring), or above it (UTAD).\n\nSpring showed 58–62 % up versus about 50 % on 1m–15m, and no edge above 15m or for UTAD on any timeframe: that is why UTAD is off and the marks stop above 15m by default.\n\nSuits 1m to 15m charts.",
    [
      int("springUtadRangeLen", "Range, bars", 20, 5, 100),
      bool("springShowUtad", "Show UTAD (no measured edge)", false),
      sel(
        "springMaxTfSec",
        "Show up to",
        "900",
        opts([
          ["300", "5m"],
          ["900", "15m"],
          ["3600", "1h"],
          ["0", "Any timeframe"],
        ]),
      ),
    ],
  ),
  toggleStudy(
    "bsuBpu",
    "BSU / BPU",
    "levels",
    "showBsuBpu",
    "A level formed by a turn (BSU) and the later bars that touch it exactly (BPU-1) or nearly (BPU-2).\n\nA level confirmed by such touches is traded on its next approach: the BSU/BPU stop is 20 % of the ATR behind the level, with at least 3:1 take profit.\n\nSuits 5m to 4h charts.",
    [
      int("bsuPivotLen", "Turn, bars each side", 3, 1, 20),
      int("bpu1TolTicks", "Touch tolerance, ticks", 0, 0, 50),
      int("bpuLuftPct", "БПУ-2 luft, % of stop", 20, 0, 100),
    ],
  ),
  toggleStudy(
    "accumulation",
    "Accumulation zones",
    "levels",
    "showAccumulation",
    "Tight boxes where price went sideways before leaving them decisively, found on 4-hour bars.\n\nA box left with force and not revisited marks where large traders built a position; its edge is a level to watch on the first return.\n\nSuits 1h to 1d charts.",
    [
      int("accumMinBars", "Min bars in the box", 8, 4, 40),
      float("accumExitMult", "Exit = N box heights", 1.5, 0.5, 5, 0.25),
      int("accumReturnBars", "No return for N bars", 10, 3, 40),
    ],
  ),
  toggleStudy(
    "pivotZones",
    "Pivot S/R zones",
    "levels",
    "showPivotZones",
    "Zones around clusters of swing highs and lows, as thick as a share of the ATR.\n\nThe more swings a zone gathers, the stronger it is; trade reactions at its edge and treat a close through it as a break.\n\nSuits 15m to 1d charts.",
    [
      int("pivotZonesLen", "Pivot, bars each side", 15, 3, 30),
      float("pivotZonesAtrMult", "Zone thickness, ATR ×", 0.8, 0.1, 3, 0.1),
      int("pivotZonesMaxPerSide", "Max zones per side", 5, 1, 20),
      float("pivotZonesProximityPct", "Cluster band, %", 0.7, 0.1, 2, 0.1),
    ],
  ),
  toggleStudy(
    "trueAtrHud",
    "True ATR HUD",
    "volatility",
    "showTrueAtr",
    "The daily range of normal days (news spikes and dead days left out), how much of it today has already travelled, and the widest stop and nearest 3:1 target it allows, in a box you can drag anywhere on the chart.\n\nWith most of the range spent there is little energy left for a new move. A stop of a fifth of the range sits beyond ordinary noise.\n\nSuits every timeframe.",
  ),
];
