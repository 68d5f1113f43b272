// The icon set: 20 × 20 unit outline drawings on a 16 × 16 live area, stroked in the current text
// colour at 1.5 with round caps and joins. Fills are only small dots and the few shapes whose
// meaning needs one (hot heat-map cells, the densest book band, the filled star).

import type { SVGProps } from "react";

export interface IconProps extends SVGProps<SVGSVGElement> {
  size?: number;
}

interface IconSpec {
  /** Main strokes. */
  d: string;
  /** Secondary strokes, drawn fainter. */
  faint?: string;
  /** Solid dots: x, y and an optional radius. */
  dots?: readonly (readonly [number, number, number?])[];
  /** Filled shapes. */
  fill?: string;
}

function makeIcon(spec: IconSpec, name: string) {
  function Icon({ size = 18, style, ...rest }: IconProps) {
    return (
      <svg
        width={size}
        height={size}
        viewBox="0 0 20 20"
        fill="none"
        stroke="currentColor"
        strokeWidth={1.5}
        strokeLinecap="round"
        strokeLinejoin="round"
        aria-hidden="true"
        focusable="false"
        style={{ display: "block", flexShrink: 0, ...style }}
        {...rest}
      >
        {spec.fill !== undefined && <path d={spec.fill} fill="currentColor" stroke="none" />}
        {spec.faint !== undefined && <path d={spec.faint} opacity={0.45} />}
        <path d={spec.d} />
        {spec.dots?.map(([x, y, r = 1.2]) => (
          <circle key={`${x},${y}`} cx={x} cy={y} r={r} fill="currentColor" stroke="none" />
        ))}
      </svg>
    );
  }
  Icon.displayName = name;
  return Icon;
}

// Shell and section rail.
export const IconTerminal = makeIcon(
  { d: "M3 4h14v12H3z M6 8l2.5 2L6 12 M10 12h4" },
  "IconTerminal",
);
export const IconBots = makeIcon(
  {
    d: "M5 7h10v9H5z M10 7V4 M3 11v2 M17 11v2",
    dots: [
      [8, 11],
      [12, 11],
      [10, 3.5],
    ],
  },
  "IconBots",
);
export const IconRadar = makeIcon(
  {
    d: "M10 10l5-5 M17 10a7 7 0 1 1-7-7",
    faint: "M13.5 10a3.5 3.5 0 1 1-3.5-3.5",
    dots: [[10, 10]],
  },
  "IconRadar",
);
export const IconHistory = makeIcon(
  { d: "M3.5 10a6.5 6.5 0 1 0 2-4.7 M3 3v3h3 M10 6.5V10l2.5 1.5" },
  "IconHistory",
);
export const IconSettings = makeIcon(
  {
    d: "M10 2.5v2 M10 15.5v2 M2.5 10h2 M15.5 10h2 M4.7 4.7l1.4 1.4 M13.9 13.9l1.4 1.4 M4.7 15.3l1.4-1.4 M13.9 6.1l1.4-1.4 M14 10a4 4 0 1 1-8 0 4 4 0 0 1 8 0z",
    dots: [[10, 10]],
  },
  "IconSettings",
);
export const IconClose = makeIcon({ d: "M5 5l10 10 M15 5L5 15" }, "IconClose");
export const IconLock = makeIcon(
  { d: "M5 9h10v8H5z M7 9V6.5a3 3 0 0 1 6 0V9", dots: [[10, 13]] },
  "IconLock",
);
export const IconLockOpen = makeIcon(
  { d: "M5 9h10v8H5z M7 9V6.5a3 3 0 0 1 5.8-1", dots: [[10, 13]] },
  "IconLockOpen",
);
export const IconChevronDown = makeIcon({ d: "M5.5 8l4.5 4.5L14.5 8" }, "IconChevronDown");
export const IconChain = makeIcon(
  { d: "M8.5 11.5l3-3 M6.5 9.5l-2 2a2.8 2.8 0 0 0 4 4l2-2 M13.5 10.5l2-2a2.8 2.8 0 0 0-4-4l-2 2" },
  "IconChain",
);
export const IconLayers = makeIcon(
  { d: "M10 3l7 4-7 4-7-4z", faint: "M3 10.5l7 4 7-4 M3 14l7 4 7-4" },
  "IconLayers",
);
export const IconChart = makeIcon(
  { d: "M3 17h14 M5 13l3.5-4 3 2.5L16 5", faint: "M3 3v14" },
  "IconChart",
);
export const IconLadder = makeIcon(
  { d: "M4 3v14 M16 3v14 M4 6.5h12 M4 10h12 M4 13.5h12" },
  "IconLadder",
);
export const IconTradeAction = makeIcon(
  { d: "M6 16V5 M3.5 7.5L6 5l2.5 2.5 M14 4v11 M11.5 12.5L14 15l2.5-2.5" },
  "IconTradeAction",
);
export const IconGrid = makeIcon(
  { d: "M3 3h6v6H3z M11 3h6v6h-6z M3 11h6v6H3z M11 11h6v6h-6z" },
  "IconGrid",
);

