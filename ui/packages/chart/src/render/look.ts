// The look every chart shares: the price/time grid and the crosshair.

export interface ChartLook {
  gridMode: "off" | "percent" | "price";
  /** Percent of the mid price per grid step. */
  gridPercent: number;
  /** Price units per grid step. */
  gridPrice: number;
  /** Vertical lines at the time axis's labels. */
  gridTime: boolean;
  crossStyle: "dash" | "solid" | "dot";
  crossWidth: 1 | 2;
  crossColor: "mid" | "hi" | "acc";
  crossMode: "both" | "h" | "v" | "off";
  crossLabels: boolean;
  watermark: boolean;
}

export const DEFAULT_CHART_LOOK: Readonly<ChartLook> = Object.freeze({
  gridMode: "off",
  gridPercent: 0.5,
  gridPrice: 100,
  gridTime: false,
  crossStyle: "dash",
  crossWidth: 1,
  crossColor: "mid",
  crossMode: "both",
  crossLabels: true,
  watermark: true,
});

export const GRID_PRICE_STEPS = [
  0.0001, 0.0005, 0.001, 0.005, 0.01, 0.05, 0.1, 0.5, 1, 5, 10, 25, 50, 100, 200, 250, 500, 1000,
  2000, 5000, 10000,
] as const;

const MAX_GRID_LINES = 60;

/** Prices of the horizontal grid lines inside [low, high]; none when the grid is off or would
 *  need more than 60 lines. Rounded to 8 decimals so lines do not crawl while the range moves. */
export function gridPrices(low: number, high: number, look: ChartLook): number[] {
  if (look.gridMode === "off" || !(high > low)) return [];
  let step = look.gridPrice;
  if (look.gridMode === "percent") {
    const raw = ((low + high) / 2) * (look.gridPercent / 100);
    step = GRID_PRICE_STEPS[0];
    for (const s of GRID_PRICE_STEPS) {
      // Strictly nearer only: a tie keeps the smaller step.
      if (Math.abs(s - raw) < Math.abs(step - raw)) step = s;
    }
  }
  if (!(step > 0)) return [];
  const first = Math.ceil(low / step);
  const last = Math.floor(high / step);
  if (last - first + 1 > MAX_GRID_LINES) return [];
  const out: number[] = [];
  for (let i = first; i <= last; i++) out.push(Math.round(i * step * 1e8) / 1e8);
  return out;
}

const LINE_STYLE: Readonly<Record<ChartLook["crossStyle"], string>> = {
  solid: "solid",
  dot: "dotted",
  dash: "dashed",
};

/** The crosshair's CSS under `scope` (the plot box's selector): line style, width and theme
 *  colour, and which of the two lines shows. */
export function crosshairCss(
  look: ChartLook,
  colors: Readonly<Record<string, string | undefined>>,
  scope: string,
): string {
  const style = LINE_STYLE[look.crossStyle] ?? "dashed";
  const color = colors[look.crossColor] ?? colors.mid ?? "#8C96AC";
  const line = `${look.crossWidth}px ${style} ${color}`;
  const vertical = look.crossMode === "both" || look.crossMode === "v";
  const horizontal = look.crossMode === "both" || look.crossMode === "h";
  return (
    `${scope} .u-hz .u-cursor-x{border-right:${line};${vertical ? "" : "display:none;"}}` +
    `${scope} .u-hz .u-cursor-y{border-bottom:${line};${horizontal ? "" : "display:none;"}}`
  );
}
