// The main window's terminal dock: the window's active symbol and open symbols, the panel
// workspace with every panel mounted by kind and following the symbol, the shell's panel and
// symbol requests, the menu's drags and layouts, the scenario the layout settings ask for, and the
// overlays drawn above the workspace (corner lane, hotkey map, symbol palette, first-run tips).

import {
  Suspense,
  lazy,
  memo,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { tr } from "@halvern/ui";
import { CommandPalette } from "./CommandPalette";
import { FirstRunTips } from "./FirstRunTips";
import { HotkeyMap, type HotkeyEntry } from "./HotkeyMap";
import { releaseStartupFeed } from "./startupFeed";
import { terminalShown } from "../services/terminalShown";
import { claimHotkeys, makeHotkeyToken } from "../services/hotkeyTarget";
import { applyLayout, APPLY_LAYOUT } from "../terminal/layout/menuModel";
import { openSettings } from "../services/openSettings";
import {
  getShellRequests,
  subscribeShellRequests,
  type PanelRequest,
  type SymbolRequest,
} from "../services/shellRequests";
import {
  ACTION_META,
  ACTIONS,
  bindingKey,
  getBindings,
  subscribeBindings,
  type Bindings,
} from "../prefs/hotkeys";
import { useTradableUniverse } from "../shared/useUniverse";
import { pendingInterval, takeIntervalRequests } from "../terminal/chart/intervalRequests";
import { TIMEFRAMES } from "../market/candles/klines";
import { useSymbolTrading } from "../trading/session/useSymbolTrading";
import { PositionGuardRunner } from "../trading/PositionGuardRunner";
import { useHotkeyActions } from "../trading/useHotkeyActions";
import { VENUE_LABEL, venueOfSymbol } from "../shared/venues";
import {
  getLayoutSettings,
  resetSlots,
  setScenario,
  subscribeLayout,
} from "../terminal/layout/layoutSettings";
import { setCurrentTree } from "../terminal/layout/savedLayouts";
import { buildScenarioTree, scenarioMeta, type ScenarioId } from "../terminal/layout/scenarios";
import type { DockManagerHandle } from "./DockManager";
import { dropShown, markDirty } from "./dirtyMarks";
import { useExchangeLinkNotices } from "./exchangeLinks";
import { useSignalOrders } from "./signalOrders";
import {
  isPlacementTarget,
  openListedCoin,
  openSymbolInPanel as openCoinInPanel,
  panelForRequest,
  withSymbolPair,
  type CoinList,
} from "./coinOpen";
import { DockWindowChrome } from "./DockWindowChrome";
import { NO_HINT, nextHeldHint, previewOf, type HeldHint } from "./situationHint";
import { SituationStrip } from "../terminal/situations/SituationStrip";
import { tradeHintThrough } from "../terminal/situations/situationTrade";
import { useLinkExchange } from "./useLinkExchange";
import { usePlaceDrag } from "./usePlaceDrag";
import { PlacementCue, useCoinPlacement, usePlacementView } from "./useCoinPlacement";
import { dockLabel } from "../services/secondaryWindows";
import { useWindowDock } from "./useWindowDock";
import type { WindowDock } from "../terminal/layout/windowKeys";
import { MainWorkspace, withoutFeed } from "./MainWorkspace";
import {
  getSymbolState,
  loadSymbolState,
  selectSymbol,
  subscribeSymbolState,
} from "../terminal/layout/symbolState";
import {
  allPanels,
  buildDefaultTree,
  deserializeTree,
  parseInstancePanelId,
  serializeTree,
  type DockNode,
  type PanelId,
} from "../terminal/layout/tree";

/** What the dock reports to the shell whenever its symbol or orders change. */
export interface TerminalHandle {
  uPnl: number | null;
  resetLayout: () => void;
  symbol: string;
  lastPrice: number | null;
  openSymbolSearch: () => void;
}

export interface TerminalDockProps {
  onTradeState?: (handle: TerminalHandle) => void;
  /** Present in a dock window: its id and the seed of its first tree. */
  secondary?: WindowDock;
}

const NO_MARKS: ReadonlySet<PanelId> = new Set();

/** The bindings as the "?" map lists them, in the table's order. */
function boundEntries(bindings: Bindings): HotkeyEntry[] {
  return ACTIONS.flatMap((a) => {
    const b = bindings[a];
    return b === undefined ? [] : [{ keys: bindingKey(b), label: tr(ACTION_META[a].label) }];
  });
}

const SYMBOL_TYPE = "application/ht-symbol";

/** The window's coin at this moment, or null while none is open. */
function activeSymbolNow(): string | null {
  const st = getSymbolState();
  return st.tabs.length > 0 ? st.symbol : null;
}

// Requests a mounted dock has acted on; a request posted while no dock is mounted waits for the
// next one, and a dock mounting again never repeats an old one.
const handledRequests = new WeakSet<object>();

/** Enter opens the palette only where it would do nothing else. */
function enterIsFree(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return true;
  return !target.closest('input, textarea, select, button, [contenteditable="true"]');
}

// The universe is asked for when the palette first opens, not with the window.
// The comparison draws with the chart library, which comes with the first chart in its own chunk.
const VenueCompareModal = lazy(() =>
  import("../terminal/grid/VenueCompareModal").then((m) => ({ default: m.VenueCompareModal })),
);

function SymbolPalette(props: {
  onPick: (s: string) => void;
  onClose: () => void;
  onCompare: (s: string) => void;
}) {
  return (
    <CommandPalette
      universe={useTradableUniverse()}
      onSelectSymbol={props.onPick}
      onClose={props.onClose}
      onCompare={props.onCompare}
    />
  );
}

/** The scenario's tree from the open symbols, the active one first, with the slots it fills. */
function scenarioTree(
  id: ScenarioId,
  { symbol, tabs }: { symbol: string; tabs: readonly string[] },
) {
  const seeds = (tabs.length > 0 ? [symbol, ...tabs.filter((s) => s !== symbol)] : []).slice(
    0,
    scenarioMeta(id).slots,
  );
  const tree = buildScenarioTree(id, seeds);
  if (!tree) return null;
  const now = Date.now();
  const slots = seeds.map((s, i) => ({
    symbol: s,
    origin: i === 0 ? ("user" as const) : ("auto" as const),
    ts: now,
  }));
  return { tree, slots };
}

/** The tag of the first chart instance of a coin in a tree, or null. */
function firstChartOf(tree: DockNode, symbol: string | undefined): string | null {
  for (const id of allPanels(tree)) {
    const inst = parseInstancePanelId(id);
    if (inst?.kind === "chart" && inst.symbol === symbol) return inst.seq;
  }
  return null;
}

// Memoised: the shell redraws on every handle it is given, which must not redraw the workspace.
export const TerminalDock = memo(function TerminalDock({
  onTradeState,
  secondary,
}: TerminalDockProps) {
  useState(loadSymbolState);
  const symbols = useSyncExternalStore(subscribeSymbolState, getSymbolState);
  const hasSymbol = symbols.tabs.length > 0;
  const active = hasSymbol ? symbols.symbol : null;
  const tree = useRef<DockNode | null>(null);
  const dock = useRef<DockManagerHandle | null>(null);
  const [treeRequest, setTreeRequest] = useState<{ tree: DockNode; nonce: number } | null>(null);
  const [focusedPanel, setFocusedPanel] = useState<PanelId | null>(null);
  const [dropHint, setDropHint] = useState<PanelId | null>(null);
  const [palette, setPalette] = useState(false);
  // The coin whose charts across the exchanges are open, picked with the palette's "⇄".
  const [compare, setCompare] = useState<string | null>(null);
  const [hotkeys] = useState(makeHotkeyToken);
  // Read live, so a rebinding shows in the "?" map at once.
  const bindings = useSyncExternalStore(subscribeBindings, getBindings);
  const bound = useMemo(() => boundEntries(bindings), [bindings]);
  const requests = useSyncExternalStore(subscribeShellRequests, getShellRequests);
  useExchangeLinkNotices();
  const [dirty, setDirty] = useState<ReadonlySet<PanelId>>(NO_MARKS);
  // One trading session for the window's active symbol: the base ladder trades through it, the
  // title row reads its profit and the orders tab its count.
  const { session } = useSymbolTrading(active ?? "", {
    onOrdersChanged: () => setDirty((d) => markDirty(d, tree.current, "orders")),
  });
  // The session (its effect runs before this one) holds the window's coin now: the hold asked for
  // as the page started goes back.
  useEffect(() => releaseStartupFeed(), []);
  // Webhook signals reach the main window only; dock windows ignore them.
  useSignalOrders(session, secondary === undefined && active !== null);
  const [ordersCount, setOrdersCount] = useState(0);
  // The base chart's interval; the page asks for one with "ht:setChartInterval". Also held
  // where a scenario laid out in the same moment as the ask reads it (below).
  const [chartInterval, setChartIntervalState] = useState<string>(
    () => pendingInterval() ?? (TIMEFRAMES[0] as string),
  );
  const chartIntervalNow = useRef(chartInterval);
  const setChartInterval = useCallback((interval: string) => {
    chartIntervalNow.current = interval;
    setChartIntervalState(interval);
  }, []);
  useEffect(() => takeIntervalRequests(setChartInterval), [setChartInterval]);
  // The interval an instance chart of a scenario starts on, by its tag.
  const startIntervals = useRef(new Map<string, string>());
  const instanceStartInterval = useCallback((seq: string) => startIntervals.current.get(seq), []);
  const openTradingSettings = useCallback(() => openSettings("trading"), []);
  // A jump from the situations screen: its idea stays previewed while its symbol is active.
  const [heldHint, setHeldHint] = useState<HeldHint>(NO_HINT);
  const askedSymbol = requests.symbolRequest;
  const hintNow = nextHeldHint(
    heldHint,
    askedSymbol,
    askedSymbol !== null && askedSymbol !== heldHint.request && handledRequests.has(askedSymbol),
    active,
  );
  if (hintNow !== heldHint) setHeldHint(hintNow);
  const situationHint =
    hintNow.hint !== null && hintNow.hint.symbol === active ? hintNow.hint : null;
  const situationPreview = useMemo(() => previewOf(situationHint), [situationHint]);
  const tradeFocus =
    hintNow.trade !== null && hintNow.trade.symbol === active ? hintNow.trade : null;
  const tradeSituation = useCallback(() => {
    if (situationHint !== null) void tradeHintThrough(session, situationHint);
  }, [session, situationHint]);
  const dismissSituation = useCallback(() => setHeldHint((h) => ({ ...h, hint: null })), []);
  const chartSituation = useMemo(
    () =>
      situationHint && {
        hint: situationHint,
        onDismiss: dismissSituation,
        onTrade: tradeSituation,
      },
    [situationHint, dismissSituation, tradeSituation],
  );

  const requestTree = useCallback((next: DockNode) => {
    setTreeRequest({ tree: next, nonce: Date.now() });
  }, []);
  const windowMoves = useWindowDock({ tree, dock, requestTree, secondary });
  const openSymbolSearch = useCallback(() => setPalette(true), []);

  const openSymbolInPanel = useCallback(
    (id: PanelId, symbol: string, price?: number) =>
      openCoinInPanel({ tree: () => tree.current, requestTree, selectSymbol }, id, symbol, price),
    [requestTree],
  );
  const label = secondary ? dockLabel(secondary.winId) : "main";
  const links = useLinkExchange({
    label,
    tree,
    dock,
    requestTree,
    selectSymbol,
    activeSymbol: activeSymbolNow,
  });
  usePlaceDrag({ label, tree, dock, activeSymbol: activeSymbolNow });
  const linkExchange = links.exchange;
  // Every change of the window's coin may have to reach its link partners.
  useEffect(() => linkExchange.pushChanges(), [linkExchange, active]);
  const placement = useCoinPlacement({
    label,
    tree: () => tree.current,
    openSymbolInPanel,
  });
  const placementView = usePlacementView(placement);
  // A coin picked from a list: armed for placement in the main window, taken by a dock window.
  const openListed = useCallback(
    (list: CoinList, s: string, price?: number) =>
      openListedCoin(
        secondary === undefined,
        list,
        {
          place: (symbol, at) => placement.begin(symbol, at),
          openPair: (symbol) => requestTree(withSymbolPair(tree.current, symbol)),
          select: selectSymbol,
        },
        s,
        price,
      ),
    [secondary, placement, requestTree],
  );
  const resetLayout = useCallback(() => requestTree(buildDefaultTree()), [requestTree]);

  // The handle follows the session, reported only when one of its figures changed.
  useEffect(() => {
    let last: { uPnl: number | null; lastPrice: number | null } | null = null;
    const report = () => {
      const st = session.getState();
      setOrdersCount(st.openOrders.length);
      const uPnl = st.position?.unrealizedPnl ?? null;
      const bid = session.model.bestBid();
      const lastPrice = st.lastTrade?.price ?? (bid !== null && bid > 0 ? bid : null);
      if (last !== null && last.uPnl === uPnl && last.lastPrice === lastPrice) return;
      last = { uPnl, lastPrice };
      onTradeState?.({ uPnl, resetLayout, symbol: symbols.symbol, lastPrice, openSymbolSearch });
    };
    report();
    return session.subscribe(report);
  }, [session, onTradeState, resetLayout, symbols.symbol, openSymbolSearch]);

  // The dock's session answers the hotkeys while no panel has claimed them, never while the
  // palette has the keyboard.
  useHotkeyActions({
    session,
    primary: true,
    enabled: !palette,
    token: hotkeys,
  });

  const symbolRequest: SymbolRequest | null = requests.symbolRequest;
  useEffect(() => {
    if (!symbolRequest || handledRequests.has(symbolRequest)) return;
    handledRequests.add(symbolRequest);
    selectSymbol(symbolRequest.symbol);
  }, [symbolRequest]);

  const panelRequest: PanelRequest | null = requests.panelRequest;
  useEffect(() => {
    if (!panelRequest || handledRequests.has(panelRequest)) return;
    handledRequests.add(panelRequest);
    const ids = Array.isArray(panelRequest.id) ? panelRequest.id : [panelRequest.id];
    for (const id of ids) {
      dock.current?.activate(panelForRequest(tree.current, id, activeSymbolNow()));
    }
  }, [panelRequest]);

  const onTreeChange = useCallback(
    (next: DockNode) => {
      tree.current = next;
      setCurrentTree(next);
      setDirty((d) => dropShown(d, next));
      linkExchange.treeReported();
      linkExchange.pushChanges();
    },
    [linkExchange],
  );

  // The menu's layouts and drags, heard in this window only.
  useEffect(() => {
    const onApply = (e: Event) => {
      // A tree from a page event is checked as a stored one would be.
      const detail = (e as CustomEvent<DockNode>).detail;
      const checked = typeof detail === "object" ? deserializeTree(serializeTree(detail)) : null;
      if (!checked) return;
      setScenario("custom");
      requestTree(checked);
    };
    window.addEventListener(APPLY_LAYOUT, onApply);
    return () => window.removeEventListener(APPLY_LAYOUT, onApply);
  }, [requestTree]);

  // A scenario chosen in the layout settings rebuilds the tree from the open symbols, the
  // active one first; a notification that leaves the scenario as it was never rebuilds.
  const symbolsNow = useRef(symbols);
  useEffect(() => {
    symbolsNow.current = symbols;
  });
  useEffect(() => {
    let scenario: ScenarioId = getLayoutSettings().scenario;
    return subscribeLayout(() => {
      const next = getLayoutSettings().scenario;
      if (next === scenario) return;
      scenario = next;
      if (next === "custom") return;
      // A coin asked for in the same moment (a link naming a coin and a scenario) is older than
      // the scenario: it is opened first, so the scenario lays it out in its first column.
      const asked = getShellRequests().symbolRequest;
      if (asked && !handledRequests.has(asked)) {
        handledRequests.add(asked);
        selectSymbol(asked.symbol);
      }
      const built = scenarioTree(next, getSymbolState());
      if (!built) return;
      // The base chart gives way to the scenario's charts: the active coin's chart goes on at the
      // interval the base chart showed (or a link asked for).
      const first = firstChartOf(built.tree, built.slots[0]?.symbol);
      if (first !== null) startIntervals.current.set(first, chartIntervalNow.current);
      resetSlots(built.slots);
      requestTree(built.tree);
    });
  }, [requestTree]);
  // A dock window's "this window" scenario items: the tree is built here and handed to the dock
  // as any whole tree is.
  const applyLocalLayout = useCallback((id: ScenarioId) => {
    const built = scenarioTree(id, symbolsNow.current);
    if (built) applyLayout(built.tree);
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (palette || !terminalShown()) return;
      const ctrlK = e.ctrlKey && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "k";
      const enter = e.key === "Enter" && !e.ctrlKey && !e.altKey && !e.metaKey;
      if (ctrlK || (enter && enterIsFree(e.target))) {
        e.preventDefault();
        setPalette(true);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [palette]);

  const wrapPanel = useCallback(
    (id: PanelId, body: ReactNode): ReactNode => (
      <div
        className="ht-dock__panel"
        data-panel-id={id}
        data-place-target={isPlacementTarget(id) ? "" : undefined}
        onPointerDownCapture={() => {
          setFocusedPanel(id);
          claimHotkeys(hotkeys);
        }}
        onPointerEnter={() => {
          if (id === "ladder" || id === "chart") claimHotkeys(hotkeys);
        }}
        onDragOver={(e) => {
          if (!e.dataTransfer.types.includes(SYMBOL_TYPE)) return;
          e.preventDefault();
          e.dataTransfer.dropEffect = "copy";
          setDropHint(id);
        }}
        onDragLeave={() => setDropHint((h) => (h === id ? null : h))}
        onDrop={(e) => {
          const symbol = e.dataTransfer.getData(SYMBOL_TYPE).trim().toUpperCase();
          setDropHint(null);
          if (symbol === "") return;
          e.preventDefault();
          openSymbolInPanel(id, symbol);
        }}
      >
        {body}
        {focusedPanel === id && <div className="ht-dock__focusmark" aria-hidden="true" />}
        {(dropHint ?? placementView.hint) === id && (
          <div className="ht-dock__dropmark" aria-hidden="true" />
        )}
      </div>
    ),
    [hotkeys, focusedPanel, dropHint, placementView.hint, openSymbolInPanel],
  );

  return (
    <div
      className={
        placementView.placing || placementView.mirroring
          ? "ht-terminal ht-terminal--placing"
          : "ht-terminal"
      }
    >
      {secondary && (
        <DockWindowChrome
          template={secondary.seed && "template" in secondary.seed ? secondary.seed.template : null}
          applyLocalLayout={applyLocalLayout}
        />
      )}
      {active !== null && withoutFeed(active) && (
        <div className="ht-terminal__strip">
          {tr(
            "{symbol} trades only on {venue}, which has no live feed here yet: no ladder, chart or trading.",
            {
              symbol: active,
              venue: VENUE_LABEL[venueOfSymbol(active)],
            },
          )}
        </div>
      )}
      {situationHint !== null && (
        <SituationStrip
          hint={situationHint}
          onTrade={tradeSituation}
          onDismiss={dismissSituation}
        />
      )}
      <div className="ht-terminal__work">
        <MainWorkspace
          situationPreview={situationPreview}
          chartSituation={chartSituation}
          tradeFocus={tradeFocus}
          focusedPanel={focusedPanel}
          symbol={active}
          tree={() => tree.current}
          onTreeChange={onTreeChange}
          requestTree={requestTree}
          applyTreeRequest={treeRequest}
          wrapPanel={wrapPanel}
          openSymbolSearch={openSymbolSearch}
          onOpenListedCoin={openListed}
          onSelectSymbol={selectSymbol}
          session={session}
          ordersCount={ordersCount}
          dirtyPanels={dirty}
          onOpenTradingSettings={openTradingSettings}
          chartInterval={chartInterval}
          onChartInterval={setChartInterval}
          instanceStartInterval={instanceStartInterval}
          onPanelDraggedOut={windowMoves.onPanelDraggedOut}
          otherWindowOnTop={windowMoves.otherWindowOnTop}
          onReturnToMain={windowMoves.onReturnToMain}
          panelLink={links.handlers}
          ref={dock}
        />
      </div>
      {/* The automatic stop, kept out of the way while the service runs the position. */}
      <PositionGuardRunner session={session} />
      <HotkeyMap bound={bound} />
      {palette && (
        <SymbolPalette
          // The palette closes itself after a pick, unless Ctrl kept it open for another.
          onPick={(s) => openListed("palette", s)}
          onClose={() => setPalette(false)}
          onCompare={(s) => {
            setPalette(false);
            setCompare(s);
          }}
        />
      )}
      {compare !== null && (
        <Suspense fallback={null}>
          <VenueCompareModal symbol={compare} onClose={() => setCompare(null)} />
        </Suspense>
      )}
      {!secondary && <FirstRunTips />}
      {placementView.placing && <PlacementCue symbol={placementView.placing.symbol} />}
    </div>
  );
});