// Window buttons, drawn for a 14 px rendering.
export const IconWinMin = makeIcon({ d: "M5 13h10" }, "IconWinMin");
export const IconWinMax = makeIcon({ d: "M10 3.5l6.5 6.5-6.5 6.5L3.5 10z" }, "IconWinMax");
export const IconWinRestore = makeIcon(
  { d: "M7.5 5l5 5-5 5-5-5z", faint: "M12.5 5l5 5-5 5" },
  "IconWinRestore",
);
export const IconWinClose = makeIcon({ d: "M6 6l8 8 M14 6l-8 8" }, "IconWinClose");

// Account.
export const IconUser = makeIcon(
  { d: "M13 7a3 3 0 1 1-6 0 3 3 0 0 1 6 0z M4 17a6 6 0 0 1 12 0" },
  "IconUser",
);
export const IconSignOut = makeIcon({ d: "M8 4H4v12h4 M9 10h8 M14 7l3 3-3 3" }, "IconSignOut");
export const IconKey = makeIcon(
  { d: "M10 10l7 7 M14 14l2-2 M12 12l1.5-1.5 M10 7a4 4 0 1 1-8 0 4 4 0 0 1 8 0z" },
  "IconKey",
);
export const IconSun = makeIcon(
  {
    d: "M13 10a3 3 0 1 1-6 0 3 3 0 0 1 6 0z M10 2.5v2 M10 15.5v2 M2.5 10h2 M15.5 10h2 M4.7 4.7l1.4 1.4 M13.9 13.9l1.4 1.4 M4.7 15.3l1.4-1.4 M13.9 6.1l1.4-1.4",
  },
  "IconSun",
);

// Market and status.
export const IconBolt = makeIcon({ d: "M11 2.5L5 11h5l-1 6.5L15 9h-5z" }, "IconBolt");
export const IconBell = makeIcon(
  { d: "M5 14V9a5 5 0 0 1 10 0v5l1.5 1.5h-13z M8.5 17.5h3" },
  "IconBell",
);
export const IconBellDot = makeIcon(
  { d: "M5 14V9a5 5 0 0 1 7-4.6 M15 10v4l1.5 1.5h-13L5 14 M8.5 17.5h3", dots: [[15.5, 5, 2]] },
  "IconBellDot",
);
export const IconMagnet = makeIcon(
  { d: "M5 3v7a5 5 0 0 0 10 0V3 M5 6h3 M12 6h3 M8 3v7a2 2 0 0 0 4 0V3" },
  "IconMagnet",
);
export const IconActivity = makeIcon({ d: "M2.5 10h3l2-5 4 10 2-5h4" }, "IconActivity");
export const IconHeat = makeIcon(
  {
    d: "M3 3h14v14H3z",
    faint: "M3 7.7h14 M3 12.3h14 M7.7 3v14 M12.3 3v14",
    fill: "M7.7 7.7h4.6v4.6H7.7z M12.3 3H17v4.7h-4.7z",
  },
  "IconHeat",
);
export const IconPosition = makeIcon(
  { d: "M3 13l4-4 3 3 7-7 M13 5h4v4", faint: "M3 17h14" },
  "IconPosition",
);

