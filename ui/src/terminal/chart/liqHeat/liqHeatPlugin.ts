// Paints the liquidation heat map under the candles: each gap-free run of bars is one scaled copy
// of the map's image, from half a bar before its first bar to half a bar after its last, between
// the map's price bounds, clipped to the price pane.

import type uPlot from "uplot";
import { VOLUME_PANE_FRACTION } from "@halvern/chart";
import type { LiqHeatCache } from "./liqHeatmap";

/** What the painter reads on every paint: the current map, if any, and the smoothing switch. */
export interface LiqHeatHolder {
  value: LiqHeatCache | null;
  smooth: boolean;
}

/** The image of each map, made on its first paint and dropped with it. */
const images = new WeakMap<LiqHeatCache, CanvasImageSource>();

function imageOf(cache: LiqHeatCache): CanvasImageSource | null {
  let img = images.get(cache);
  if (img !== undefined) return img;
  const canvas = document.createElement("canvas");
  canvas.width = cache.cols;
  canvas.height = cache.bins;
  const ctx = canvas.getContext("2d");
  if (ctx === null) return null;
  ctx.putImageData(new ImageData(cache.pixels, cache.cols, cache.bins), 0, 0);
  img = canvas;
  images.set(cache, img);
  return img;
}

/** `image` turns a map into something drawable (a canvas of its pixels in the page). */
export function liqHeatPlugin(
  holder: LiqHeatHolder,
  image: (cache: LiqHeatCache) => CanvasImageSource | null = imageOf,
): uPlot.Plugin {
  return {
    hooks: {
      draw: (u) => {
        const cache = holder.value;
        if (cache === null) return;
        const { left, top, width, height } = u.bbox;
        const yTop = u.valToPos(cache.pMax, "y", true);
        const yBottom = u.valToPos(cache.pMin, "y", true);
        if (!(yBottom > yTop)) return;
        const img = image(cache);
        if (img === null) return;
        const ctx = u.ctx;
        ctx.save();
        ctx.beginPath();
        ctx.rect(left, top, width, height * (1 - VOLUME_PANE_FRACTION));
        ctx.clip();
        ctx.imageSmoothingEnabled = holder.smooth;
        for (const s of cache.segments) {
          const x0 = u.valToPos(s.t0 - cache.halfBar, "x", true);
          const x1 = u.valToPos(s.t1 + cache.halfBar, "x", true);
          if (!(x1 > left) || !(x0 < left + width)) continue;
          ctx.drawImage(
            img,
            s.c0,
            0,
            s.c1 - s.c0 + 1,
            cache.bins,
            x0,
            yTop,
            x1 - x0,
            yBottom - yTop,
          );
        }
        ctx.restore();
      },
    },
  };
}
