// The candle chart of one symbol: it owns the candle array of the symbol and interval on view
// (loaded by ChartSeries), folds every live print into the forming bar, and repaints through the
// window's frame hub at the primary frame rate. The chart library draws nothing of its own: the
// grid, candles, volume, crosshair tags and gestures are our plugins.

import "./chartAdapter";
import "uplot/dist/uPlot.min.css";
import "./studies.css";
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type CSSProperties,
} from "react";
import type uPlot from "uplot";
import {
  ChartWatermark,
  LegacyTogglesContext,
  SettingsRequestContext,
  StudyBar,
  StudyLegend,
  StudyPanes,
  asStudyInstances,
  autoFitY,
  checkStudyAlerts,
  crosshairCss,
  frameHub,
  legacyToggles,
  priceDecimals,
  theme,
  useVisibleRef,
  watermarkText,
  type ChartLook,
  type PlotState,
  type SettingsRequest,
  type StudyInstance,
} from "@halvern/chart";
import { tr } from "@halvern/ui";
import { getUiPrefs, subscribeUiPrefs } from "../../prefs/uiPrefs";
import { listen } from "../../shared/ipc";
import { primaryFrameMs } from "../../shared/perf";
import { useFeedVenueKey } from "../../prefs/marketPref";
import { getMouseGestures } from "../../prefs/mouseGestures";
import { ChartScopeContext, useChartSettings, type ChartSettings } from "../../prefs/chartSettings";
import { ChartRepainter, applyLiveCandleData, createChartPlot } from "./chartPlot";
import { ChartSeries, type SeriesFlags } from "./chartSeries";
import { CHART_INTERVALS, SECONDS_INTERVALS } from "../../shared/timeframes";
import { TIMEFRAMES, intervalSeconds, isCustomInterval } from "../../market/candles/klines";
import { getAnchoredVwapAnchor, subscribeAnchoredVwapAnchor } from "./drawings/anchoredVwap";
import { feedOverlay } from "./overlayFeeder";
import { useZoneOverlays } from "./zoneOverlays";
import { TrueAtrHud } from "./TrueAtrHud";
import { FRVPOverlay } from "./FRVPOverlay";
import { useProfileStudies } from "./profileStudies";
import type { VolumeProfileStore } from "../../market/cluster/volumeProfile";
import { isSecondsInterval } from "../../market/candles/secondsCandles";
import { PositionOverlay, type PositionOverlayProps } from "./PositionOverlay";
import { OrderLines } from "./OrderLines";
import type { OrderLine } from "./orderLines";
import { ChartHud } from "./ChartHud";
import { ChartToolRails, type RailInset } from "./ChartToolRails";
import { useActivatingPress } from "./activatingPress";
import { CustomTfOverlay } from "./CustomTfOverlay";
import { useAvwapPlacing } from "./avwapPlacing";
import { DrawingLayer, type ActiveTool } from "./drawings/DrawingLayer";
import { ChartTicket, useTicketPlan } from "./ticket/ChartTicket";
import type { TicketSubmit } from "./ticket/ChartRiskCalculator";
import { openPlan } from "./ticket/ticketPlan";
import { usePlanSettings } from "./ticket/ChartTicket";
import type { Direction } from "./ticket/chartRisk";
import type { EntrySide } from "./positionBlock";
import type { WallRecord } from "../radar/walls";
import { WallsOverlay } from "./walls/WallsOverlay";
import { SqueezeBadge } from "./SqueezeBadge";
import { useLegendZone } from "./legendZone";
import { liqHeatPlugin } from "./liqHeat/liqHeatPlugin";
import { useLiqHeat } from "./liqHeat/useLiqHeat";
import type { SituationHint } from "../../services/situation";
import { SituationBanner } from "./SituationBanner";
import type { TradeFocus } from "../../services/tradeFocus";
import { TradeMarks } from "./TradeMarks";
import { tradeWindow, type TradeWindow } from "./tradeView";
import type { TicketPublish } from "./ticket/ChartTicket";
import { useOrderFlow, type OrderFlowProps } from "./useOrderFlow";
import { ChartMagnifier } from "./ChartMagnifier";

export { CHART_INTERVALS, SECONDS_INTERVALS, TIMEFRAMES, applyLiveCandleData, priceDecimals };