// Drawing tools.
export const IconCursor = makeIcon({ d: "M5 3l10 6-4.5 1.2L8.5 15z" }, "IconCursor");
export const IconTrendLine = makeIcon(
  {
    d: "M4.5 15.5l11-11",
    dots: [
      [4.5, 15.5, 1.6],
      [15.5, 4.5, 1.6],
    ],
  },
  "IconTrendLine",
);
export const IconHLine = makeIcon({ d: "M2.5 10h15", dots: [[10, 10, 1.6]] }, "IconHLine");
export const IconRay = makeIcon({ d: "M4.5 14l13-7", dots: [[4.5, 14, 1.6]] }, "IconRay");
export const IconRect = makeIcon(
  {
    d: "M4 5h12v10H4z",
    dots: [
      [4, 5],
      [16, 15],
    ],
  },
  "IconRect",
);
export const IconTriangle = makeIcon({ d: "M10 3.5l7 12.5H3z" }, "IconTriangle");
export const IconArrow = makeIcon({ d: "M4 16L16 4 M9 4h7v7" }, "IconArrow");
export const IconLongEntry = makeIcon(
  { d: "M3 11h14 M10 16V5 M7 8l3-3 3 3", faint: "M3 6h14" },
  "IconLongEntry",
);
export const IconShortEntry = makeIcon(
  { d: "M3 9h14 M10 4v11 M7 12l3 3 3-3", faint: "M3 14h14" },
  "IconShortEntry",
);
export const IconText = makeIcon({ d: "M4 5V4h12v1 M10 4v12 M7.5 16h5" }, "IconText");
export const IconFib = makeIcon(
  { d: "M3 4h14 M3 16h14", faint: "M3 8h14 M3 10.5h14 M3 13h14" },
  "IconFib",
);

// Navigation (section rail only).
export const IconNavMarket = makeIcon(
  {
    d: "M3 5h14 M3 10h14 M3 15h14",
    dots: [
      [6, 5, 1.4],
      [11, 10, 1.4],
      [8, 15, 1.4],
    ],
  },
  "IconNavMarket",
);
export const IconNavOnchain = makeIcon(
  { d: "M3 6h5v5H3z M12 9h5v5h-5z M8 8.5h4 M5.5 11v4h6.5" },
  "IconNavOnchain",
);
export const IconNavSituations = makeIcon(
  { d: "M10 2.5l2.2 4.6 5 .7-3.6 3.5.9 5-4.5-2.4-4.5 2.4.9-5L2.8 7.8l5-.7z" },
  "IconNavSituations",
);

