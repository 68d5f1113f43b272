// The executed-trade conveyor: prints above the fly-out floor ride a belt from the depth cell
// toward the newest footprint column. Prints close in time and price merge into one flight, and a
// bot run rides as one marker, so the belt advances per burst of trading rather than per print.

import type { HitModel } from "./hits";
import type { RawTrade } from "../../market/book/tradeList";

export const MERGE_MS = 85;
export const MERGE_STEPS = 3;
export const MAX_FLIGHTS = 49;
export const MAX_SLOTS = 40;
export const BOT_COLOUR = "#8B7CFF";

export interface ConveyorTrade extends RawTrade {
  orderType?: string;
}

export interface Flight {
  price: number;
  value: number;
  buy: number;
  sell: number;
  market: boolean;
  bot: boolean;
  botCount: number;
  /** The value of the run's first print on this flight. */
  botUsd: number;
  seq: number;
  createdAt: number;
}

export function conveyorSlots(tickCount: number): number {
  return Math.min(MAX_SLOTS, Math.max(8, Math.round(tickCount)));
}

export interface ConveyorOptions {
  /** Fly-out floor in dollars; prints below it stay off the belt unless they are a bot's. */
  floorUsd: number;
  showBots: boolean;
  step: number;
}

export class Conveyor {
  flights: Flight[] = [];
  private seq = 0;

  constructor(private readonly hits: HitModel) {}

  /** Feeds one print; `now` stamps a print without its own time and the flights it creates. */
  add(t: ConveyorTrade, opts: ConveyorOptions, now: number): void {
    const value = t.price * t.qty;
    const side = t.isBuyerMaker ? "sell" : "buy";
    const ts = t.ts || now;
    const isMarket = t.orderType === "MARKET";
    this.hits.addPrint({ ts, price: t.price, qty: t.qty, side, market: isMarket });
    const bot = this.hits.isBotPrint(ts, t.price);
    const floor = opts.floorUsd;
    if (bot && (!opts.showBots || (Number.isFinite(floor) && value < floor * 0.25))) return;
    if (!bot && value < floor) return;
    const botCount = bot ? this.hits.botRun().length : 0;
    const whale = this.hits.warm && this.hits.classifyUsd(value) === "whale";
    const buy = side === "buy" ? value : 0;
    const sell = side === "sell" ? value : 0;
    const market = isMarket || whale;
    const newest = this.flights[this.flights.length - 1];
    let into: Flight | undefined;
    if (bot) {
      into = [...this.flights].reverse().find((f) => f.bot);
    } else if (
      newest !== undefined &&
      !newest.bot &&
      now - newest.createdAt < MERGE_MS &&
      Math.abs(newest.price - t.price) <= MERGE_STEPS * opts.step + 1e-12
    ) {
      into = newest;
    }
    if (into) {
      into.value += value;
      into.buy += buy;
      into.sell += sell;
      into.price = t.price;
      into.market ||= market;
      into.botCount = Math.max(into.botCount, botCount);
      return;
    }
    if (this.flights.length > MAX_FLIGHTS - 1) this.flights.shift();
    this.flights.push({
      price: t.price,
      value,
      buy,
      sell,
      market,
      bot,
      botCount,
      botUsd: bot ? value : 0,
      seq: ++this.seq,
      createdAt: now,
    });
  }

  get newestSeq(): number {
    return this.seq;
  }
}

/** Where a flight `k` sequence numbers older than the newest sits on the belt, or null when it
 *  has ridden off. */
export function flightX(k: number, slots: number, xNew: number, xOld: number): number | null {
  if (k >= slots || k < 0) return null;
  return xNew - (k * (xNew - xOld)) / slots;
}

export function flightAlpha(k: number, slots: number): number {
  return 1 - (k / slots) * 0.78;
}

export function flightRadius(value: number, sizeScale: number): number {
  return (3 + Math.min(7, value / 40_000)) * (sizeScale || 1);
}
