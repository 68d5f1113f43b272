// The main window's panel workspace: its dock manager under the window's stored-tree key, with
// every panel mounted by kind, a second copy of a kind as its base panel; an instance still
// waiting for its coin shows the coin picker, whose pick
// renames every panel sharing the instance's tag. The terminal dock around it owns the symbol,
// the requests and the panel wrapper.

import { Suspense, useCallback, useEffect, useState, type ReactNode, type Ref } from "react";
import { Button, tr } from "@halvern/ui";
import { ErrorBoundary } from "../shared/ErrorBoundary";
import { useTradableUniverse } from "../shared/useUniverse";
import { VENUE_LABEL, venueInDevelopment, venueOfSymbol } from "../shared/venues";
import type { TradeFocus } from "../services/tradeFocus";
import { ChartDockPanel, type ChartSituation } from "../terminal/chart/ChartDockPanel";
import { InstanceChartPanel } from "../terminal/chart/InstanceChartPanel";
import { ChartGridPanel } from "../terminal/grid/ChartGridPanel";
import { currentWindowLabel } from "../services/notifications";
import { EmptyInstancePanel } from "../terminal/CoinPicker";
import type { SituationPreview } from "../terminal/ladder/ladderForeground";
import { LadderPanel } from "../terminal/ladder/LadderPanel";
import { TapeDockPanel } from "../terminal/tape/TapeDockPanel";
import { useBookFeed, useBookTop } from "../market/book/bookFeed";
import { requestLadderFocus } from "../services/ladderBus";
import { RadarPanel } from "../terminal/radar/RadarPanel";
import { SignalsGear } from "../terminal/screener/SignalsGear";
import { OnchainPanel, OnchainScreen, PanelSettingsDialog } from "./lazyScreens";
import { startServerBotFeed } from "../terminal/screener/bots";
import { useFeedVenueKey } from "../prefs/marketPref";
import { VenueMenu } from "../terminal/VenueMenu";
import { Watchlist } from "../terminal/Watchlist";
import { OpenOrdersPanel } from "../trading/panels/OpenOrdersPanel";
import type { SymbolTradingSession } from "../trading/session/symbolSession";
import { PositionsPanel } from "../trading/panels/PositionsPanel";
import { DockManager, type DockManagerHandle } from "./DockManager";
import type { PanelLinkHandlers } from "./manager";
import { windowKey } from "../terminal/layout/windowKeys";
import {
  DOCK_TREE_KEY,
  addPanelHome,
  makeInstancePanelId,
  panelKind,
  parseInstancePanelId,
  renamePairSymbol,
  type DockNode,
  type PanelId,
} from "../terminal/layout/tree";
import type { CoinList } from "./coinOpen";

function WatchlistPanel({ onOpenSymbol }: { onOpenSymbol: (symbol: string) => void }) {
  return <Watchlist universe={useTradableUniverse()} onSelectSymbol={onOpenSymbol} />;
}

/** The open-orders panel with the active coin's live price: its last trade, else its best bid,
 *  from the window's shared book of that coin. */
function ActiveOrdersPanel({
  symbol,
  onFocusSymbol,
}: {
  symbol: string;
  onFocusSymbol: (symbol: string, price?: number) => void;
}) {
  const { feed } = useBookFeed(symbol, useFeedVenueKey(symbol));
  const top = useBookTop(feed.model);
  return (
    <OpenOrdersPanel
      activeSymbol={symbol}
      activePrice={top.last ?? top.bid}
      onFocusSymbol={onFocusSymbol}
    />
  );
}

function NoCoinCard({ onPick }: { onPick: () => void }) {
  return (
    <div className="ht-dock__na ht-dock__card">
      <div className="ht-dock__cardmark" aria-hidden="true">
        ◎
      </div>
      <div className="ht-empty__title">{tr("No coin selected")}</div>
      <Button variant="primary" size="sm" onClick={onPick}>
        {tr("Pick a coin")}
      </Button>
      <div className="ht-empty__detail">
        {tr(
          "…or open one from Screener / Radar / a situation. Radar, on-chain and the screener work here without one.",
        )}
      </div>
    </div>
  );
}