// Chart indicators and studies.
export const IconGravity = makeIcon(
  { d: "M3 10h14", faint: "M5 6.5h10 M5 13.5h10", dots: [[10, 10, 2]] },
  "IconGravity",
);
export const IconFRVP = makeIcon({ d: "M3 3v14 M3 5h6 M3 8h10 M3 11h13 M3 14h7" }, "IconFRVP");
export const IconAtr = makeIcon({ d: "M3 14l4-8 3 5 3-3 4 6", faint: "M3 17h14" }, "IconAtr");
export const IconRSI = makeIcon(
  { d: "M3 12c2-6 4-6 5-1s3 5 4 0 3-6 5-4", faint: "M3 6h14 M3 15h14" },
  "IconRSI",
);
export const IconWalls = makeIcon(
  { d: "M4 3v14 M9 6v11 M14 4v13", faint: "M2.5 17h15" },
  "IconWalls",
);
export const IconPivot = makeIcon(
  { d: "M3 6h14 M3 14h14", faint: "M3 10h14", dots: [[10, 10, 1.6]] },
  "IconPivot",
);
export const IconLevels = makeIcon({ d: "M3 5h9 M6 10h11 M3 15h8" }, "IconLevels");
export const IconVolumeNodes = makeIcon(
  { d: "M17 3v14 M17 6h-5 M17 10h-11 M17 14h-7", dots: [[6, 10, 1.6]] },
  "IconVolumeNodes",
);
export const IconAnchoredVwap = makeIcon(
  { d: "M4 15c3-1 4-6 7-7s4 0 5-3", dots: [[4, 15, 1.8]] },
  "IconAnchoredVwap",
);
export const IconVolumeSwing = makeIcon(
  { d: "M3 14l4-6 4 5 6-9", faint: "M3 17h2 M7 17h2 M11 17h2 M15 17h2" },
  "IconVolumeSwing",
);
export const IconSpringUtad = makeIcon(
  { d: "M3 8h14 M3 12c2 0 3 4 5 4s2-6 4-6 3 2 5 2" },
  "IconSpringUtad",
);
export const IconOrderBlock = makeIcon(
  { d: "M4 7h12v6H4z", faint: "M2.5 10h1.5 M16 10h1.5" },
  "IconOrderBlock",
);
export const IconTpoProfile = makeIcon(
  { d: "M3 4h3 M3 7h7 M3 10h11 M3 13h6 M3 16h4" },
  "IconTpoProfile",
);
export const IconLevelTouches = makeIcon(
  {
    d: "M3 8h14",
    dots: [
      [6, 8, 1.6],
      [11, 8, 1.6],
      [15, 8, 1.6],
    ],
    faint: "M3 14l3-6 5 6 4-6",
  },
  "IconLevelTouches",
);
export const IconAccum = makeIcon(
  { d: "M3 7h14v6H3z", faint: "M5 10h2 M9 10h2 M13 10h2" },
  "IconAccum",
);
export const IconMA = makeIcon({ d: "M3 13c3-4 5-5 7-4s4 1 7-4" }, "IconMA");
export const IconMACD = makeIcon(
  { d: "M3 8c3-3 6-3 8 0s4 3 6 0", faint: "M5 15v-3 M8 15v-2 M12 15v2 M15 15v3 M3 15h14" },
  "IconMACD",
);
export const IconStoch = makeIcon(
  { d: "M3 13l3-6 3 6 3-6 3 6 2-3", faint: "M3 5h14 M3 15h14" },
  "IconStoch",
);
export const IconSuperTrend = makeIcon(
  { d: "M3 14h5v-4h4V6h5", faint: "M3 10l5-3 4 4 5-6" },
  "IconSuperTrend",
);
export const IconBollinger = makeIcon(
  { d: "M3 11c4-3 7 1 14-3", faint: "M3 7c4-3 7 1 14-3 M3 15c4-3 7 1 14-3" },
  "IconBollinger",
);
export const IconOpenInterest = makeIcon(
  { d: "M3 16V8 M7 16V5 M11 16v-6 M15 16V4", faint: "M2.5 16h15" },
  "IconOpenInterest",
);
export const IconFunding = makeIcon(
  {
    d: "M16 10a6 6 0 1 1-6-6 M10 6.5v7 M12 8h-2.5a1.25 1.25 0 0 0 0 2.5h1a1.25 1.25 0 0 1 0 2.5H8",
  },
  "IconFunding",
);
export const IconBigTrades = makeIcon(
  { d: "M17 10a4 4 0 1 1-8 0 4 4 0 0 1 8 0z", faint: "M6 10a2 2 0 1 1-4 0 2 2 0 0 1 4 0z" },
  "IconBigTrades",
);
export const IconVwap = makeIcon({ d: "M3 12c3 0 4-5 7-5s4 5 7 5", faint: "M3 16h14" }, "IconVwap");
export const IconVwapWeekly = makeIcon(
  { d: "M3 12c3 0 4-5 7-5s4 5 7 5 M7 16l1.5-3 1.5 3 1.5-3 1.5 3" },
  "IconVwapWeekly",
);
export const IconVwapMonthly = makeIcon(
  { d: "M3 12c3 0 4-5 7-5s4 5 7 5 M7 16.5v-3l3 2 3-2v3" },
  "IconVwapMonthly",
);
export const IconVolumeBars = makeIcon(
  { d: "M4 17v-5 M8 17V8 M12 17v-7 M16 17V5" },
  "IconVolumeBars",
);
export const IconDelta = makeIcon({ d: "M10 4l6.5 12h-13z", faint: "M10 9v4" }, "IconDelta");
export const IconCvd = makeIcon({ d: "M3 15l4-3 3 1 7-8", faint: "M3 10h14" }, "IconCvd");
export const IconFootprint = makeIcon(
  { d: "M4 3h12v14H4z M10 3v14", faint: "M4 7.5h12 M4 12h12" },
  "IconFootprint",
);
export const IconBookHeat = makeIcon(
  { d: "M3 3h14v14H3z", faint: "M3 6.5h14 M3 13.5h14", fill: "M3 8.5h14v3H3z" },
  "IconBookHeat",
);
export const IconPrevLevels = makeIcon(
  { d: "M3 6h8 M3 14h8 M14 4l3 3-3 3", faint: "M11 6h6 M11 14h6" },
  "IconPrevLevels",
);
export const IconBarTimer = makeIcon(
  { d: "M16 11a6 6 0 1 1-12 0 6 6 0 0 1 12 0z M10 8v3l2 1.5 M8.5 2.5h3" },
  "IconBarTimer",
);
export const IconSessions = makeIcon(
  { d: "M3 4h4v12H3z M13 4h4v12h-4z", faint: "M8 10h4" },
  "IconSessions",
);
export const IconTrueAtr = makeIcon(
  { d: "M3 14l4-8 3 5 3-3 4 6", faint: "M3 4h14 M3 17h14" },
  "IconTrueAtr",
);
export const IconCalc = makeIcon(
  {
    d: "M5 3h10v14H5z M7.5 5.5h5v3h-5z",
    dots: [
      [8, 12],
      [12, 12],
      [8, 15],
      [12, 15],
    ],
  },
  "IconCalc",
);
export const IconPivotZones = makeIcon({ d: "M3 5h14v3H3z M3 12h14v3H3z" }, "IconPivotZones");

