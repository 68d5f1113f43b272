// The dock's base chart: it follows the window's symbol and the dock's interval (which the page's
// "ht:setChartInterval" sets) and trades through the dock's session. `ChartBody` is the host both
// it and the instance chart (InstanceChartPanel) wrap: it keeps the coin's live feed subscribed
// while it is open (shared with a ladder or tape of the same coin), so the core streams the prints
// the chart folds.

import { Suspense, lazy, useCallback, useEffect, useState } from "react";
import { tr } from "@halvern/ui";
import { currentWindowLabel } from "../../services/notifications";
import { formatPrice } from "../../shared/format";
import { useFeedVenueKey } from "../../prefs/marketPref";
import { useChartSettings } from "../../prefs/chartSettings";
import type { SymbolTradingSession } from "../../trading/session/symbolSession";
import { useBookFeed } from "../../market/book/bookFeed";
import { useChartTrading, useDockChartGuard, type DockChartGuard } from "./chartTrading";
import { useOrderActions } from "../../trading/orderActions";
import { useProtectiveEdits } from "../../trading/protectiveEdits";
import { DrawingProvider } from "./drawings/DrawingProvider";
import type { ActiveTool } from "./drawings/DrawingLayer";
import { TIMEFRAMES } from "../../market/candles/klines";
import { useSymbolWalls } from "../radar/useSymbolWalls";
import { confirmWall } from "../radar/walls";
import type { SituationHint } from "../../services/situation";
import type { TradeFocus } from "../../services/tradeFocus";
import { ladderHasPaintedLive, whenChartMayMount } from "../ladder/firstFrame";
import { SituationPublisher, type PublisherPlan } from "../situations/SituationPublisher";

/** The base chart draws the window coin's walls quietly, as the base ladder does; an instance
 *  plays the cue of a new wall like an instance ladder (a pair's two cues play as one). */
const BASE_WALLS = { cue: null };

/** How long a fired drawing alert stays on screen. */
export const ALERT_NOTICE_MS = 6000;

// The chart library comes with the first chart opened, in a chunk of its own.
const ChartPanel = lazy(() => import("./ChartPanel").then((m) => ({ default: m.ChartPanel })));

export interface ChartDockPanelProps {
  symbol: string;
  /** The dock instance's sequence number; none for the window's base chart. */
  instanceSeq?: string;
  /** The base chart's interval, held by the dock; an instance keeps its own. */
  interval?: string;
  /** The interval an instance starts on (the dock's choice); else the first of the short set. */
  startInterval?: string;
  onIntervalChange?: (interval: string) => void;
  /** A settings scope of the host's choosing (a grid cell's), null for the global chart
   *  settings; else the base chart's or the instance's own scope. */
  settingsScope?: string | null;
  /** False on an unfocused chart: the rails hide but keep their place, and a press on the chart
   *  only makes it the active panel. */
  chromeVisible?: boolean;
  /** Opens the on-chain panel of a symbol; without it the rail has no on-chain button. */
  onOpenOnchain?: (symbol: string) => void;
  /** A shared idea the window previews (the base chart only). */
  situation?: ChartSituation | null;
  /** A journal trade the window brought up (the base chart only). */
  tradeFocus?: TradeFocus | null;
}

export interface ChartSituation {
  hint: SituationHint;
  onDismiss: () => void;
  onTrade: () => void;
}

/** A fired price alert's detail: the symbol and the price to the symbol's tick (0.01 while the
 *  filters are unknown). */
export function alertDetail(symbol: string, price: number, tick: number | undefined): string {
  return `${symbol} · ${formatPrice(price, tick !== undefined && tick > 0 ? tick : 0.01)}`;
}

/** The settings scope of a window's base chart, or of one dock instance. */
export function chartScope(label: string, instanceSeq?: string): string {
  return instanceSeq === undefined ? `${label}|chart` : `${label}|${instanceSeq}`;
}

/** The base chart trades through the dock's session, whose guard runner feeds the trail
 *  projection and the Position Manager chip; an instance session has no runner and shows neither. */
export function ChartDockPanel(props: ChartDockPanelProps & { session: SymbolTradingSession }) {
  const { dialog, ...guard } = useDockChartGuard(props.session);
  return (
    <>
      <ChartBody {...props} guard={guard} />
      {dialog}
    </>
  );
}

