// A ladder panel: the coin's live book from the core, painted by the ladder canvas with the
// trader's ladder settings, grouping step and mouse gestures, under its header tools and beside
// the book statistics block, the order overlay and the panel's notification lane. An instance
// panel owns its coin's trading session, the base ladder uses the dock's: order clicks pass the
// one-click arm gate and go to the session's order actions, and the ladder draws its resting
// orders, position and the stop and target of the order under the pointer.

import { useCoinPreset } from "../../prefs/ladderPresets";
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { tr } from "@halvern/ui";
import { estimateTick } from "@halvern/chart";
import { NotificationLane } from "../../services/NotificationLane";
import { openSettings } from "../../services/openSettings";
import { getSymbolFilters, loadSymbolFilters } from "../../shared/symbols";
import { useFeedVenueKey } from "../../prefs/marketPref";
import { getMouseGestures, subscribeMouseGestures } from "../../prefs/mouseGestures";
import { usePanelSettings } from "../../prefs/panelSettings";
import { slPctOf } from "../../trading/calculatorLocks";
import { useOrderActions } from "../../trading/orderActions";
import { lastOrderLatency, subscribeOrderLatency } from "../../trading/orderLatency";
import { loadSlBasis } from "../../trading/riskSettings";
import { answerProtectRequests, useProtectiveEdits } from "../../trading/protectiveEdits";
import { PnlStrip } from "../../trading/position/PnlStrip";
import { withTrailMarks } from "../../trading/session/gapTrailing";
import { ladderMarkers } from "../../trading/session/sessionRules";
import { setOrderPresets, useOrderPresets } from "../../trading/orderPresets";
import { LadderOrderOverlay, type OverlayRoom } from "../../trading/overlay/LadderOrderOverlay";
import type { SymbolTradingSession } from "../../trading/session/symbolSession";
import { useSymbolTrading } from "../../trading/session/useSymbolTrading";
import { useHotkeyActions } from "../../trading/useHotkeyActions";
import { clockSkewMsOf, subscribeFeedHealth } from "../../market/feedHealth/feedHealth";
import { useBookFeed, useBookTop } from "../../market/book/bookFeed";
import { useLadderCalibration } from "./calibrationPresets";
import { DomIndicatorStrip } from "./DomIndicatorStrip";
import { useDomAlerts } from "./domAlerts";
import type { SituationPreview } from "./ladderForeground";
import { LadderCanvas } from "./LadderCanvas";
import { LadderSettings } from "./LadderSettings";
import { LadderHeader, MarketButtons, type VisibleSpan } from "./LadderTools";
import { LeverageRejected } from "./LeverageRejected";
import { PositionManagerChip } from "../../trading/PositionManagerChip";
import { LadderPositionBar } from "./LadderPositionBar";
import type { MyOrder } from "./ladderView";
import { usePanelStep } from "./ladderStep";
import { useOneClickArm } from "./oneClickArm";
import { ladderViewProps } from "./viewProps";
import { reportSurfaceStats, useVolumeFilters } from "./volumeFilters";
import { useShownWalls } from "../radar/useSymbolWalls";

/** The base ladder leaves the big-limit cue to the instance panels; its DOM alerts speak. */
const BASE_WALLS = { cue: null };

/** Without a shell handler the gear opens the settings section the shell offers. */
const openTradingSettings = () => openSettings("trading");
const SETUP_NOTE_MS = 1600;
const NOT_ARMED_MS = 2500;

/** The instrument's tick once its filters have loaded (Binance's, or its own venue's for a coin
 *  Binance does not list); 0 until then, and the ladder guesses one from the price. */
