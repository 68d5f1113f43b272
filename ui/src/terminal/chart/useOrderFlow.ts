// The chart panel's order-flow overlays: the footprint's two layers and the book heat map bound
// to the panel's settings, and the book sampled once a second while the panel has a book model
// (whether or not the heat map is shown, so switching it on shows the history already seen).

import { useEffect, useState } from "react";
import type uPlot from "uplot";
import {
  MAX_VISIBLE_CANDLES,
  bookHeatPlugin,
  estimateTick,
  footprintPlugins,
  recordBook,
  type BookSide,
  type FpBar,
  type LiveClusters,
} from "@halvern/chart";
import type { ChartSettings } from "../../settings/chartSettings";
import type { OverlaySlot } from "./chartPlot";
import { feedOverlay } from "./overlayFeeder";

/** The order book as the session's ladder model holds it. */
export interface BookModel extends BookSide {
  bestBid: () => number | null;
  bestAsk: () => number | null;
}

/** What the panel's host gives for the order-flow overlays. */
export interface OrderFlowProps {
  /** The symbol's live cluster model: the footprint's forming minutes. */
  clusterModel?: LiveClusters;
  /** The symbol's order book: the heat map's samples. */
  bookModel?: BookModel;
}

interface OrderFlowInputs extends OrderFlowProps {
  symbol: string;
  tfSec: number;
  settings: ChartSettings;
  tick: number;
}

export interface OrderFlow {
  slots: Partial<Record<OverlaySlot, uPlot.Plugin>>;
  ownedByFootprint: (time: number) => boolean;
  footprintBars: () => readonly FpBar[];
  /** The panel's newest inputs, read by the plugins on every paint. */
  update: (inputs: OrderFlowInputs) => void;
  /** One sample of the book; a book without both best prices is skipped. */
  sampleBook: () => null;
  hasBook: () => boolean;
}

const BOOK_SAMPLE_MS = 1000;

export function createOrderFlow(first: OrderFlowInputs): OrderFlow {
  let inputs = first;
  const read = () => inputs;
  const fp = footprintPlugins({
    enabled: () => read().settings.showFootprint,
    symbol: () => read().symbol,
    tfSec: () => read().tfSec,
    clusterModel: () => read().clusterModel,
    settings: () => read().settings,
    maxVisibleCandles: MAX_VISIBLE_CANDLES,
  });
  const heat = bookHeatPlugin({
    enabled: () => read().settings.showBookHeat,
    symbol: () => read().symbol,
    tfSec: () => read().tfSec,
    settings: () => read().settings,
  });
  return {
    slots: { footprintUnder: fp.under, footprintOver: fp.over, bookHeat: heat },
    ownedByFootprint: (t) => fp.owned()?.(t) ?? false,
    footprintBars: fp.bars,
    update: (next) => {
      inputs = next;
    },
    sampleBook: () => sampleBook(inputs),
    hasBook: () => inputs.bookModel !== undefined,
  };
}

function sampleBook(inputs: OrderFlowInputs): null {
  const book = inputs.bookModel;
  const bid = book?.bestBid() ?? null;
  const ask = book?.bestAsk() ?? null;
  if (book === undefined || bid === null || ask === null) return null;
  const mid = (bid + ask) / 2;
  const tick = inputs.tick > 0 ? inputs.tick : estimateTick(mid);
  recordBook(inputs.symbol, book, mid, tick, Math.floor(Date.now() / 1000));
  return null;
}

export function useOrderFlow(inputs: OrderFlowInputs): OrderFlow {
  const [flow] = useState(() => createOrderFlow(inputs));
  useEffect(() => flow.update(inputs));
  const hasBook = inputs.bookModel !== undefined;
  useEffect(() => {
    const feeder = feedOverlay({
      on: flow.hasBook,
      inputs: () => undefined,
      compute: flow.sampleBook,
      cadenceMs: BOOK_SAMPLE_MS,
      holder: { value: null },
      repaint: () => {},
    });
    feeder.refresh();
    return feeder.stop;
  }, [hasBook, flow]);
  return flow;
}
