// The preview ladder's market: a book of 500 levels a side around 61,300 that breathes with
// time, two walls, occasional market prints, and a demo long whose stop and second target trail
// upward, so every order-book and marker setting has something to act on.

import type { BookMsg } from "../../market/book/model";
import type { RawTrade } from "../../market/book/tradeList";
import type { MyOrder } from "../../terminal/ladder/ladderView";

export const PREVIEW_SYMBOL = "BTCUSDT";
export const PREVIEW_TICK = 0.1;
/** The middle of the preview's book, about which its market prints. */
export const PREVIEW_MID = 61_300;
const LEVELS = 500;
const SPACING = PREVIEW_MID * 0.00006;

const toTick = (p: number) => Math.round(p / PREVIEW_TICK) * PREVIEW_TICK;

/** The book `t` ms after the preview started. */
export function syntheticBook(t: number): BookMsg {
  const side = (dir: 1 | -1, wallAt: number, wallUsd: number): [number, number][] =>
    Array.from({ length: LEVELS }, (_, i) => {
      const price = toTick(PREVIEW_MID + dir * (i + 1) * SPACING);
      let usd =
        140_000 * Math.exp(-i / 140) * (0.35 + 1.3 * Math.abs(Math.sin(12.9 * i + t / 900)));
      if (Math.abs(price - wallAt) <= 2 * SPACING) usd += wallUsd;
      return [price, usd / PREVIEW_MID];
    });
  return {
    symbol: PREVIEW_SYMBOL,
    bids: side(-1, PREVIEW_MID * 0.996, 5_500_000),
    asks: side(1, PREVIEW_MID * 1.005, 4_200_000),
    seq: Math.floor(t / 100),
  };
}

/** A market print within ±0.1 % of the mid, of 20,000 to 620,000 dollars, either side. */
export function syntheticPrint(random: () => number, ts: number): RawTrade {
  const price = toTick(PREVIEW_MID * (1 + (random() * 2 - 1) * 0.001));
  return { price, qty: (20_000 + random() * 600_000) / price, isBuyerMaker: random() < 0.5, ts };
}

export const DEMO_ENTRY = 61_245;
export const DEMO_SIZE = 0.0016;

/** The demo position's stop and targets: the stop and the second target trail upward by 7
 *  every 3.5 s through six steps, then start over. */
export function demoOrders(t: number): MyOrder[] {
  const up = 7 * (Math.floor(t / 3500) % 7);
  const leg = (price: number, kind: "SL" | "TP", trailGap?: number): MyOrder => ({
    price,
    side: "SELL",
    qty: kind === "SL" ? 0 : DEMO_SIZE / 3,
    kind,
    pending: false,
    ...(trailGap === undefined ? {} : { trailing: true, trailGap }),
  });
  return [
    leg(61_095 + up, "SL", 205),
    leg(61_420, "TP"),
    leg(61_560 + up, "TP", 160),
    leg(61_720, "TP"),
  ];
}