/** The position block's handlers and trail state, passed through as they are. */
type BlockPassThrough = Pick<
  PositionOverlayProps,
  | "onModifySl"
  | "onModifyTp"
  | "onModifyTpLevel"
  | "trailPrice"
  | "trailSl"
  | "trailTps"
  | "onToggleTrail"
  | "trailSlGap"
  | "trailTpGaps"
  | "managed"
  | "manageTip"
  | "onManage"
>;

export interface ChartPanelProps extends BlockPassThrough, OrderFlowProps {
  symbol: string;
  interval: string;
  onIntervalChange?: (interval: string) => void;
  /** The host's throttled last print: stands in for the event stream while none arrives. */
  lastTradePrice?: number | null;
  lastTradeTimeSec?: number | null;
  lastTradeQty?: number;
  lastTradeSymbol?: string;
  /** False on an unfocused chart: the rails hide in place, so the plot never moves. */
  chromeVisible?: boolean;
  /** True while another panel of the dock is the active one: a press on the chart only makes it
   *  the active one. */
  activateOnPress?: boolean;
  settingsScope?: string;
  /** Opens the symbol's on-chain panel; without it the rail has no on-chain button. */
  onOpenOnchain?: (symbol: string) => void;
  /** The open position and its handlers, for the position block. */
  entryPrice?: number | null;
  slPrice?: number | null;
  tpPrice?: number | null;
  tpLevels?: readonly number[];
  /** The position's reward : risk, the one its ladder card shows. */
  rr?: number | null;
  /** The coin's working orders, drawn as its ladder shows them. */
  orderLines?: readonly OrderLine[];
  entrySide?: EntrySide | null;
  /** Drawing tools and price alerts; without `activeDrawTool` there is no drawing layer. */
  activeDrawTool?: ActiveTool;
  onSetDrawTool?: (tool: ActiveTool) => void;
  isMagnet?: boolean;
  onToggleMagnet?: () => void;
  onDrawToolDone?: () => void;
  onAlert?: (symbol: string, price: number, id: string, message: string) => void;
  /** The chart order ticket: shown by the rail's long and short buttons when the host trades. */
  onSubmitTrade?: (order: TicketSubmit) => void;
  onApplyRiskCalc?: (plan: { price: number; sl: number; tp: number; qty: number }) => void;
  accountBalance?: number | null;
  leverage?: number | null;
  onSetLeverage?: (leverage: number) => void;
  /** The symbol's quantity step and price tick (0 while unknown). */
  qtyStep?: number;
  tick?: number;
  /** Receives study signal alerts. */
  onStudyAlert?: (title: string, detail: string) => void;
  /** The four overlays whose state the host keeps; all default off. */
  frvpEnabled?: boolean;
  onToggleFrvp?: () => void;
  gravityEnabled?: boolean;
  onToggleGravity?: () => void;
  globalLevelsEnabled?: boolean;
  onToggleGlobalLevels?: () => void;
  liquidationsEnabled?: boolean;
  onToggleLiquidations?: () => void;
  /** The radar's walls of the symbol and the live book's check of one; no walls, no overlay. */
  walls?: readonly WallRecord[];
  confirmWall?: (price: number, valueUsd: number) => boolean;
  /** A shared idea previewed while no position is open, and the ticket's publish action. */
  situationHint?: SituationHint | null;
  onDismissSituationHint?: () => void;
  onTradeSituation?: () => void;
  onPublishSituation?: (plan: TicketPublish) => void;
  /** A journal trade the chart was opened on: shown over its span once, marked while held. */
  tradeFocus?: TradeFocus | null;
  /** The symbol's rolling 7-day volume profile, for the volume nodes. */
  volumeProfile?: VolumeProfileStore;
}

/** The overlays of the study registry this chart draws; the catalogue offers only these. */
const HOSTED_OVERLAYS: ReadonlySet<string> = new Set([
  "vwap",
  "vwapWeekly",
  "vwapMonthly",
  "volume",
  "prevLevels",
  "barTimer",
  "sessions",
  "walls",
  "liquidations",
  "gravity",
  "springUtad",
  "accumulation",
  "pivotZones",
  "orderBlocks",
  "trueAtrHud",
  "frvp",
  "volumeNodes",
  "tpo",
  "weisWave",
  "globalLevels",
  "bsuBpu",
  "footprint",
  "bookHeat",
]);
const hosted = (type: string) => HOSTED_OVERLAYS.has(type);

