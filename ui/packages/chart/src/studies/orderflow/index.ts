// Order-flow overlays of the price pane: the footprint, the book heat map and the magnifier.
export {
  aggregateBar,
  analysisStep,
  autoView,
  displayStep,
  fmtQty,
  imbalances,
  niceStep,
  stackedZones,
  zoneEnd,
  type FpBar,
  type FpLevel,
  type FpMinute,
  type FpMinuteRows,
  type FpView,
  type FpZone,
  type Imbalances,
} from "./footprintMath";
export { fpHistoryMinute, onFpHistory, touchFpHistory } from "./footprintHistory";
export {
  footprintPlugins,
  type FootprintPlugins,
  type FootprintSettings,
  type FootprintSource,
  type LiveClusters,
} from "./footprintPlugins";
export {
  aggregateByBar,
  bookHeatGrid,
  bucketStep,
  liquidityZones,
  mergeBookHistory,
  onBookHistory,
  recordBook,
  sampleBook,
  topThreshold,
  touchBookHistory,
  type BookColumn,
  type BookHeatGrid,
  type BookHistMinute,
  type BookSide,
  type LiquidityZone,
} from "./bookHeat";
export {
  bookHeatPlugin,
  heatColor,
  type BookHeatHolder,
  type BookHeatSettings,
} from "./bookHeatPlugin";
