// The study engine: records, indicator math, calendar periods, the registry and the compute.

export * from "./types";
export * from "./math";
export * from "./periods";
export * from "./vwap";
export { candleSig, toSeries } from "./series";
export {
  alignPoints,
  alignedDeriv,
  derivPoints,
  oiPeriodFor,
  setDerivClock,
  touchDeriv,
  type DerivKind,
} from "./deriv";
export { barDelta } from "./delta";
export { flatSegments, type FlatSegment } from "./segments";
export {
  DEFAULT_QUICK_STUDIES,
  STUDY_DEFS,
  STUDY_GROUP_ORDER,
  groupLabel,
  isToggleBacked,
  studyItem,
  type StudyItem,
} from "./registry";
export { CONTEXT_TOGGLES, isContextToggle, type ContextToggle } from "./toggleDefs";
export { STUDY_ICONS, type StudyIcon } from "./icons";
export { computeStudy, makeStudyInstance } from "./compute";
export * from "./style";
export { checkStudyAlerts, type PushStudyAlert } from "./alerts";
export {
  FLOW_STUDIES_MIGRATED_KEY,
  STUDIES_MIGRATED_KEY,
  migrateFlowStudies,
  migrateLegacyStudies,
} from "./migrations";
export {
  drawArea,
  drawBand,
  drawColumns,
  drawDots,
  drawLevels,
  drawLine,
  drawSignals,
  drawZeroLine,
  paintStudy,
  rgbOfToken,
  type Frame,
} from "./paint";
export type { StudyContext } from "./studyContext";
export { drawLevelTag, type TagOptions } from "./tags";
export {
  HIT_TOL_PX,
  fmtSourceTime,
  hitLine,
  hoverTagText,
  levelSourcesPlugin,
  lineSourceInit,
  lineSources,
  registerLineSource,
  splitByView,
  unregisterLineSource,
  type LineGetter,
} from "./levelSources";
export { bubbleRadius, paintBigTrades } from "./bigTrades";
export { studiesPlugin, studyLineSources } from "./studiesPlugin";
export {
  SESSIONS,
  indicatorPlugin,
  sessionBands,
  sessionsPlugin,
  type IndicatorConfig,
  type SessDef,
  type SessionBand,
  type SessionsCfg,
} from "./overlays";
export { PANE_H, PANE_MAX, PANE_MIN, clampPaneH, paneRange, paneY } from "./paneScale";
export { asStudyInstances, paneIds } from "./instances";
export {
  LegacyTogglesContext,
  SettingsRequestContext,
  legacyToggles,
  useLegacyToggles,
  type LegacyToggles,
  type SettingsRequest,
} from "./ui/contexts";
export { HelpToggle } from "./ui/HelpToggle";
export { StudySettings } from "./ui/StudySettings";
export { LegacySettings } from "./ui/LegacySettings";
export { StudyLegend, type StudyLegendProps } from "./ui/StudyLegend";
export { StudyPanes, paintPane, type StudyPanesProps } from "./ui/StudyPanes";
export { StudyBar, pinStudy, studyItems, toggleStudy, type StudyBarProps } from "./ui/StudyBar";
export {
  SL_FRACTION,
  TP_MULTIPLE,
  computeTrueAtr,
  fetchTrueAtr,
  type TrueAtrDay,
  type TrueAtrResult,
} from "./trueAtr";
export {
  computeAuras,
  computeBaits,
  computeFvgs,
  computeGravityMap,
  computeMagnets,
  magnetSpan,
  type Aura,
  type Bait,
  type Bpr,
  type DailyBar,
  type Fvg,
  type GravityMap,
  type Magnet,
} from "./gravity";
export { gravityPlugin, type GravityDataHolder, type GravityState } from "./gravityPlugin";
export {
  computePivotZones,
  findPivotSetups,
  pivotZonesToShow,
  type PivotSetup,
  type PivotZone,
  type PivotZoneOptions,
} from "./pivotZones";
export { detectOrderBlocks, type OrderBlock } from "./orderBlocks";
export { detectSpringUtad, type SpringUtadEvent } from "./springUtad";
export {
  computeAccumulation,
  findAccumBoxes,
  type AccumBox,
  type AccumOptions,
} from "./accumulation";
export {
  accumulationPlugin,
  orderBlockPlugin,
  pivotZonesPlugin,
  springUtadPlugin,
  type AccumulationHolder,
  type OrderBlockDataHolder,
  type PivotZonesHolder,
  type SpringUtadDataHolder,
} from "./zonePlugins";
export {
  computeFrvp,
  computeTpoProfile,
  computeWeisWaves,
  tpoLetter,
  tpoPeriodStart,
  type FrvpLevel,
  type FrvpResult,
  type TpoDataHolder,
  type TpoPeriod,
  type TpoProfile,
  type TpoRow,
  type Wave,
  type WeisWaveDataHolder,
} from "./profiles";
export {
  nodeTagText,
  tpoPlugin,
  volumeProfilePlugin,
  waveAt,
  waveVolumeText,
  weisWavePlugin,
  type VolumeProfileDataHolder,
} from "./profilePlugins";
export {
  ALL_TFS,
  TF_SCAN,
  annotateGerchikLevels,
  computeLevelsForTF,
  detectBsuBpu,
  fetchGlobalLevels,
  isMirrorLevel,
  roundLevelClass,
  selectNearestLevels,
  type BpuOutcome,
  type BpuPair,
  type BsuDataHolder,
  type BsuLevel,
  type BsuOptions,
  type GerchikLevel,
  type GlobalLevelsDataHolder,
  type Level,
  type LevelsByTf,
  type SelectedLevel,
  type Tf,
} from "./levels";
export { gerchikBsuPlugin, globalLevelTagText, globalLevelsPlugin } from "./levelPlugins";
export * from "./orderflow";