/** Study alerts are checked on the last closed bar this often. */
const STUDY_ALERT_MS = 1500;

let mounts = 0;
const noop = () => {};

/** The rails' measured size as CSS variables: the legend, error card and banner sit below the
 *  top strip and right of the left rail. */
function railInsetStyle(inset: RailInset) {
  return {
    "--ht-chart-top": `${inset.top}px`,
    "--ht-chart-left": `${inset.left}px`,
  } as CSSProperties;
}

/** The crosshair rules of every chart's plot box. */
export function ChartLookStyle({ look, scope }: { look: ChartLook; scope: string }) {
  return <style>{crosshairCss(look, theme, scope)}</style>;
}

/** 24 bars along the bottom while the chart loads over bars already shown. */
export function ChartSkeleton({ text }: { text?: string }) {
  return (
    <div className="ht-chart__skeleton" aria-hidden={text === undefined}>
      {Array.from({ length: 24 }, (_, i) => (
        <span key={i} style={{ height: `${8 + ((37 * i) % 23)}%` }} />
      ))}
      {text !== undefined && <div className="ht-chart__pill">{text}</div>}
    </div>
  );
}

export function ChartPanel(props: ChartPanelProps) {
  const { symbol, interval, settingsScope, chromeVisible = true } = props;
  const hostRef = useRef<HTMLDivElement>(null);
  const [root, setRoot] = useState<HTMLDivElement | null>(null);
  const [plot, setPlot] = useState<uPlot | null>(null);
  const uiPrefs = useSyncExternalStore(subscribeUiPrefs, getUiPrefs);
  const [ticket, setTicket] = useTicketPlan(symbol);
  const [planSettings] = usePlanSettings();
  const visible = useVisibleRef(hostRef);
  const venue = useFeedVenueKey(symbol);
  const [settings, patchSettings] = useChartSettings(settingsScope);
  const settingsRef = useRef<ChartSettings>(settings);
  const studies = useMemo(() => asStudyInstances(settings.studies), [settings.studies]);
  const studiesRef = useRef<readonly StudyInstance[]>(studies);
  const symbolRef = useRef(symbol);
  const chromeRef = useRef(chromeVisible);
  const anchorRef = useRef<number | null>(getAnchoredVwapAnchor(symbol));
  const alertRef = useRef(props.onStudyAlert);
  const [request, setRequest] = useState<SettingsRequest | null>(null);
  const [flags, setFlags] = useState<SeriesFlags>({
    loading: true,
    hasData: false,
    loadError: null,
  });
  const [series] = useState(() => new ChartSeries(setFlags));
  const plotRef = useRef<uPlot | null>(null);
  const stateRef = useRef<PlotState>({ manualY: null, userMoved: false });
  // The journal trade's window, set once its bars are in and applied by the next paint (after any
  // fit of a switch); the focus whose window was set; the one found out of the interval's reach.
  const tradeViewRef = useRef<TradeWindow | null>(null);
  const shownFocus = useRef<TradeFocus | null>(null);
  const [beyondFocus, setBeyondFocus] = useState<TradeFocus | null>(null);
  const legendRef = useRef<HTMLDivElement>(null);
  const legendShown = useLegendZone(root, hostRef, legendRef);
  const liqHeat = useLiqHeat({
    on: props.liquidationsEnabled === true,
    candles: () => series.candles,
    heatBins: settings.heatBins,
    heatPower: settings.heatPower,
    heatSmooth: settings.heatSmooth,
    symbol,
    interval,
    repaint: () => plotRef.current?.redraw(false, false),
  });
  const [inset, setInset] = useState<RailInset>({ left: 0, top: 0 });
  useActivatingPress(root, props.activateOnPress === true);
  const candlesOf = useCallback(() => series.candles, [series]);
  const avwap = useAvwapPlacing(plot, root, symbol, candlesOf);
  const zoneSlots = useZoneOverlays({
    candles: () => series.candles,
    settings,
    symbol,
    tfSec: intervalSeconds(interval),
    gravityOn: props.gravityEnabled === true,
    repaint: () => plotRef.current?.redraw(false, false),
  });
  const profileSlots = useProfileStudies(
    {
      candles: () => series.candles,
      settings,
      symbol,
      interval,
      globalLevelsOn: props.globalLevelsEnabled === true,
      volumeProfile: props.volumeProfile,
      tick: props.tick ?? 0,
    },
    () => plotRef.current?.redraw(false, false),
  );
  const flow = useOrderFlow({
    symbol,
    tfSec: intervalSeconds(interval),
    settings,
    clusterModel: props.clusterModel,
    bookModel: props.bookModel,
    tick: props.tick ?? 0,
    patch: patchSettings,
  });

  useEffect(() => {
    settingsRef.current = settings;
    studiesRef.current = studies;
    plotRef.current?.redraw(false, false);
  }, [settings, studies]);

  useEffect(() => {
    symbolRef.current = symbol;
    chromeRef.current = chromeVisible;
    alertRef.current = props.onStudyAlert;
  });

  // The symbol's anchored-VWAP candle, read by the VWAP painter on every paint.
  useEffect(() => {
    const read = () => {
      anchorRef.current = getAnchoredVwapAnchor(symbol);
      plotRef.current?.redraw(false, false);
    };
    read();
    return subscribeAnchoredVwapAnchor(read);
  }, [symbol]);

  // Signal alerts of the studies on the last closed bar, while the host takes them.
  const alertsOn = props.onStudyAlert !== undefined;
  useEffect(() => {
    const feeder = feedOverlay({
      on: () => alertRef.current !== undefined,
      inputs: () => undefined,
      compute: () =>
        checkStudyAlerts(studiesRef.current, series.candles, symbolRef.current, (title, detail) =>
          alertRef.current?.(title, detail),
        ),
      cadenceMs: STUDY_ALERT_MS,
      holder: { value: null },
      repaint: noop,
    });
    feeder.refresh();
    return feeder.stop;
  }, [alertsOn, series]);

  // The chart instance, once per mount.
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const state = stateRef.current;
    const u = createChartPlot(host, {
      state,
      settings: () => settingsRef.current,
      gestures: getMouseGestures,
      studies: {
        studies: () => studiesRef.current,
        candles: () => series.candles,
        symbol: () => symbolRef.current,
        anchor: () => anchorRef.current,
        active: () => chromeRef.current,
      },
      slots: {
        liquidationHeat: liqHeatPlugin(liqHeat),
        ...zoneSlots,
        ...profileSlots,
        ...flow.slots,
      },
      ownedByFootprint: flow.ownedByFootprint,
    });
    plotRef.current = u;
    setPlot(u);
    const painter = new ChartRepainter(u, state, (cb) => {
      requestAnimationFrame(() => {
        if (plotRef.current === u) cb();
      });
    });

    // A hidden dock tab measures 0 × 0: never collapse the axes to that.
    const resize = new ResizeObserver(() => {
      const w = host.clientWidth;
      const h = host.clientHeight;
      if (w > 0 && h > 0 && (w !== u.width || h !== u.height)) u.setSize({ width: w, height: h });
    });
    resize.observe(host);

    const id = `chart-${++mounts}`;
    const draw = () => {
      if (!visible.current) return;
      const last = painter.draw(series.candles, series.pendingFit);
      if (last === null) return;
      series.pendingFit = false;
      host.dataset.lastBar = `${last.time},${last.open},${last.high},${last.low},${last.close}`;
    };
    const drawWithTrade = () => {
      draw();
      const view = tradeViewRef.current;
      if (view === null || !visible.current || series.candles.length === 0 || series.pendingFit) {
        return;
      }
      tradeViewRef.current = null;
      state.manualY = null;
      u.setScale("x", { min: view.from, max: view.to });
      // The price range follows the trade's bars once the x change has been committed.
      requestAnimationFrame(() => {
        if (plotRef.current === u && state.manualY === null) autoFitY(u, state);
      });
    };
    const unregister = frameHub.register({
      id,
      cls: "primary",
      priority: 10,
      minIntervalMs: primaryFrameMs,
      draw: drawWithTrade,
    });
    const off = listen<unknown>("tapeTrade", (batch) => series.foldBatch(batch));

    // Back into view: the size may have changed while hidden.
    const seen = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) {
        painter.invalidate();
        if (host.clientWidth > 0 && host.clientHeight > 0) {
          u.setSize({ width: host.clientWidth, height: host.clientHeight });
        }
      }
    });
    seen.observe(host);

    return () => {
      off();
      unregister();
      resize.disconnect();
      seen.disconnect();
      series.stop();
      u.destroy();
      plotRef.current = null;
      setPlot(null);
    };
  }, [series, visible, liqHeat, zoneSlots, profileSlots, flow]);

  // Every switch of symbol, interval or candle venue starts a new load; no old bar is ever drawn
  // against the new interval.
  useEffect(() => {
    const u = plotRef.current;
    stateRef.current.manualY = null;
    if (u) u.setData([[], [], [], [], [], []], true);
    series.start(symbol, interval, venue);
    return () => series.stop();
  }, [series, symbol, interval, venue]);

  // A journal trade is brought into view once: its bars are paged in at the interval on view
  // (never a different one) and the view set over its span; while it lies beyond that interval's
  // reach, a switch to another interval tries again.
  const { tradeFocus } = props;
  useEffect(() => {
    if (!tradeFocus || tradeFocus.symbol !== symbol || shownFocus.current === tradeFocus) return;
    let live = true;
    const view = tradeWindow(tradeFocus, intervalSeconds(interval), Date.now());
    void series.reveal(view.from).then((reach) => {
      if (!live || reach === "stopped") return;
      setBeyondFocus(reach === "beyond" ? tradeFocus : null);
      if (reach !== "reached") return;
      shownFocus.current = tradeFocus;
      tradeViewRef.current = view;
    });
    return () => {
      live = false;
    };
  }, [series, symbol, interval, venue, tradeFocus]);

  const { lastTradePrice, lastTradeTimeSec, lastTradeQty, lastTradeSymbol } = props;
  useEffect(() => {
    if (lastTradePrice == null || lastTradeTimeSec == null) return;
    series.foldHostPrint(lastTradeSymbol ?? symbol, lastTradePrice, lastTradeTimeSec, lastTradeQty);
  }, [series, symbol, lastTradePrice, lastTradeTimeSec, lastTradeQty, lastTradeSymbol]);

  // The host's last print of this symbol only: a throttled value of the previous symbol after a
  // switch must neither fire alerts nor price the ticket.
  const lastPrice =
    lastTradePrice != null && (lastTradeSymbol ?? symbol) === symbol ? lastTradePrice : null;

  // The rail's long and short buttons: the same direction again closes the ticket; otherwise it
  // opens planned at the last price (else the last close), or waits for the first price.
  const toggleTicket = (d: Direction) => {
    if (ticket !== null && ticket.direction === d) {
      setTicket(null);
      return;
    }
    const last = series.candles[series.candles.length - 1];
    const price = lastPrice ?? (last && last.close > 0 ? last.close : 0);
    const opened = openPlan(planSettings, d, price, props.accountBalance ?? null);
    setTicket({ direction: d, ...opened, planR: null, awaitingPrice: !(opened.entry > 0) });
  };

  const seconds = isSecondsInterval(interval);
  const tfSec = intervalSeconds(interval);
  const patchStudies = (next: StudyInstance[]) => patchSettings({ studies: next });
  const chartFlags = settings as unknown as Readonly<Record<string, unknown>>;
  const toggleFlag = (key: string) =>
    patchSettings({ [key]: !chartFlags[key] } as Partial<ChartSettings>);
  const patchFlags = (patch: Record<string, unknown>) =>
    patchSettings(patch as Partial<ChartSettings>);
  const toggles = legacyToggles(
    {
      frvp: props.frvpEnabled === true,
      gravity: props.gravityEnabled === true,
      globalLevels: props.globalLevelsEnabled === true,
      liquidations: props.liquidationsEnabled === true,
    },
    {
      frvp: props.onToggleFrvp,
      gravity: props.onToggleGravity,
      globalLevels: props.onToggleGlobalLevels,
      liquidations: props.onToggleLiquidations,
    },
  );
  return (
    <ChartScopeContext.Provider value={settingsScope ?? null}>
      <LegacyTogglesContext.Provider value={toggles}>
        <SettingsRequestContext.Provider value={request}>
          <div
            className="ht-chart"
            data-symbol={symbol}
            data-interval={interval}
            ref={setRoot}
            style={railInsetStyle(inset)}
          >
            <ChartToolRails
              toolbar={settings.toolbar}
              chartStyle={settings.chartStyle}
              onChartStyle={(chartStyle) => patchSettings({ chartStyle })}
              tool={props.onSetDrawTool ? props.activeDrawTool : undefined}
              onSetTool={props.onSetDrawTool}
              magnet={props.isMagnet === true}
              onToggleMagnet={props.onToggleMagnet}
              ticket={ticket?.direction ?? null}
              onTicket={props.onSubmitTrade ? toggleTicket : undefined}
              interval={interval}
              onIntervalChange={props.onIntervalChange}
              symbol={symbol}
              visible={chromeVisible}
              onInset={setInset}
              frvp={
                hosted("frvp") && props.onToggleFrvp
                  ? { on: props.frvpEnabled === true, onToggle: props.onToggleFrvp }
                  : undefined
              }
              avwap={plot !== null ? avwap : undefined}
              onOpenOnchain={props.onOpenOnchain}
              studies={(vertical) => (
                <StudyBar
                  studies={studies}
                  flags={chartFlags}
                  quick={settings.quickStudies}
                  onStudies={patchStudies}
                  onToggleFlag={toggleFlag}
                  onQuick={(quickStudies) => patchSettings({ quickStudies })}
                  onSettings={(type) => setRequest((r) => ({ type, n: (r?.n ?? 0) + 1 }))}
                  hosted={hosted}
                  vertical={vertical}
                />
              )}
            />
            <ChartLookStyle look={settings} scope=".ht-chartbox" />
            <div className="ht-chart__plot ht-chartbox" ref={hostRef}>
              {settings.watermark && <ChartWatermark text={watermarkText(symbol)} />}
              <div
                className="ht-chart__legend"
                ref={legendRef}
                style={{ visibility: chromeVisible && legendShown ? undefined : "hidden" }}
              >
                <StudyLegend
                  chart={plotRef}
                  candles={() => series.candles}
                  studies={studies}
                  placement="price"
                  onPatch={patchStudies}
                  env={{ symbol, tfSec }}
                  flags={chartFlags}
                  onToggleFlag={toggleFlag}
                  onPatchFlags={patchFlags}
                  hosted={hosted}
                />
              </div>
              <ChartMagnifier
                flow={flow}
                chart={plotRef}
                settings={settings}
                onPatch={patchSettings}
              />
            </div>
            <StudyPanes
              chart={plotRef}
              candles={() => series.candles}
              studies={studies}
              onPatch={patchStudies}
              symbol={symbol}
              tfSec={tfSec}
              heights={settings.studyPaneHeights}
              onHeight={(pane, h) =>
                patchSettings({ studyPaneHeights: { ...settings.studyPaneHeights, [pane]: h } })
              }
            />
            {plot !== null && root !== null && props.activeDrawTool !== undefined && (
              <DrawingLayer
                plot={plot}
                container={root}
                symbol={symbol}
                interval={interval}
                tool={props.activeDrawTool}
                magnet={props.isMagnet === true}
                magnetMode={settings.magnetMode}
                drawColor={settings.drawColor}
                currentTfOnly={settings.drawingsCurrentTfOnly}
                candles={() => series.candles}
                onToolDone={props.onDrawToolDone ?? noop}
                lastPrice={lastPrice}
                onAlert={props.onAlert ?? noop}
              />
            )}
            {plot !== null && root !== null && settings.showWalls && props.walls && (
              <WallsOverlay
                plot={plot}
                container={root}
                walls={props.walls}
                symbol={symbol}
                confirm={props.confirmWall}
                deadPerSide={settings.maxDeadWallsPerSide}
              />
            )}
            {plot !== null && flags.hasData && <SqueezeBadge plot={plot} />}
            {plot !== null && root !== null && props.frvpEnabled === true && (
              <FRVPOverlay
                plot={plot}
                container={root}
                candles={() => series.candles}
                symbol={symbol}
                interval={interval}
              />
            )}
            {plot !== null && root !== null && flags.hasData && (
              <ChartHud
                plot={plot}
                container={root}
                interval={interval}
                candles={() => series.candles}
                lastPrice={lastPrice}
                tick={props.tick ?? 0}
                entryPrice={props.entryPrice ?? null}
                entrySide={props.entrySide ?? null}
                showCountdown={settings.showBarTimer}
              />
            )}
            {plot !== null && root !== null && flags.hasData && isCustomInterval(interval) && (
              <CustomTfOverlay
                plot={plot}
                container={root}
                interval={interval}
                candles={candlesOf}
              />
            )}
            {plot !== null && root !== null && settings.showTrueAtr && (
              <TrueAtrHud
                plot={plot}
                container={root}
                symbol={symbol}
                price={lastPrice}
                tick={props.tick ?? 0}
              />
            )}
            {plot !== null && root !== null && ticket !== null && (
              <ChartTicket
                plot={plot}
                container={root}
                symbol={symbol}
                plan={ticket}
                onPlan={setTicket}
                onClose={() => setTicket(null)}
                lastPrice={lastPrice}
                balance={props.accountBalance ?? null}
                leverage={props.leverage ?? null}
                onSetLeverage={props.onSetLeverage}
                onApply={props.onApplyRiskCalc}
                onPublish={props.onPublishSituation}
                onSubmit={
                  props.onSubmitTrade &&
                  ((order) => {
                    props.onSubmitTrade?.(order);
                    setTicket(null);
                  })
                }
                qtyStep={props.qtyStep ?? 0}
                tick={props.tick ?? 0}
                drawingActive={
                  props.activeDrawTool !== undefined && props.activeDrawTool !== "cursor"
                }
              />
            )}
            {plot !== null && root !== null && (props.orderLines?.length ?? 0) > 0 && (
              <OrderLines plot={plot} container={root} lines={props.orderLines ?? []} />
            )}
            {plot !== null && root !== null && props.entryPrice != null && (
              <PositionOverlay
                plot={plot}
                container={root}
                entry={props.entryPrice}
                stop={props.slPrice ?? null}
                tp={props.tpPrice ?? null}
                tpLevels={props.tpLevels}
                rr={props.rr}
                side={props.entrySide ?? null}
                drawingActive={
                  props.activeDrawTool !== undefined && props.activeDrawTool !== "cursor"
                }
                onModifySl={props.onModifySl}
                onModifyTp={props.onModifyTp}
                onModifyTpLevel={props.onModifyTpLevel}
                trailPrice={props.trailPrice}
                trailSl={props.trailSl}
                trailTps={props.trailTps}
                onToggleTrail={props.onToggleTrail}
                trailSlGap={props.trailSlGap}
                trailTpGaps={props.trailTpGaps}
                showTrailArrows={uiPrefs.chartTrailArrows}
                managed={props.managed}
                manageTip={props.manageTip}
                onManage={props.onManage}
              />
            )}
            {plot !== null &&
              root !== null &&
              props.entryPrice == null &&
              props.situationHint?.symbol === symbol && (
                <SituationBanner
                  plot={plot}
                  container={root}
                  hint={props.situationHint}
                  onDismiss={props.onDismissSituationHint}
                  onTrade={props.onTradeSituation}
                />
              )}
            {plot !== null &&
              root !== null &&
              flags.hasData &&
              tradeFocus != null &&
              tradeFocus.symbol === symbol && (
                <TradeMarks
                  plot={plot}
                  container={root}
                  focus={tradeFocus}
                  candles={candlesOf}
                  beyond={beyondFocus === tradeFocus}
                />
              )}
            {flags.loadError !== null && (
              <div className="ht-chart__error" role="alert">
                {tr("Could not load candles:")} {flags.loadError}
              </div>
            )}
            {!flags.hasData && flags.loadError === null && (
              <div className="ht-chart__cover">
                {seconds
                  ? `${interval} — ${tr("building from live trades…")}`
                  : tr("loading {s} candles…", { s: symbol })}
              </div>
            )}
            {flags.hasData && flags.loading && <ChartSkeleton text={tr("loading chart…")} />}
          </div>
        </SettingsRequestContext.Provider>
      </LegacyTogglesContext.Provider>
    </ChartScopeContext.Provider>
  );
}