/** Whether a coin's own venue has no live feed in this terminal: such a coin has no ladder,
 *  chart or orders here. A coin listed on Binance always has Binance's feed. */
export function withoutFeed(symbol: string): boolean {
  return venueInDevelopment(venueOfSymbol(symbol));
}

export function NoFeedCard({ symbol }: { symbol: string }) {
  const venue = VENUE_LABEL[venueOfSymbol(symbol)];
  return (
    <div className="ht-dock__na ht-dock__card">
      <div className="ht-dock__cardmark" aria-hidden="true">
        ⚠
      </div>
      <div className="ht-empty__title">
        {symbol}
        {tr(" trades on ")}
        {venue}
      </div>
      <div className="ht-empty__detail">
        {tr(
          "{venue} has no live feed in this terminal yet: its coins show in the screener and the radar only.",
          { venue },
        )}
      </div>
    </div>
  );
}

export interface MainWorkspaceProps {
  /** The window's active symbol, or null while no coin is open. */
  symbol: string | null;
  tree: () => DockNode | null;
  onTreeChange: (tree: DockNode) => void;
  requestTree: (tree: DockNode) => void;
  applyTreeRequest: { tree: DockNode; nonce: number } | null;
  /** The dock's own wrapper around every panel's content. */
  wrapPanel: (id: PanelId, body: ReactNode) => ReactNode;
  openSymbolSearch: () => void;
  /** A coin picked in a panel that lists symbols, with the list it came from and, for a radar
   *  wall, the wall's price. */
  onOpenListedCoin: (list: CoinList, symbol: string, price?: number) => void;
  /** A coin the window takes at once (an order row's). */
  onSelectSymbol: (symbol: string) => void;
  /** The dock's trading session of the active symbol, handed to the base ladder and chart. */
  session: SymbolTradingSession;
  /** The session's open orders, counted on the orders tab. */
  ordersCount: number;
  dirtyPanels: ReadonlySet<PanelId>;
  /** Opens the trading settings (the order overlay's gear). */
  onOpenTradingSettings: () => void;
  /** The base chart's interval, held by the dock. */
  chartInterval: string;
  onChartInterval: (interval: string) => void;
  /** The interval an instance chart starts on, by its tag, when the dock set one. */
  instanceStartInterval?: (seq: string) => string | undefined;
  ref?: Ref<DockManagerHandle>;
  /** A panel released outside the window (panel moves between windows). */
  onPanelDraggedOut?: (panelId: PanelId, at: { screenX: number; screenY: number }) => void;
  /** Whether another of the program's windows lies on top at a desktop point. */
  otherWindowOnTop?: (at: { screenX: number; screenY: number }) => Promise<boolean>;
  /** A dock window's "send back to the main window". */
  onReturnToMain?: (panelId: PanelId) => void;
  /** The link handle's handlers (links across windows). */
  panelLink?: PanelLinkHandlers;
  /** A shared idea's plan for the active symbol, previewed on the base ladder. */
  situationPreview?: SituationPreview | null;
  /** The same idea on the base chart: its banner, trade action and dismissal. */
  chartSituation?: ChartSituation | null;
  /** A journal trade the base chart was opened on. */
  tradeFocus?: TradeFocus | null;
  /** The panel pressed last, null until one is: it decides which charts show their rails. */
  focusedPanel?: PanelId | null;
}

/** Every chart shows its rails until a panel is pressed; from then on only the pressed chart
 *  does, so a workspace of several charts is not cluttered with rails it is not using. */
function chartChromeVisible(focused: PanelId | null, id: PanelId): boolean {
  return focused === null || focused === id;
}