// Quick-bar pin.
const STAR = "M10 2.8l2.1 4.4 4.8.6-3.5 3.3.9 4.8L10 13.6l-4.3 2.3.9-4.8L3.1 7.8l4.8-.6z";
export const IconStar = makeIcon({ d: STAR }, "IconStar");
export const IconStarFilled = makeIcon({ d: STAR, fill: STAR }, "IconStarFilled");

// Ladder header and market pickers.
export const IconFocusRows = makeIcon(
  { d: "M3 7h14 M3 13h14 M6 10h8", faint: "M3 4h14 M3 16h14" },
  "IconFocusRows",
);
export const IconLadderCalibrate = makeIcon(
  { d: "M4 3v14 M16 3v14 M4 7h12 M4 13h12 M10 9v2" },
  "IconLadderCalibrate",
);
export const IconClusterTf = makeIcon(
  { d: "M3 4h6v12H3z M11 4h6v12h-6z", faint: "M3 8h6 M3 12h6 M11 8h6 M11 12h6" },
  "IconClusterTf",
);
export const IconVenueSource = makeIcon(
  { d: "M10 3v9 M6.5 8.5L10 12l3.5-3.5 M3 15h14", faint: "M3 17.5h14" },
  "IconVenueSource",
);
export const IconLoupe = makeIcon(
  { d: "M14 8.5a5.5 5.5 0 1 1-11 0 5.5 5.5 0 0 1 11 0z M12.5 12.5L17 17" },
  "IconLoupe",
);
export const IconMarketFutures = makeIcon(
  { d: "M3 15l4-4 3 2 7-8 M13 5h4v4", faint: "M3 17.5h14" },
  "IconMarketFutures",
);
export const IconMarketSpot = makeIcon(
  { d: "M16 10a6 6 0 1 1-12 0 6 6 0 0 1 12 0z", dots: [[10, 10, 2]] },
  "IconMarketSpot",
);
