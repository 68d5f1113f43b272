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
export { DEFAULT_CHART_LOOK, GRID_PRICE_STEPS, gridPrices, type ChartLook } from "./render/look";
