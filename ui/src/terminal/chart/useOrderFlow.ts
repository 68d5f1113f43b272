// The chart panel's order-flow overlays: the footprint's two layers and the book heat map bound
// to the panel's settings, and the book sampled once a second while the panel has a book model
// (whether or not the heat map is shown, so switching it on shows the history already seen).

import { useEffect, useState } from "react";
import type uPlot from "uplot";
import {
  MAG_CELLS_FLAG,
  MAG_FLAG,
  MAX_VISIBLE_CANDLES,
  bookHeatPlugin,
  bookHistoryMinutes,
  createMagStore,
  defaultUnit,
  historyVenue,
  magKindOf,
  magnifierPlugin,
  type MagSource,
  type MagStore,
  estimateTick,
  footprintPlugins,
  recordBook,
  type BookSide,
  type FootprintFrame,
  type FpBar,
  type LiveClusters,
} from "@halvern/chart";
import type { ChartSettings } from "../../prefs/chartSettings";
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
  /** Writes chart settings (the magnifier's switch). */
  patch: (patch: Partial<ChartSettings>) => void;
}

/** The terminal's liquidation study switch, for the liquidation magnifier. */
export const LIQ_STUDY_KEY = "liquidationsOn";

export interface OrderFlow {
  slots: Partial<Record<OverlaySlot, uPlot.Plugin>>;
  ownedByFootprint: (time: number) => boolean;
  footprintBars: () => readonly FpBar[];
  /** The panel's newest inputs, read by the plugins on every paint. */
  update: (inputs: OrderFlowInputs) => void;
  /** One sample of the book; a book without both best prices is skipped. */
  sampleBook: () => null;
  hasBook: () => boolean;
  magStore: MagStore;
  magSource: MagSource;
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
  // What the footprint drew, on the plot's element: "view bars POCs imbalance-marks".
  const over: uPlot.Plugin = {
    hooks: {
      ...fp.over.hooks,
      draw: (u) => {
        (fp.over.hooks.draw as (u: uPlot) => void)(u);
        u.root.dataset.footprint = footprintSummary(fp.frame());
      },
    },
  };
  const magStore = createMagStore();
  const flags = () => read().settings as unknown as Readonly<Record<string, unknown>>;
  const magnifier = magnifierPlugin({
    store: magStore,
    enabled: () => magKindOf(flags(), LIQ_STUDY_KEY) !== null,
    onOff: () => {
      const kind = magKindOf(flags(), LIQ_STUDY_KEY);
      if (kind !== null) read().patch({ [MAG_FLAG[kind]]: false } as Partial<ChartSettings>);
    },
  });
  const magSource: MagSource = {
    symbol: () => read().symbol,
    tfSec: () => read().tfSec,
    footprintBars: fp.bars,
    unit: (kind) => {
      const unit = flags()[MAG_CELLS_FLAG[kind]];
      return unit === "usd" || unit === "qty" ? unit : defaultUnit(kind);
    },
    bookMinutes: () => bookHistoryMinutes(historyVenue(read().symbol), read().symbol),
  };
  return {
    slots: { footprintUnder: fp.under, footprintOver: over, bookHeat: heat, magnifier },
    magStore,
    magSource,
    ownedByFootprint: (t) => fp.owned()?.(t) ?? false,
    footprintBars: fp.bars,
    update: (next) => {
      inputs = next;
    },
    sampleBook: () => sampleBook(inputs),
    hasBook: () => inputs.bookModel !== undefined,
  };
}

function footprintSummary(f: FootprintFrame | null): string {
  if (f === null) return "";
  let pocs = 0;
  let marks = 0;
  for (const b of f.bars) {
    if (b.bar.poc !== null) pocs++;
    marks += b.imb.buy.size + b.imb.sell.size;
  }
  return `${f.view} ${f.bars.length} ${pocs} ${marks}`;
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
