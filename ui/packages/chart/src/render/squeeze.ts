// How hard the candle painter squeezes the visible bars: past 500 visible bars it merges them in
// groups (see paintCandles), and bars narrower than a few pixels are too thin to read apart.

import { MAX_VISIBLE_CANDLES } from "./candles";

/** Whether the visible bars are drawn thinner than `threshold` CSS px each. */
export function isSqueezed(
  plotWidthCss: number,
  visible: number,
  maxVisible = MAX_VISIBLE_CANDLES,
  threshold = 3,
): boolean {
  if (!(plotWidthCss > 0) || !(visible > 0)) return false;
  return plotWidthCss / Math.min(visible, maxVisible) < threshold;
}

/** How many bars the painter merges into one: 1 up to 500 visible bars. */
export function squeezeLevel(visible: number, maxVisible = MAX_VISIBLE_CANDLES): number {
  return visible > maxVisible ? Math.ceil(visible / maxVisible) : 1;
}