export function MainWorkspace(props: MainWorkspaceProps) {
  const { symbol, tree, requestTree, wrapPanel, openSymbolSearch, onOpenListedCoin, ref } = props;
  const { onSelectSymbol } = props;
  const { session, onOpenTradingSettings, chartInterval, onChartInterval, ordersCount } = props;
  const { instanceStartInterval, situationPreview = null, chartSituation = null } = props;
  const { tradeFocus = null } = props;
  const { focusedPanel = null } = props;
  const [gear, setGear] = useState<"radar" | "screener" | null>(null);
  // Every dock window polls the service's bot sightings while it lives; the screener, the
  // coin-universe panel and the ladders' reports share the one registry of the page.
  useEffect(() => startServerBotFeed(), []);

  // A chart's on-chain button opens the coin's on-chain panel where that kind lives.
  const openOnchain = useCallback(
    (coin: string) => {
      const current = tree();
      if (current) requestTree(addPanelHome(current, makeInstancePanelId("onchain", coin)));
    },
    [tree, requestTree],
  );

  const renderPanel = useCallback(
    (id: PanelId): ReactNode => {
      const inst = parseInstancePanelId(id);
      const kind = panelKind(id);
      const symbolBound = kind === "ladder" || kind === "chart" || kind === "onchain";
      let body: ReactNode;
      if (inst && inst.symbol === "" && symbolBound) {
        body = (
          <EmptyInstancePanel
            kind={inst.kind as "ladder" | "chart" | "onchain"}
            onPick={(picked) => {
              const current = tree();
              if (!current) return;
              const next = renamePairSymbol(current, inst.seq, picked);
              if (next !== current) requestTree(next);
            }}
          />
        );
      } else if (inst && symbolBound && withoutFeed(inst.symbol)) {
        body = <NoFeedCard symbol={inst.symbol} />;
      } else if (!inst && symbolBound && symbol === null) {
        body = <NoCoinCard onPick={openSymbolSearch} />;
      } else if (
        !inst &&
        symbol !== null &&
        (kind === "ladder" || kind === "chart") &&
        withoutFeed(symbol)
      ) {
        body = <NoFeedCard symbol={symbol} />;
      } else if (kind === "ladder") {
        // The base ladder follows the window's active symbol; an instance keeps its own.
        body = inst ? (
          <LadderPanel symbol={inst.symbol} onOpenSettings={onOpenTradingSettings} />
        ) : (
          <LadderPanel
            symbol={symbol ?? ""}
            base
            session={session}
            onOpenSettings={onOpenTradingSettings}
            situation={situationPreview}
          />
        );
      } else if (kind === "chart") {
        // The base chart follows the window's active symbol; an instance keeps its own.
        const chromeVisible = chartChromeVisible(focusedPanel, id);
        body = inst ? (
          <InstanceChartPanel
            key={inst.seq}
            symbol={inst.symbol}
            instanceSeq={inst.seq}
            startInterval={instanceStartInterval?.(inst.seq)}
            chromeVisible={chromeVisible}
            onOpenOnchain={openOnchain}
          />
        ) : (
          <ChartDockPanel
            symbol={symbol ?? ""}
            interval={chartInterval}
            onIntervalChange={onChartInterval}
            session={session}
            chromeVisible={chromeVisible}
            onOpenOnchain={openOnchain}
            situation={chartSituation}
            tradeFocus={tradeFocus}
          />
        );
      } else if (kind === "tape") {
        // A tape follows the window's active coin unless a coin is pinned in it; a second tape
        // keeps its pin apart from the base tape's.
        body = <TapeDockPanel activeSymbol={symbol ?? ""} instanceSeq={inst?.seq} />;
      } else if (kind === "watchlist") {
        body = <WatchlistPanel onOpenSymbol={(s) => onOpenListedCoin("watchlist", s)} />;
      } else if (kind === "radar") {
        // A wall's row brings its coin up with the wall's price, where its ladder scrolls.
        body = <RadarPanel onOpenSymbol={(s, price) => onOpenListedCoin("radar", s, price)} />;
      } else if (kind === "onchain") {
        // The base panel follows the window's coin; an instance keeps its own.
        body = (
          <Suspense fallback={null}>
            <OnchainPanel symbol={inst ? inst.symbol : (symbol ?? "")} />
          </Suspense>
        );
      } else if (kind === "onchain-market") {
        body = (
          <Suspense fallback={null}>
            <OnchainScreen onSelectSymbol={(s) => onOpenListedCoin("onchain-market", s)} />
          </Suspense>
        );
      } else if (kind === "positions") {
        body = <PositionsPanel onOpenSymbol={(s) => onOpenListedCoin("positions", s)} />;
      } else if (kind === "grid") {
        body = (
          <ChartGridPanel
            activeSymbol={symbol}
            onSelectSymbol={onSelectSymbol}
            scopePrefix={`${currentWindowLabel()}|grid`}
          />
        );
      } else if (kind === "orders") {
        // A row brings its coin up in the window and scrolls the ladder to the row's price.
        const onFocusSymbol = (s: string, price?: number) => {
          onSelectSymbol(s);
          if (price !== undefined && price > 0) requestLadderFocus(s, price);
        };
        // A coin of a venue without a feed has no live book in this window.
        body =
          symbol === null || withoutFeed(symbol) ? (
            <OpenOrdersPanel activeSymbol={null} activePrice={null} onFocusSymbol={onFocusSymbol} />
          ) : (
            <ActiveOrdersPanel symbol={symbol} onFocusSymbol={onFocusSymbol} />
          );
      } else {
        // No panel kind: a stored tree holds none, and nothing else is rendered as a panel.
        body = null;
      }
      return (
        <ErrorBoundary label={id} resetKey={id}>
          {wrapPanel(id, body)}
        </ErrorBoundary>
      );
    },
    [
      symbol,
      tree,
      requestTree,
      wrapPanel,
      openSymbolSearch,
      onOpenListedCoin,
      onSelectSymbol,
      session,
      onOpenTradingSettings,
      chartInterval,
      onChartInterval,
      instanceStartInterval,
      situationPreview,
      openOnchain,
      chartSituation,
      tradeFocus,
      focusedPanel,
    ],
  );
  // The base ladder's and chart's frames carry the coin's venue menu; instances their own.
  const renderVenue = useCallback(
    (id: PanelId): ReactNode =>
      symbol !== null && (id === "ladder" || id === "chart") ? <VenueMenu symbol={symbol} /> : null,
    [symbol],
  );
  // The base ladder and chart open their settings section; instances carry their own gear.
  const [sectionGear, setSectionGear] = useState<"orderbook" | "chart" | null>(null);
  const openSettings = useCallback((id: PanelId) => {
    if (id === "ladder") return () => setSectionGear("orderbook");
    if (id === "chart") return () => setSectionGear("chart");
    const kind = panelKind(id);
    if (kind === "radar") return () => setGear("radar");
    if (kind === "watchlist") return () => setGear("screener");
    return null;
  }, []);
  const panelCount = useCallback(
    (id: PanelId) => (panelKind(id) === "orders" ? ordersCount : undefined),
    [ordersCount],
  );

  return (
    <>
      {gear !== null && <SignalsGear kind={gear} onClose={() => setGear(null)} />}
      {sectionGear !== null && (
        <PanelSettingsDialog section={sectionGear} onClose={() => setSectionGear(null)} />
      )}
      <DockManager
        ref={ref}
        storageKey={windowKey(DOCK_TREE_KEY, "dockTree")}
        onPanelDraggedOut={props.onPanelDraggedOut}
        otherWindowOnTop={props.otherWindowOnTop}
        onReturnToMain={props.onReturnToMain}
        panelLink={props.panelLink}
        renderPanel={renderPanel}
        onTreeChange={props.onTreeChange}
        applyTreeRequest={props.applyTreeRequest}
        onOpenSymbolSearch={openSymbolSearch}
        panelCount={panelCount}
        renderVenue={renderVenue}
        openSettings={openSettings}
        dirtyPanels={props.dirtyPanels}
        symbolFor={(id) => {
          const inst = parseInstancePanelId(id);
          if (inst) return inst.symbol === "" ? null : inst.symbol;
          return symbol;
        }}
      />
    </>
  );
}