export function ChartBody(
  props: ChartDockPanelProps & {
    session: SymbolTradingSession;
    guard?: Omit<DockChartGuard, "dialog">;
  },
) {
  const { symbol, instanceSeq } = props;
  const trading = useChartTrading(props.session);
  const [tool, setTool] = useState<ActiveTool>("cursor");
  const [magnet, setMagnet] = useState(false);
  const { notif } = props.session;
  const edits = useProtectiveEdits(props.session);
  const actions = useOrderActions(props.session, edits);
  const filters = props.session.filters();
  const [own, setOwn] = useState<string>(props.startInterval ?? (TIMEFRAMES[0] as string));
  const venue = useFeedVenueKey(symbol);
  const { feed } = useBookFeed(symbol, venue);
  // Only the base chart runs the dock session's guard.
  const base = props.guard !== undefined;
  const walls = useSymbolWalls(symbol, base ? BASE_WALLS : undefined);
  const confirm = useCallback(
    (price: number, valueUsd: number) => confirmWall(feed.model, price, valueUsd),
    [feed],
  );
  // A grid cell brings its own scope (null: the global chart settings).
  const scope =
    props.settingsScope === undefined
      ? chartScope(currentWindowLabel(), instanceSeq)
      : (props.settingsScope ?? undefined);
  // The four host-owned overlays are kept per chart window.
  const [chartSettings, patchChart] = useChartSettings(scope);
  const [publishing, setPublishing] = useState<PublisherPlan | null>(null);
  // The chart mounts after the first live frame of a ladder mounted beside it.
  const [mayMount, setMayMount] = useState(ladderHasPaintedLive);
  useEffect(() => (mayMount ? undefined : whenChartMayMount(() => setMayMount(true))), [mayMount]);
  return (
    <DrawingProvider>
      {publishing !== null && (
        <SituationPublisher symbol={symbol} plan={publishing} onClose={() => setPublishing(null)} />
      )}
      <Suspense fallback={null}>
        {mayMount && (
          <ChartPanel
            {...trading}
            {...props.guard}
            symbol={symbol}
            interval={props.interval ?? own}
            onIntervalChange={props.onIntervalChange ?? setOwn}
            settingsScope={scope}
            walls={walls}
            confirmWall={confirm}
            chromeVisible={props.chromeVisible}
            activateOnPress={props.chromeVisible === false}
            onOpenOnchain={props.onOpenOnchain}
            clusterModel={feed.clusters}
            bookModel={feed.model}
            frvpEnabled={chartSettings.frvpOn}
            onToggleFrvp={() => patchChart({ frvpOn: !chartSettings.frvpOn })}
            gravityEnabled={chartSettings.gravityOn}
            onToggleGravity={() => patchChart({ gravityOn: !chartSettings.gravityOn })}
            globalLevelsEnabled={chartSettings.globalLevelsOn}
            onToggleGlobalLevels={() =>
              patchChart({ globalLevelsOn: !chartSettings.globalLevelsOn })
            }
            liquidationsEnabled={chartSettings.liquidationsOn}
            onToggleLiquidations={() =>
              patchChart({ liquidationsOn: !chartSettings.liquidationsOn })
            }
            volumeProfile={props.session.volumeProfile}
            onStudyAlert={(title, detail) =>
              notif.push({ kind: "warn", title, detail, symbol }, ALERT_NOTICE_MS)
            }
            onSubmitTrade={(o) => {
              props.session.setDraft({ price: o.entry, sl: o.stop, tp: o.tp, qty: o.qty });
              void actions.placeAtPrice(o.side, o.entry, o.orderType, o.qty, {
                sl: o.stop,
                tp: o.tp > 0 ? o.tp : null,
                tps: o.tps,
              });
            }}
            onApplyRiskCalc={(plan) =>
              props.session.setDraft({ price: plan.price, sl: plan.sl, tp: plan.tp, qty: plan.qty })
            }
            onSetLeverage={(l) => void actions.handleSetLeverage(l)}
            qtyStep={filters?.stepSize ?? 0}
            tick={filters?.tickSize ?? 0}
            situationHint={props.situation?.hint}
            onDismissSituationHint={props.situation?.onDismiss}
            onTradeSituation={props.situation?.onTrade}
            onPublishSituation={setPublishing}
            tradeFocus={props.tradeFocus}
            activeDrawTool={tool}
            onSetDrawTool={setTool}
            onDrawToolDone={() => setTool("cursor")}
            isMagnet={magnet}
            onToggleMagnet={() => setMagnet((m) => !m)}
            onAlert={(s, price, _id, message) =>
              notif.push(
                {
                  kind: "warn",
                  title: tr(message),
                  detail: alertDetail(s, price, filters?.tickSize),
                  symbol: s,
                },
                ALERT_NOTICE_MS,
              )
            }
          />
        )}
      </Suspense>
    </DrawingProvider>
  );
}