function useTick(symbol: string): number {
  const [, setLoaded] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    loadSymbolFilters(symbol).then(
      () => {
        if (live) setLoaded(symbol);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [symbol]);
  return getSymbolFilters(symbol)?.tickSize ?? 0;
}

export const OVERLAY_COLLAPSED_KEY = "ht.ladder.overlayCollapsed";

/** The base ladder's overlay: expanded only for a stored "0". */
function loadBaseCollapsed(): boolean {
  try {
    return localStorage.getItem(OVERLAY_COLLAPSED_KEY) !== "0";
  } catch {
    return true;
  }
}

/** The order overlay's collapsed flag: stored for the base ladder, while every instance ladder
 *  starts collapsed and keeps its flag in memory. */
function useOverlayCollapsed(base: boolean): [boolean, () => void] {
  const [collapsed, setCollapsed] = useState(() => (base ? loadBaseCollapsed() : true));
  const toggle = useCallback(() => {
    setCollapsed((was) => {
      if (base) {
        try {
          localStorage.setItem(OVERLAY_COLLAPSED_KEY, was ? "0" : "1");
        } catch {
          // The flag still holds for this page.
        }
      }
      return !was;
    });
  }, [base]);
  return [collapsed, toggle];
}

export interface LadderPanelProps {
  symbol: string;
  /** The dock's own ladder, following the window's symbol, rather than an instance. */
  base?: boolean;
  /** The dock's session of the window's symbol; an instance ladder creates its own. */
  session?: SymbolTradingSession;
  /** Opens the trading settings (the overlay's gear). */
  onOpenSettings?: () => void;
  /** A shared idea's plan the dock holds for this symbol, previewed until a position opens. */
  situation?: SituationPreview | null;
}

export function LadderPanel(props: LadderPanelProps) {
  return props.session !== undefined ? (
    <LadderBody {...props} session={props.session} />
  ) : (
    <InstanceLadder {...props} />
  );
}

function InstanceLadder(props: LadderPanelProps) {
  const { session } = useSymbolTrading(props.symbol);
  return <LadderBody {...props} session={session} />;
}

function LadderBody({
  symbol,
  base = false,
  session,
  onOpenSettings,
  situation,
}: LadderPanelProps & { session: SymbolTradingSession }) {
  const venue = useFeedVenueKey(symbol);
  const { feed, error } = useBookFeed(symbol, venue);
  const { walls, heard: wallsHeard } = useShownWalls(symbol, base ? BASE_WALLS : undefined);
  const filterTick = useTick(symbol);
  const step = usePanelStep(symbol, base, filterTick > 0);
  // The ladder look is one for every ladder; the base ladder's coin picks its preset.
  useCoinPreset(base ? symbol : "");
  const [ladder, patchLadder] = usePanelSettings("ladder");
  const [trade] = usePanelSettings("trade");
  const gestures = useSyncExternalStore(subscribeMouseGestures, getMouseGestures);
  const { rules, normalWindowSec } = useVolumeFilters();
  const view = ladderViewProps(ladder, trade);
  const trading = useSyncExternalStore(session.subscribe, session.getState);
  const presets = useOrderPresets();
  const [overlayCollapsed, toggleOverlay] = useOverlayCollapsed(base);
  const protection = useProtectiveEdits(session);
  const actions = useOrderActions(session, protection);
  const notes = session.notif;
  const noteItems = useSyncExternalStore(notes.subscribe, notes.getItems);
  const { openOrders, draft } = trading;
  const uPnl = trading.position?.unrealizedPnl ?? null;
  const entry = trading.position?.entry ?? null;
  const myOrders = useMemo(
    () => withTrailMarks(ladderMarkers(openOrders, draft), trading.trail, entry),
    [openOrders, draft, trading.trail, entry],
  );
  const arm = useOneClickArm(trade.oneClickArm, trade.oneClickArmTimeoutSec);
  // The order-entry hotkeys answer the ladder pressed or hovered last; the base ladder's are the
  // dock's, claimed by the dock's frame around it.
  const hotkeys = useHotkeyActions({ session, primary: false, enabled: !base });
  const claim = base ? undefined : hotkeys.claim;
  const top = useBookTop(feed.model);
  const refPrice = top.last ?? top.bid;
  const tick = filterTick > 0 ? filterTick : estimateTick(refPrice);
  const calibration = useLadderCalibration(symbol, refPrice, tick);
  // The span is reported per book; one of the previous coin or venue is not shown.
  const feedKey = `${symbol}|${venue}`;
  // The strip's figures: the window's last real order, and the lag on the venue's own clock.
  const orderLatency = useSyncExternalStore(subscribeOrderLatency, lastOrderLatency);
  const skewMs = useSyncExternalStore(subscribeFeedHealth, () => clockSkewMsOf(venue));
  const [spanOf, setSpanOf] = useState<{ key: string; span: VisibleSpan } | null>(null);
  const span = spanOf?.key === feedKey ? spanOf.span : null;
  const [footprintPx, setFootprintPx] = useState(0);
  // The room the order overlay takes in the bottom-left corner: the position card keeps clear.
  const [overlayRoom, setOverlayRoom] = useState<OverlayRoom | null>(null);
  const [toastLane, setToastLane] = useState<{ left: number; width: number } | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const openSettings = useCallback(() => setSettingsOpen(true), []);
  const [setupNote, setSetupNote] = useState<string | undefined>(undefined);

  useEffect(() => {
    if (setupNote === undefined) return;
    const timer = setTimeout(() => setSetupNote(undefined), SETUP_NOTE_MS);
    return () => clearTimeout(timer);
  }, [setupNote]);

  useDomAlerts(symbol, wallsHeard ? walls : null, refPrice, notes.push, ladder.domAlerts);

  const { guard } = arm;
  const { push } = notes;
  const onOrderClick = useCallback(
    (side: "BUY" | "SELL", price: number, isStop: boolean, isMarket: boolean) =>
      guard(
        () => void actions.handleOrderClick(side, price, isStop, isMarket),
        () =>
          push(
            {
              kind: "warn",
              title: tr("Not armed"),
              detail: tr("Press ARM to place a ladder order."),
              symbol,
            },
            NOT_ARMED_MS,
          ),
      ),
    [guard, push, symbol, actions],
  );
  const onCancelAt = actions.handleCancelLevel;
  const onModifyStop = useCallback(
    (entrySide: "BUY" | "SELL", price: number) =>
      void protection.handleModifySlDrag(entrySide, price),
    [protection],
  );
  const onModifyTarget = useCallback(
    (entrySide: "BUY" | "SELL", price: number, from: number | null) =>
      void protection.handleModifyTp(entrySide, price, from),
    [protection],
  );
  // The open-orders panel's protect button asks the coin's ladders for the default protection.
  useEffect(() => answerProtectRequests(symbol, protection), [protection, symbol]);
  useEffect(() => protection.watchMissingStop(), [protection]);
  const onAddTp = useCallback(() => void protection.handleAddTp(), [protection]);
  const onSetSlPct = useCallback((pct: number) => void protection.setStopPct(pct), [protection]);
  const onModifyLimit = useCallback(
    (order: MyOrder, price: number) => void actions.handleModifyLimit(order, price),
    [actions],
  );
  const onSetLeverage = useCallback(
    (leverage: number) => void actions.handleSetLeverage(leverage),
    [actions],
  );
  const onSpan = useCallback(
    (belowPct: number, abovePct: number) =>
      setSpanOf((old) =>
        old?.key === feedKey && old.span.belowPct === belowPct && old.span.abovePct === abovePct
          ? old
          : { key: feedKey, span: { belowPct, abovePct } },
      ),
    [feedKey],
  );
  const onCellWidth = useCallback((w: number) => patchLadder({ qtyCellWidth: w }), [patchLadder]);
  const onClusterCols = useCallback(
    (units: number) => patchLadder({ clusterCols: units }),
    [patchLadder],
  );
  const onSetup = () => {
    step.reset();
    patchLadder({ qtyScaleMode: "auto", qtyHighlightMode: "auto" });
    calibration.recalibrate(tick);
    setSetupNote("fitted");
  };

  return (
    <div
      className="ht-ladder-panel"
      data-symbol={symbol}
      data-venue={venue}
      onPointerDownCapture={claim}
      onPointerEnter={claim}
    >
      <LadderHeader
        symbol={base ? undefined : symbol}
        span={span}
        focusMode={ladder.focusMode}
        onFocus={() => patchLadder({ focusMode: !ladder.focusMode })}
        onSetup={onSetup}
        setupNote={setupNote}
        arm={{ enabled: trade.oneClickArm, armed: arm.armed, toggle: arm.toggleArm }}
        clusterTfSeconds={ladder.clusterTfSeconds}
        onClusterTf={(s) => patchLadder({ clusterTfSeconds: s })}
      />
      {ladder.showMarketButtons && (
        <MarketButtons
          ask={top.ask}
          bid={top.bid}
          qty={draft.qty}
          tick={filterTick}
          onClick={(side, price) => onOrderClick(side, price, false, true)}
        />
      )}
      <PnlStrip uPnl={uPnl} edge="top" />
      <div className="ht-ladder-panel__body">
        <PositionManagerChip session={session} />
        <LadderPositionBar
          symbol={symbol}
          state={trading}
          tpLegs={session.activeTpLegs}
          tick={tick}
          step={getSymbolFilters(symbol)?.stepSize ?? 0.001}
          minRr={trade.previewRR}
          // The card has asked already: a second question would stand between a confirmed
          // close and the order.
          onFlatten={() => void actions.flatten({ skipConfirm: true })}
          onAddTp={onAddTp}
          onSetSlPct={onSetSlPct}
          defaultSlPct={slPctOf(loadSlBasis())}
          keepClearOf={overlayRoom}
        />
        <LadderCanvas
          symbol={symbol}
          model={feed.model}
          trades={feed.trades}
          clusters={feed.clusters}
          volumeProfile={session.volumeProfile}
          tick={filterTick}
          multiplier={step.multiplier}
          autoFit={step.autoFit}
          view={view}
          walls={walls}
          volumeRules={rules}
          normalWindowSec={normalWindowSec}
          onSurfaceStats={reportSurfaceStats}
          gestures={gestures}
          onMultiplier={step.onMultiplier}
          onOrderClick={onOrderClick}
          onCancelAt={onCancelAt}
          orders={myOrders}
          entryPrice={trading.position?.entry ?? null}
          positionSize={trading.position?.size ?? 0}
          onModifyLimit={onModifyLimit}
          previewSlDistance={session.getPreviewSlDistance}
          situation={situation ?? null}
          onModifyStop={onModifyStop}
          onModifyTarget={onModifyTarget}
          onToggleTrail={session.toggleTrail}
          onSpan={onSpan}
          onCellWidth={onCellWidth}
          onFootprintPx={setFootprintPx}
          onClusterCols={onClusterCols}
          onOpenSettings={openSettings}
          onCalibrator={calibration.registerCalibrator}
          onToastLane={setToastLane}
        />
        {ladder.showDomStrip && (
          <DomIndicatorStrip
            key={feedKey}
            symbol={symbol}
            model={feed.model}
            trades={feed.trades}
            fields={ladder.domFields}
            imbalanceWindowSec={ladder.domImbalanceWindowSec}
            clusterPx={footprintPx}
            icebergK={ladder.icebergK}
            icebergPercentile={ladder.icebergPercentile}
            spoofMinUsd={ladder.spoofMinUsd}
            spoofPullMs={ladder.spoofPullMs}
            spoofMinLifeMs={ladder.spoofMinLifeMs}
            spoofPercentile={ladder.spoofPercentile}
            clockSkewMs={skewMs}
            orderLatency={orderLatency}
          />
        )}
        <LadderOrderOverlay
          draft={draft}
          onChange={session.setDraft}
          presets={presets}
          onPresetsChange={setOrderPresets}
          riskCalc={trading.riskCalc}
          onRiskCalcChange={session.setRiskCalc}
          accountBalance={trading.accountBalance}
          autoQty={trading.autoQty}
          leverage={trading.leverage}
          onSetLeverage={onSetLeverage}
          qtyUnit={ladder.qtyUnit === "usd" ? "usd" : "coin"}
          lastPrice={refPrice}
          stepSize={getSymbolFilters(symbol)?.stepSize ?? 0.001}
          collapsed={overlayCollapsed}
          onToggleCollapsed={toggleOverlay}
          onOpenSettings={onOpenSettings ?? openTradingSettings}
          clusterPx={footprintPx}
          onRoom={setOverlayRoom}
        />
        {/* The panel's cards stand left of the price column and off the stop and target tags:
            over no price and no order a trader grabs. */}
        <div className="ht-ladder-panel__toasts" style={toastLane ?? undefined}>
          <NotificationLane items={noteItems} onDismiss={notes.dismiss} anchor="panel" />
        </div>
        {trading.leverageWarning !== null && (
          <LeverageRejected
            warning={trading.leverageWarning}
            onDismiss={session.dismissLeverageWarning}
            onChangeSetting={base ? (onOpenSettings ?? openTradingSettings) : undefined}
          />
        )}
        {settingsOpen && <LadderSettings symbol={symbol} onClose={() => setSettingsOpen(false)} />}
        {error !== null && (
          <div className="ht-ladder-panel__error" role="alert">
            {tr("No market data for {symbol}: {error}", { symbol, error })}
          </div>
        )}
      </div>
      <PnlStrip uPnl={uPnl} edge="bottom" />
    </div>
  );
}
