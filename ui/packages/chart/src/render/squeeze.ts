// How hard the candle painter squeezes the visible bars: past 500 visible bars it merges them in
// groups (see paintCandles), and bars narrower than a few pixels are too thin to read apart.

import { MAX_VISIBLE_CANDLES } from "./candles";

/** How many bars the painter merges into one: 1 up to 500 visible bars. */
export function squeezeLevel(visible: number, maxVisible = MAX_VISIBLE_CANDLES): number {
  return visible > maxVisible ? Math.ceil(visible / maxVisible) : 1;
}
