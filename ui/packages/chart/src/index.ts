// The chart engine's core: the frame hub every canvas of a window paints through, the
// visibility ref of draw loops, and the host adapter.
export {
  FRAME_HUB_KEY,
  FrameHub,
  frameHub,
  getFrameHubMode,
  setFrameHubMode,
  type FrameHubMode,
  type HubEnv,
  type SurfaceClass,
  type SurfaceSpec,
} from "./frameHub";
export { useVisibleRef } from "./useVisibleRef";
export {
  chartAdapter,
  estimateTick,
  rgbOf,
  secondaryFrameMs,
  setChartAdapter,
  theme,
  type BigTrade,
  type ChartAdapter,
  type ChartCandle,
  type DerivPoint,
} from "./adapter";
export {
  DEFAULT_VOLUME_NODE_OPTS,
  volumeNodes,
  type ProfileRow,
  type VolumeNode,
  type VolumeNodeOpts,
} from "./volumeNodes";
export {
  DEFAULT_CHART_LOOK,
  GRID_PRICE_STEPS,
  crosshairCss,
  gridPrices,
  type ChartLook,
} from "./render/look";
export {
  CandleCache,
  MAX_VISIBLE_CANDLES,
  VOLUME_PANE_FRACTION,
  heikinAshi,
  paintCandles,
  visibleBars,
  type CandlePaintOptions,
  type CandleStyle,
} from "./render/candles";
export { squeezeLevel } from "./render/squeeze";
export {
  CHART_AXIS,
  axisTimeValues,
  paintGrid,
  paintHoverBand,
  priceDecimals,
} from "./render/grid";
export { barAt, clearHover, getHover, setHover, type Hover } from "./hover";
export type { Column, PaintContext, PlotView } from "./render/plotView";
export {
  DEFAULT_ZOOM_PAN,
  clampX,
  extentOf,
  resetX,
  wheelStep,
  zoomX,
  zoomY,
  type Extent,
  type ZoomPanOptions,
} from "./render/zoomPan";
export {
  autoFitY,
  candlePlugin,
  crossLabelsPlugin,
  gridPlugin,
  hoverBandPlugin,
  zoomPanPlugin,
  type CandlePluginOptions,
  type ChartGestures,
  type GestureModifier,
  type PlotState,
  type ZoomPanPluginOptions,
} from "./plot/plugins";
export { plotViewOf } from "./plot/uplotView";
export {
  PLOT_INSET,
  layoutAxisTags,
  plotInsetX,
  priceFlagColor,
  type AxisTag,
} from "./render/axisTags";
export { ChartWatermark, OrderPill, PriceFlag, watermarkText } from "./furniture";
export { formatUsdShort } from "./usdShort";
export * from "./studies";
