// One trading panel's symbol trading session: it subscribes the symbol's feed at the coin's feed
// venue, loads the venue's keys and applies the margin and leverage defaults, follows the live
// position, protective levels and resting orders from the core's events, and is the only road by
// which a trading command leaves the panel (`tradeInvoke`). Plain TypeScript: the React hook in
// useSymbolTrading.ts only creates it and feeds it the symbol; what draws its state subscribes.
//
// Two sessions of one symbol in two panels are independent; they agree because both hear the same
// events from the core. The core subscription itself is the window's, shared with every panel
// of the coin through its book feed, and so is the book: orders are priced from the very book the
// coin's ladders draw.

import { tr } from "@halvern/ui";
import { estimateTick } from "@halvern/chart";
import { createNotifStore, type NotifStore } from "../../services/notifications";
import {
  playEvent,
  playFillSound,
  playRejectSound,
  playRiskGateSound,
} from "../../services/soundPlayback";
import { getMode, subscribeMode, type TradeModeValue } from "../../prefs/tradeMode";
import { feedVenueKey, spotTradingAllowed, subscribeMarket } from "../../prefs/marketPref";
import { getPanelSettings } from "../../prefs/panelSettings";
import { subscribeFeedVenue } from "../../prefs/symbolVenuePref";
import { invoke, listen } from "../../shared/ipc";
import { serviceRequest } from "../../shared/serviceRequest";
import { getSymbolFilters, type SymbolFilters } from "../../shared/symbols";
import { TRADABLE_VENUES } from "../../shared/venues";
import { ClusterModel } from "../../market/cluster/clusterModel";
import { applyClusterUpdate } from "../../market/cluster/clusterUpdate";
import { VolumeProfileStore } from "../../market/cluster/volumeProfile";
import { fetchKlinesCached } from "../../market/candles/klines";
import { pushSecondTrade } from "../../market/candles/secondsCandles";
import {
  acquireBookFeed,
  bookFeedFor,
  releaseBookFeed,
  type BookFeed,
} from "../../market/book/bookFeed";
import { LadderModel } from "../../market/book/model";
import { TradeList } from "../../market/book/tradeList";
import { recordEntryFill } from "../entrySlippage";
import { postVenueClosedTrade, type VenueJournalRow } from "../journal/venueJournal";
import { paperRiskState } from "../paper/paperRisk";
import { paperAccount, type VirtualAccount } from "../paper/virtualAccount";
import { peekMarketOrderPrice, takeMarketOrderPrice } from "../marketReference";
import { logPositionHide, logRealFrameIgnored } from "../position/positionDebug";
import { loadRiskCalc, saveRiskCalc, type RiskCalcSettings } from "../riskCalc";
import {
  loadDefaultLeverage,
  loadSlBasis,
  subscribeSlBasis,
  type SlBasisSettings,
} from "../riskSettings";
import {
  draftQtyAfterSizing,
  previewSlDistance,
  sizingFigures,
  type SizingContext,
  type SizingFigures,
} from "../sessionSizing";
import { computeSlippage } from "../slippage";
import {
  isStopEntryId,
  readOrderFrame,
  readOpenOrders,
  readSnapshotRows,
  reconcileSymbolRows,
  snapshotOrders,
  type TrackedOrder,
} from "../stores/openOrdersModel";
import { isStopRow, noteProtective, noteVenuePosition } from "../stores/orderStore";
import { loadBinanceKeys } from "./binanceKeys";
import { animationFrames, FeedBatcher, type FrameScheduler, type Print } from "./feedBatcher";
import {
  conditionalOrders,
  journalTrade,
  ladderMarkers,
  printsOf,
  slippageText,
  type LadderMarker,
  type TpLeg,
} from "./sessionRules";
import { announced, refusalNote, tradeInvokeRaw } from "./tradeGateway";
import type { GapTrail } from "../autoStop";
import { GapTrailing } from "./gapTrailing";
import type {
  LastTrade,
  OrderDraft,
  ProtectedSession,
  SessionPosition,
  SessionState,
} from "./sessionState";
import { paperView } from "./paperMirror";

export type { LadderMarker, TpLeg };

export const DEFERRED_UNSUBSCRIBE_MS = 300;
export const POSITION_POLL_MS = 3000;
export const LAST_TRADE_GAP_MS = 160;
export const LAST_TRADE_TIMER_MS = 180;
const FLAT = 1e-9;
/** How long the start-up waits to learn whether the symbol holds a position before it would
 *  apply the default leverage; unknown by then, the leverage is left as the venue has it. */
export const POSITION_KNOWN_WAIT_MS = 10_000;

export interface SessionOptions {
  /** Called on every `orderUpdate` of the symbol. */
  onOrdersChanged?: () => void;
  /** Called on every `criticalAlert`. */
  onRiskAlert?: (message: string) => void;
}

/** Everything the session takes from the window; tests replace what they script. */
export interface SessionDeps {
  invoke: typeof invoke;
  listen: typeof listen;
  service: (path: string, init?: RequestInit) => Promise<unknown>;
  frames: FrameScheduler;
  mode: () => TradeModeValue;
  subscribeMode: (listener: () => void) => () => void;
  feedVenue: (symbol: string) => string;
  /** Any coin's feed venue or spot/futures choice changed. */
  subscribeVenues: (listener: () => void) => () => void;
  spotAllowed: () => Promise<boolean>;
  loadBinanceKeys: (symbol: string) => Promise<boolean>;
  defaultLeverage: () => number;
  marginIsolated: () => boolean;
  filters: (symbol: string) => SymbolFilters | null;
  paperLossBlock: () => string | null;
  /** The window's paper account: the only source and target of a panel in paper mode. */
  paper: Pick<
    VirtualAccount,
    | "subscribeVirtual"
    | "positionFor"
    | "ordersFor"
    | "unrealizedPnl"
    | "equity"
    | "feedPrice"
    | "vInvoke"
  >;
  noteProtective: (symbol: string, sl: number | null, tp: number | null) => void;
  /** In paper mode, where the live position of a polled venue goes instead of the panel. */
  noteVenuePosition: typeof noteVenuePosition;
  /** The default stop basis, and its changes. */
  slBasis: () => SlBasisSettings;
  subscribeSlBasis: (listener: () => void) => () => void;
  /** Where the calculator's settings are kept. */
  loadRiskCalc: () => RiskCalcSettings;
  saveRiskCalc: (settings: RiskCalcSettings) => void;
  /** Hands a polled venue's closed trade to the window's journal poster, which posts it once. */
  journalClosed: (row: VenueJournalRow) => void;
}

export const windowSessionDeps: SessionDeps = {
  invoke,
  listen,
  service: serviceRequest,
  frames: animationFrames,
  mode: getMode,
  subscribeMode,
  feedVenue: feedVenueKey,
  subscribeVenues: (listener) => {
    const a = subscribeFeedVenue(listener);
    const b = subscribeMarket(listener);
    return () => {
      a();
      b();
    };
  },
  spotAllowed: spotTradingAllowed,
  loadBinanceKeys,
  defaultLeverage: loadDefaultLeverage,
  marginIsolated: () => getPanelSettings("trade").marginMode === "isolated",
  filters: getSymbolFilters,
  paperLossBlock: () => {
    const lock = paperRiskState();
    return lock.blocked ? (lock.reason ?? "") : null;
  },
  paper: paperAccount,
  noteProtective,
  noteVenuePosition,
  slBasis: loadSlBasis,
  subscribeSlBasis,
  loadRiskCalc,
  saveRiskCalc,
  journalClosed: postVenueClosedTrade,
};

const isOpen = (p: SessionPosition | null): boolean => p !== null && p.size !== 0;

const DEFAULT_DRAFT: OrderDraft = {
  qty: 0.01,
  orderType: "LIMIT",
  price: null,
  sl: null,
  tp: null,
};

// Deferred releases of ended sessions' feeds, by symbol and feed venue. Kept for the window
// rather than per session, so that a panel which drops its session and creates a new one for the
// same coin within the delay takes the running feed over instead of a round trip. The feed's
// hold gives back only a subscription the core granted.
interface DeferredRelease {
  timer: ReturnType<typeof setTimeout>;
  feed: BookFeed;
}
const deferredReleases = new Map<string, DeferredRelease>();
const feedKey = (symbol: string, venue: string) => `${symbol}|${venue}`;

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const text = (v: unknown): string => (typeof v === "string" ? v : "");
const isConditional = (type: string) => type === "STOP_MARKET" || type === "TAKE_PROFIT_MARKET";
const isTradable = (venue: string) => (TRADABLE_VENUES as readonly string[]).includes(venue);
/** What a session reads while it holds no feed of its coin and venue: an empty book, never
 *  written, so that no order is priced from another coin's book or from none at all. */
const NO_BOOK = new LadderModel();

// The paper mirror is rebuilt on every change of the paper account; unchanged parts keep their
// objects so that the panels do not redraw for nothing.
const samePosition = (a: SessionPosition | null, b: SessionPosition | null): boolean =>
  a === b ||
  (a !== null &&
    b !== null &&
    a.size === b.size &&
    a.entry === b.entry &&
    a.unrealizedPnl === b.unrealizedPnl);

const sameRows = (a: readonly TrackedOrder[], b: readonly TrackedOrder[]): boolean =>
  a.length === b.length &&
  a.every((r, i) => {
    const o = b[i] as TrackedOrder;
    return (
      r.orderId === o.orderId &&
      r.price === o.price &&
      r.qty === o.qty &&
      r.status === o.status &&
      r.side === o.side &&
      r.type === o.type
    );
  });

const sameLegs = (a: readonly TpLeg[] | null, b: readonly TpLeg[] | null): boolean =>
  a === b ||
  (a !== null &&
    b !== null &&
    a.length === b.length &&
    a.every((l, i) => l.price === b[i]?.price && l.qty === b[i]?.qty));

interface Run {
  dead: boolean;
  cleanups: (() => void)[];
  /** Resolves once the run learned whether the symbol holds a position (true = it does). */
  positionKnown: Promise<boolean>;
  learnPosition: (open: boolean) => void;
}

export class SymbolTradingSession implements ProtectedSession {
  readonly trades = new TradeList();
  readonly clusterModel = new ClusterModel();
  readonly volumeProfile: VolumeProfileStore;
  /** The panel's notification lane. */
  readonly notif: NotifStore = createNotifStore();

  private state: SessionState;
  private readonly listeners = new Set<() => void>();
  private run: Run | null = null;
  /** The window's feed of the coin this run holds; null between runs and without a coin. */
  private book: BookFeed | null = null;
  private lifeOffs: (() => void)[] = [];
  /** The symbol and feed venue whose start-up chain last ran to its end: a run that takes over
   *  the deferred unsubscribe of that same feed finds this session's state still right. */
  private settledKey: string | null = null;

  // Mirrors read by long-lived handlers without a redraw.
  /** |size × entry| of the shown position, 0 when flat; sent as `currentPositionUsd`. */
  positionNotional = 0;
  /** The resting take-profit ladder, nearest to the entry first; null unless more than one leg. */
  activeTpLegs: TpLeg[] | null = null;
  /** Protective edits in flight, and the quiet time after the last one (written by the edits). */
  protectiveEdits = 0;
  quietUntil = 0;
  /** Gap trailing; its step runs on every published price. */
  readonly trailing = new GapTrailing(this);
  private pendingLastTrade: LastTrade | null = null;
  private lastPublishAt = 0;
  /** What the last redraw sized from, for the hover preview between redraws. */
  private sizingCtx: SizingContext;
  private figures: SizingFigures;

  constructor(
    symbol: string,
    private options: SessionOptions = {},
    private readonly deps: SessionDeps = windowSessionDeps,
  ) {
    this.volumeProfile = new VolumeProfileStore(symbol);
    this.state = {
      symbol,
      venue: deps.feedVenue(symbol),
      mode: deps.mode(),
      position: null,
      activeSl: null,
      activeTp: null,
      openOrders: [],
      lastTrade: null,
      leverage: null,
      leverageWarning: null,
      accountBalance: null,
      draft: DEFAULT_DRAFT,
      riskCalc: deps.loadRiskCalc(),
      autoQty: null,
      tpLegsVer: 0,
      slFlash: 0,
      venueEpoch: 0,
      trail: null,
    };
    this.sizingCtx = this.sizingContextOf(this.state);
    this.figures = sizingFigures(this.sizingCtx);
  }

  // ---- reading ----

  getState = (): SessionState => this.state;

  /** The coin's book as the window's feed holds it, the one its ladders draw. */
  get model(): LadderModel {
    return this.bookOf(this.state);
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  myOrders(): LadderMarker[] {
    return ladderMarkers(this.state.openOrders, this.state.draft);
  }

  filters(): SymbolFilters | null {
    return this.deps.filters(this.state.symbol);
  }

  // ---- lifecycle ----

  /** Starts following the mode and every coin's venue choice, then runs the subscription step. */
  start(): void {
    if (this.lifeOffs.length > 0) return;
    this.lifeOffs = [
      this.deps.subscribeMode(() => this.onMode()),
      this.deps.paper.subscribeVirtual(() => {
        if (!this.live()) this.mirrorPaper();
      }),
      // A new default stop changes the size and the previewed stop.
      this.deps.subscribeSlBasis(() => this.publish({})),
      this.deps.subscribeVenues(() => {
        const venue = this.deps.feedVenue(this.state.symbol);
        this.publish({ venueEpoch: this.state.venueEpoch + 1, venue });
        this.restart();
      }),
    ];
    this.restart();
  }

  setSymbol(symbol: string): void {
    if (symbol === this.state.symbol) return;
    this.publish({ symbol, venue: this.deps.feedVenue(symbol) });
    if (this.lifeOffs.length > 0) this.restart();
  }

  end(): void {
    for (const off of this.lifeOffs) off();
    this.lifeOffs = [];
    this.stopRun();
    this.volumeProfile.dispose();
  }

  /** The panel's latest callbacks; events call whichever were given last. */
  setOptions(options: SessionOptions): void {
    this.options = options;
  }

  dismissLeverageWarning = (): void => this.publish({ leverageWarning: null });

  /** Switches gap trailing of the stop, or of the take profit nearest `price`. */
  toggleTrail = (which: "sl" | "tp", price?: number): void =>
    this.trailing.toggle(which, price ?? null);

  setTrail(trail: GapTrail | null): void {
    if (trail !== this.state.trail) this.publish({ trail });
  }

  setDraft = (patch: Partial<OrderDraft>): void =>
    this.publish({ draft: { ...this.state.draft, ...patch } });

  setRiskCalc = (patch: Partial<RiskCalcSettings>): void => {
    const riskCalc = { ...this.state.riskCalc, ...patch };
    this.deps.saveRiskCalc(riskCalc);
    this.publish({ riskCalc });
  };

  /** The stop distance previewed for a hovered price, the one the entry's stop is resolved
   *  from, so that the placed stop is the distance the size came from. */
  getPreviewSlDistance = (hoveredPrice: number): number | null =>
    previewSlDistance(this.sizingCtx, this.figures, hoveredPrice);

  /** The risk and budget figures of the last redraw, for the calculator's readouts. */
  sizing(): SizingFigures {
    return this.figures;
  }

  // ---- the gateway ----

  /** Sends one trading command: paper account or core, with the venue, the debug lines and the
   *  outcome sound. Silent is for automatic edits, so that only what the user does is heard. */
  tradeInvoke = (
    command: string,
    args: Record<string, unknown>,
    silent = false,
  ): Promise<unknown> => {
    const paper = this.state.mode === "virtual";
    const venue = this.deps.feedVenue(this.state.symbol);
    return announced(command, args, { paper, venue, silent }, () =>
      tradeInvokeRaw(command, args, {
        paper,
        venue,
        spotAllowed: this.deps.spotAllowed,
        paperLossBlock: this.deps.paperLossBlock,
        paperInvoke: this.deps.paper.vInvoke,
      }),
    );
  };

  /** What an accepted entry leaves behind until the exchange's own frames replace it: a
   *  "PENDING" row for a resting (LIMIT or STOP_MARKET) entry, never for a market order, which
   *  never rests; the resolved stop, and the shown take profit (with a ladder, the leg nearest
   *  the given price). */
  applyPlacedEntry(
    entry: { orderId: string; type: string; side: "BUY" | "SELL"; price: number; qty: number },
    bracket: { sl: number | null; tp: number | null; tps: readonly TpLeg[] },
  ): void {
    // A paper entry is already in the paper account, filled or resting: show what it holds.
    if (!this.live()) {
      this.mirrorPaper();
      return;
    }
    const patch: Partial<SessionState> = {};
    const resting = entry.type === "LIMIT" || entry.type === "STOP_MARKET";
    if (resting) {
      patch.openOrders = [
        ...this.state.openOrders.filter((o) => o.orderId !== entry.orderId),
        {
          orderId: entry.orderId,
          symbol: this.state.symbol,
          type: entry.type,
          side: entry.side,
          price: entry.price,
          qty: entry.qty,
          filledQty: 0,
          status: "PENDING",
          createdAt: Date.now(),
        },
      ];
    }
    // Beside an open position a resting entry's bracket is armed only when it fills: until then
    // the position's own stop and targets are the ones the venue holds and the screen shows.
    if (resting && (this.state.position?.size ?? 0) !== 0) {
      this.publish(patch);
      return;
    }
    if (bracket.sl !== null) patch.activeSl = bracket.sl;
    if (bracket.tps.length > 0) {
      const nearest = [...bracket.tps].sort(
        (a, b) => Math.abs(a.price - entry.price) - Math.abs(b.price - entry.price),
      )[0] as TpLeg;
      patch.activeTp = nearest.price;
      this.activeTpLegs = [...bracket.tps];
    } else {
      if (bracket.tp !== null) patch.activeTp = bracket.tp;
      this.activeTpLegs = null;
    }
    this.publish(patch);
  }

  /** Drops one resting row, for an order the exchange no longer holds. */
  removeOrderRow(orderId: string): void {
    const rows = this.state.openOrders;
    if (rows.some((o) => o.orderId === orderId)) {
      this.publish({ openOrders: rows.filter((o) => o.orderId !== orderId) });
    }
  }

  /** Shows a resting row at the price the exchange amended it to. */
  moveOrderRow(orderId: string, price: number): void {
    const rows = this.state.openOrders;
    if (!rows.some((o) => o.orderId === orderId)) return;
    this.publish({ openOrders: rows.map((o) => (o.orderId === orderId ? { ...o, price } : o)) });
  }

  /** Shows the protection a protective edit is about to send, before the exchange confirms it:
   *  the stop, the take-profit legs nearest the entry first, and optimistic
   *  "pending:sl" / "pending:tp{i}" rows in place of the resting conditional rows (a resting stop
   *  entry stays). */
  paintProtection(sl: number | null, legs: readonly TpLeg[]): void {
    const entry = this.state.position?.entry;
    const sorted =
      entry === undefined
        ? [...legs]
        : [...legs].sort((a, b) => Math.abs(a.price - entry) - Math.abs(b.price - entry));
    const exit: "BUY" | "SELL" = (this.state.position?.size ?? 0) > 0 ? "SELL" : "BUY";
    const now = Date.now();
    const row = (orderId: string, type: string, price: number, qty: number): TrackedOrder => ({
      orderId,
      symbol: this.state.symbol,
      type,
      side: exit,
      price,
      qty,
      filledQty: 0,
      status: "NEW",
      createdAt: now,
    });
    const kept = this.state.openOrders.filter(
      (o) =>
        o.type !== "TAKE_PROFIT_MARKET" && !(o.type === "STOP_MARKET" && o.status !== "PENDING"),
    );
    const added = [
      ...(sl === null ? [] : [row("pending:sl", "STOP_MARKET", sl, 0)]),
      ...sorted.map((l, i) => row(`pending:tp${i}`, "TAKE_PROFIT_MARKET", l.price, l.qty)),
    ];
    this.activeTpLegs = sorted.length > 1 ? sorted : null;
    const patch: Partial<SessionState> = {
      activeTp: sorted[0]?.price ?? null,
      openOrders: [...kept, ...added],
      tpLegsVer: this.state.tpLegsVer + 1,
    };
    if (sl !== null) patch.activeSl = sl;
    this.publish(patch);
  }

  /** Shows one protective row gone before the exchange confirms it: the stop or one take-profit
   *  leg, the shown take profit and the ladder mirror following the legs
   *  left. */
  dropProtectiveRow(orderId: string): void {
    const row = this.state.openOrders.find((o) => o.orderId === orderId);
    if (row === undefined) return;
    const openOrders = this.state.openOrders.filter((o) => o.orderId !== orderId);
    if (row.type === "STOP_MARKET") {
      this.publish({ openOrders, activeSl: null });
      return;
    }
    const entry = this.state.position?.entry;
    const legs = openOrders
      .filter((o) => o.type === "TAKE_PROFIT_MARKET")
      .map((o) => ({ price: o.price, qty: o.qty }));
    if (entry !== undefined) {
      legs.sort((a, b) => Math.abs(a.price - entry) - Math.abs(b.price - entry));
    }
    this.activeTpLegs = legs.length > 1 ? legs : null;
    const patch: Partial<SessionState> = {
      openOrders,
      activeTp: legs[0]?.price ?? null,
      tpLegsVer: this.state.tpLegsVer + 1,
    };
    if (legs.length === 0) patch.draft = { ...this.state.draft, tp: null };
    this.publish(patch);
  }

  /** Makes the position card's stop slot pulse (the missing-stop alert was clicked). */
  flashStop(): void {
    this.publish({ slFlash: this.state.slFlash + 1 });
  }

  /** Shows the leverage the venue now has for the symbol. */
  showLeverage(leverage: number): void {
    this.publish({ leverage });
  }

  // ---- internals ----

  // A change of the shown levels is passed to the window's order store, except the reset of a
  // symbol switch: the panel stops showing levels it never read for the new symbol, which says
  // nothing about that symbol's real ones (another panel may have noted them).
  private publish(patch: Partial<SessionState>, noteLevels = true): void {
    const before = this.state;
    const next = { ...before, ...patch };
    // A stop or target chosen for an order (or left by a drag) belongs to that trade: once the
    // position is gone, the next entry takes the trading settings' again.
    if (isOpen(before.position) && !isOpen(next.position)) {
      next.draft = { ...next.draft, sl: null, tp: null };
    }
    this.state = this.sized(next);
    if (!noteLevels) {
      for (const l of [...this.listeners]) l();
      return;
    }
    if (this.state.activeSl !== before.activeSl || this.state.activeTp !== before.activeTp) {
      this.deps.noteProtective(this.state.symbol, this.state.activeSl, this.state.activeTp);
    }
    for (const l of [...this.listeners]) l();
    const st = this.state;
    if (
      st.trail !== null &&
      (st.lastTrade !== before.lastTrade ||
        st.trail !== before.trail ||
        st.position !== before.position)
    ) {
      this.trailing.step();
    }
  }

  // The sizing figures of every redraw: the calculator's quantity, and the draft following it
  // whenever it is above 0 and differs (the draft's quantity is never cleared).
  private sized(next: SessionState): SessionState {
    this.sizingCtx = this.sizingContextOf(next);
    this.figures = sizingFigures(this.sizingCtx);
    const autoQty = this.figures.autoQty;
    const qty = draftQtyAfterSizing(autoQty, next.draft.qty) ?? next.draft.qty;
    const draft = qty === next.draft.qty ? next.draft : { ...next.draft, qty };
    return autoQty === next.autoQty && draft === next.draft ? next : { ...next, autoQty, draft };
  }

  private sizingContextOf(st: SessionState): SizingContext {
    const bid = this.bookOf(st).bestBid();
    const step = this.deps.filters(st.symbol)?.stepSize;
    return {
      tab: st.riskCalc.tab,
      unit: st.riskCalc.unit,
      value: st.riskCalc.value,
      budgetPct: st.riskCalc.budgetPct,
      lossPct: st.riskCalc.lossPct,
      // Before the first print the best bid stands in, so a quiet coin still sizes.
      lastPrice: st.lastTrade?.price ?? (bid !== null && bid > 0 ? bid : null),
      balance: st.accountBalance,
      draftSl: st.draft.sl,
      slBasis: this.deps.slBasis(),
      lotStep: step !== undefined && step > 0 ? step : null,
    };
  }

  /** The held book when it is the given state's coin and venue. A switch publishes the new coin
   *  before the run that holds its feed starts; until then the old coin's book must not size or
   *  price anything. */
  private bookOf(st: SessionState): LadderModel {
    const feed = this.book;
    return feed !== null && feed.symbol === st.symbol && feed.venue === st.venue
      ? feed.model
      : NO_BOOK;
  }

  private live(): boolean {
    return this.state.mode !== "virtual";
  }

  private onMode(): void {
    const mode = this.deps.mode();
    if (mode === this.state.mode) return;
    this.publish({ mode, accountBalance: null });
    if (mode === "virtual") {
      this.mirrorPaper();
      return;
    }
    // Back to the live account: nothing of the paper picture stays; the live one comes back with
    // the next position and order frames (or the next poll of another venue).
    this.clearPosition("real mode: paper position no longer shown");
    this.activeTpLegs = null;
    this.publish({ openOrders: [], activeSl: null, activeTp: null });
  }

  /** Shows the paper account's picture of the symbol: position with open profit, resting paper
   *  orders and their brackets, the position's protection, the ladder and the equity. */
  private mirrorPaper(): void {
    const symbol = this.state.symbol;
    const paper = this.deps.paper;
    const view = paperView(
      symbol,
      paper.positionFor(symbol),
      paper.ordersFor(symbol),
      paper.unrealizedPnl(symbol),
      Date.now(),
    );
    const shown = this.state.position;
    if (view.position === null && shown !== null) {
      logPositionHide(symbol, "paper: position closed", shown);
    }
    this.positionNotional =
      view.position === null ? 0 : Math.abs(view.position.size * view.position.entry);
    const patch: Partial<SessionState> = {
      position: samePosition(shown, view.position) ? shown : view.position,
      activeSl: view.activeSl,
      activeTp: view.activeTp,
      accountBalance: paper.equity(),
    };
    if (!sameRows(this.state.openOrders, view.openOrders)) patch.openOrders = view.openOrders;
    if (!sameLegs(this.activeTpLegs, view.tpLegs)) {
      this.activeTpLegs = view.tpLegs;
      patch.tpLegsVer = this.state.tpLegsVer + 1;
    }
    this.publish(patch);
  }

  private restart(): void {
    this.stopRun();
    this.startRun();
  }

  private stopRun(): void {
    const run = this.run;
    if (run === null) return;
    this.run = null;
    this.book = null;
    run.dead = true;
    for (const c of run.cleanups.reverse()) c();
  }

  private startRun(): void {
    const symbol = this.state.symbol;
    const venue = this.deps.feedVenue(symbol);
    if (venue !== this.state.venue) this.publish({ venue });
    let learn: (open: boolean) => void = () => {};
    const positionKnown = new Promise<boolean>((resolve) => (learn = resolve));
    const run: Run = { dead: false, cleanups: [], positionKnown, learnPosition: learn };
    this.run = run;
    // A dock without a coin holds a session for none: it subscribes nothing until one is open.
    if (symbol === "") return;
    this.installListeners(run, symbol, venue);

    const key = feedKey(symbol, venue);
    const settled = this.settledKey === key;
    this.settledKey = null;
    const deferred = deferredReleases.get(key);
    const adopted = deferred !== undefined;
    if (adopted) {
      clearTimeout(deferred.timer);
      deferredReleases.delete(key);
      run.cleanups.push(() => this.deferRelease(key, deferred.feed));
      // The feed is still subscribed; after a finished start-up the state is still right too.
      if (settled) {
        this.settledKey = key;
        this.book = deferred.feed;
        return;
      }
    }
    this.reset(symbol);
    this.seedVolumeProfile(run, symbol);
    const feed = adopted ? deferred.feed : this.holdFeed(run, symbol, venue);
    this.book = feed;
    this.takeFeedState(feed);

    if (venue === "binance") {
      if (!adopted) run.cleanups.push(() => this.deferRelease(key, feed));
      void this.binanceChain(run, symbol).then(() => {
        if (!run.dead) this.settledKey = key;
      });
      return;
    }
    run.cleanups.push(() => releaseBookFeed(feed));
    if (venue !== "binance-spot" && !isTradable(venue)) return; // only viewed
    this.venueChain(run, symbol, venue);
  }

  private reset(symbol: string): void {
    this.clusterModel.clear();
    this.volumeProfile.clearSymbol(symbol);
    this.pendingLastTrade = null;
    this.activeTpLegs = null;
    if (this.state.position !== null) {
      logPositionHide(
        symbol,
        "panel switched to this symbol — the card shown was the previous coin’s",
        this.state.position,
      );
    }
    this.positionNotional = 0;
    this.publish(
      {
        position: null,
        activeSl: null,
        activeTp: null,
        openOrders: [],
        lastTrade: null,
        leverage: null,
        trail: null,
      },
      false,
    );
    if (!this.live()) this.mirrorPaper();
  }

  private seedVolumeProfile(run: Run, symbol: string): void {
    this.deps.service(`/market/vprofile/${encodeURIComponent(symbol)}?days=7`).then(
      (reply) => {
        if (run.dead || this.state.symbol !== symbol) return;
        if (typeof reply !== "object" || reply === null) return;
        const r = reply as { binSize?: unknown; rows?: unknown; coversUntilMs?: unknown };
        if (!Array.isArray(r.rows) || r.rows.length === 0) return;
        const rows = (r.rows as unknown[]).filter(
          (row): row is number[] =>
            Array.isArray(row) && row.length >= 3 && row.every((v) => typeof v === "number"),
        );
        this.volumeProfile.applySeed(rows, num(r.binSize), num(r.coversUntilMs));
      },
      () => {},
    );
  }

  /** Joins the window's feed of the coin, binning its footprint at the tick once that is known. */
  private holdFeed(run: Run, symbol: string, venue: string): BookFeed {
    const tick = this.deps.filters(symbol)?.tickSize;
    const feed = bookFeedFor(symbol, venue);
    acquireBookFeed(feed, tick !== undefined && tick > 0 ? tick : null);
    if (!(tick !== undefined && tick > 0)) void this.resolveClusterBin(run, symbol, venue);
    return feed;
  }

  /** Starts from the footprint the window's feed holds: a feed that other panels run already
   *  sends no catch-up for this session, only the changes from now on. */
  private takeFeedState(feed: BookFeed): void {
    const { clusters } = feed;
    if (clusters.candles.length > 0) {
      this.clusterModel.applyBatch(clusters.candles);
      this.volumeProfile.sync(this.clusterModel.candles);
    }
  }

  // The cluster bin is the tick: wait for the symbol's filters a little, else estimate the tick
  // from the last close.
  private async resolveClusterBin(run: Run, symbol: string, venue: string): Promise<void> {
    let bin: number | null = null;
    for (let i = 0; i < 20 && bin === null; i++) {
      if (i > 0) await new Promise((r) => setTimeout(r, 300));
      if (run.dead) return;
      const tick = this.deps.filters(symbol)?.tickSize;
      if (tick !== undefined && tick > 0) bin = tick;
    }
    if (bin === null) {
      try {
        const candles = await fetchKlinesCached(
          symbol,
          "1m",
          2,
          venue === "binance" ? undefined : venue,
        );
        const close = Array.isArray(candles) ? num(candles[candles.length - 1]?.close) : 0;
        if (close > 0) bin = estimateTick(close);
      } catch {
        return;
      }
    }
    if (bin === null || run.dead) return;
    this.deps
      .invoke("set_cluster_bin_size", { symbol, venue, binSize: bin })
      .catch((e: unknown) => console.warn("[trading] set_cluster_bin_size:", e));
  }

  private deferRelease(key: string, feed: BookFeed): void {
    if (deferredReleases.has(key)) {
      // An earlier session's release is already waiting: this one's is its own count.
      releaseBookFeed(feed);
      return;
    }
    const timer = setTimeout(() => {
      deferredReleases.delete(key);
      releaseBookFeed(feed);
    }, DEFERRED_UNSUBSCRIBE_MS);
    deferredReleases.set(key, { timer, feed });
  }

  private async binanceChain(run: Run, symbol: string): Promise<void> {
    let keys = false;
    try {
      keys = await this.deps.loadBinanceKeys(symbol);
    } catch (e) {
      console.warn("[keys] load_api_keys failed:", e);
    }
    if (run.dead) return;
    if (keys) await this.deps.invoke("watch_position", { symbol }).catch(() => {});
    if (run.dead) return;
    try {
      const read = await this.deps.invoke<unknown>("get_leverage", { symbol });
      if (run.dead) return;
      const leverage = typeof read === "number" ? read : null;
      this.publish({ leverage });
      try {
        await this.deps.invoke("set_margin_type", {
          symbol,
          isolated: this.deps.marginIsolated(),
        });
      } catch (e) {
        if (!run.dead) {
          this.notif.push(
            { kind: "warn", title: tr("Margin mode not changed"), detail: String(e), symbol },
            6000,
          );
        }
      }
      if (run.dead) return;
      await this.applyDefaultLeverage(run, symbol, leverage, {});
    } catch (e) {
      if (!run.dead) console.warn("[trading] get_leverage:", e);
    }
  }

  // The default leverage is applied only to a symbol known to hold no position: changing the
  // leverage of an open position moves its liquidation price.
  private async applyDefaultLeverage(
    run: Run,
    symbol: string,
    current: number | null,
    venueArg: { venue?: string },
  ): Promise<void> {
    const wanted = this.deps.defaultLeverage();
    if (current === wanted) return;
    const open = await Promise.race([
      run.positionKnown,
      new Promise<null>((r) => setTimeout(() => r(null), POSITION_KNOWN_WAIT_MS)),
    ]);
    if (run.dead || open !== false) return;
    try {
      const set = await this.deps.invoke<unknown>("set_leverage", {
        symbol,
        leverage: wanted,
        ...venueArg,
      });
      if (!run.dead && typeof set === "number") this.publish({ leverage: set });
    } catch (e) {
      if (!run.dead) {
        this.publish({ leverageWarning: { symbol, requested: wanted, message: String(e) } });
      }
    }
  }

  private venueChain(run: Run, symbol: string, venue: string): void {
    const poll = () => this.pollPosition(run, symbol, venue);
    const timer = setInterval(() => void poll(), POSITION_POLL_MS);
    run.cleanups.push(() => {
      clearInterval(timer);
      // What this panel no longer polls, it no longer vouches for in the live group.
      if (!this.live()) this.deps.noteVenuePosition(venue, symbol, null, false);
    });
    void (async () => {
      let keys = false;
      try {
        if (venue === "binance-spot") {
          keys = (await this.deps.loadBinanceKeys(symbol)) && (await this.deps.spotAllowed());
        } else {
          keys = (await this.deps.invoke<unknown>("load_venue_api_keys", { venue })) === true;
        }
      } catch (e) {
        console.warn("[keys] load_venue_api_keys failed:", e);
      }
      if (run.dead || !keys) return;
      await poll();
      if (run.dead) return;
      if (venue === "binance-spot") {
        this.publish({ leverage: 1 });
        return;
      }
      let leverage: number | null;
      try {
        const read = await this.deps.invoke<unknown>("get_leverage", { symbol, venue });
        if (run.dead) return;
        leverage = typeof read === "number" ? read : null;
        this.publish({ leverage });
      } catch {
        return;
      }
      await this.applyDefaultLeverage(run, symbol, leverage, { venue });
    })();
  }

  private async pollPosition(run: Run, symbol: string, venue: string) {
    let reply: unknown;
    try {
      reply = await this.deps.invoke<unknown>("venue_position", { symbol, venue });
    } catch {
      return;
    }
    if (run.dead) return;
    if (typeof reply !== "object" || reply === null) return;
    const r = reply as Record<string, unknown>;
    const p =
      typeof r.position === "object" && r.position !== null
        ? (r.position as Record<string, unknown>)
        : null;
    const size = p === null ? 0 : num(p.size);
    if (!this.live()) {
      // The panel shows the paper account; the live position stays guarded in the live group.
      logRealFrameIgnored(symbol, `${venue} position poll`);
      const held = Math.abs(size) > FLAT && p !== null;
      this.deps.noteVenuePosition(
        venue,
        symbol,
        held
          ? {
              size,
              entry: num(p.entry),
              unrealizedPnl: num(p.unrealizedPnl),
              liqPrice: num(p.liqPrice),
            }
          : null,
        readOpenOrders(r.orders).some(isStopRow),
      );
      return;
    }
    run.learnPosition(Math.abs(size) > FLAT);
    if (Math.abs(size) > FLAT && p !== null) {
      this.showPosition({ size, entry: num(p.entry), unrealizedPnl: num(p.unrealizedPnl) });
    } else {
      this.clearPosition(`${venue} poll: size 0`);
    }
    const patch: Partial<SessionState> = { openOrders: readOpenOrders(r.orders) };
    if (typeof r.balanceUsd === "number") patch.accountBalance = r.balanceUsd;
    this.publish(patch);
    // The venue lists its recent closes on every poll; the window's poster keeps them to one post.
    for (const c of Array.isArray(r.closed) ? (r.closed as unknown[]) : []) {
      if (typeof c !== "object" || c === null) continue;
      this.deps.journalClosed(journalTrade(c as Record<string, unknown>, symbol, venue));
    }
  }

  private showPosition(position: SessionPosition): void {
    this.positionNotional = Math.abs(position.size * position.entry);
    this.publish({ position });
  }

  private clearPosition(reason: string): void {
    if (this.state.position !== null)
      logPositionHide(this.state.symbol, reason, this.state.position);
    this.positionNotional = 0;
    if (this.state.position !== null) this.publish({ position: null });
  }

  // ---- events ----

  private installListeners(run: Run, symbol: string, venue: string): void {
    const on = this.deps.listen;
    // The book is the window's feed's (see `model`): only the prints are the session's to follow.
    const batcher = new FeedBatcher(
      { applyPrints: (prints) => this.applyPrints(symbol, prints) },
      this.deps.frames,
    );
    const trailing = setInterval(() => this.publishPendingTrade(symbol, true), LAST_TRADE_TIMER_MS);
    const offs = [
      on<unknown>("tapeTrade", (p) => batcher.pushPrints(printsOf(p, symbol, venue))),
      on<unknown>("clusterUpdate", (p) => {
        applyClusterUpdate(p, symbol, venue, this.clusterModel, this.volumeProfile);
      }),
      on<unknown>("positionUpdate", (p) => this.onPosition(run, symbol, p)),
      on<unknown>("criticalAlert", (p) => this.onCriticalAlert(p)),
      on<unknown>("orderUpdate", (p) => this.onOrderUpdate(symbol, p)),
      on<unknown>("algoUpdate", (p) => this.onAlgoUpdate(symbol, p)),
      on<unknown>("algoOrdersUpdate", (p) => this.onAlgoOrders(symbol, p)),
      on<unknown>("openOrdersSnapshot", (p) => this.onOpenOrders(symbol, p)),
      on<unknown>("balanceUpdate", (p) => {
        if (!this.live()) return;
        const balance = (p as { balanceUsd?: unknown } | null)?.balanceUsd;
        if (typeof balance === "number") this.publish({ accountBalance: balance });
      }),
    ];
    run.cleanups.push(() => {
      clearInterval(trailing);
      batcher.close();
      for (const off of offs) off();
    });
  }

  private applyPrints(symbol: string, prints: readonly Print[]): void {
    // Every print drives the paper account's fills; in real mode it only keeps the last price,
    // so a switch to paper trades from the market's price at once. The book's last price is the
    // feed's to keep.
    const paper = this.deps.paper;
    for (const p of prints) paper.feedPrice(symbol, p.price);
    for (const p of prints) {
      this.trades.push(p);
      pushSecondTrade(symbol, p.price, p.qty, p.ts);
    }
    const last = prints[prints.length - 1] as Print;
    this.pendingLastTrade = {
      price: last.price,
      ts: Math.floor(last.ts / 1000),
      qty: last.qty,
      symbol,
    };
    this.publishPendingTrade(symbol, false);
  }

  private publishPendingTrade(symbol: string, fromTimer: boolean): void {
    const pending = this.pendingLastTrade;
    if (pending === null || pending.symbol !== symbol) return;
    const now = Date.now();
    if (now - this.lastPublishAt < LAST_TRADE_GAP_MS) return;
    const shown = this.state.lastTrade;
    if (fromTimer && shown !== null && shown.price === pending.price && shown.ts === pending.ts) {
      return;
    }
    this.lastPublishAt = now;
    this.publish({ lastTrade: pending });
  }

  private ignoredInPaper(symbol: string, kind: string): boolean {
    if (this.live()) return false;
    logRealFrameIgnored(symbol, kind);
    return true;
  }

  private onPosition(run: Run, symbol: string, payload: unknown): void {
    if (typeof payload !== "object" || payload === null) return;
    const p = payload as Record<string, unknown>;
    if (p.symbol !== symbol || this.ignoredInPaper(symbol, "positionUpdate")) return;
    const size = num(p.size);
    run.learnPosition(Math.abs(size) > FLAT);
    if (Math.abs(size) > FLAT) {
      this.showPosition({ size, entry: num(p.entry), unrealizedPnl: num(p.unrealizedPnl) });
      return;
    }
    this.clearPosition("Binance: size 0 (positionUpdate)");
    this.activeTpLegs = null;
    this.publish({ activeSl: null, activeTp: null });
  }

  private onCriticalAlert(payload: unknown): void {
    const message = typeof payload === "string" ? payload : String(payload);
    this.notif.push({ kind: "warn", title: tr("Risk gate"), detail: message }, 6000);
    playRiskGateSound();
    this.options.onRiskAlert?.(message);
  }

  private onOrderUpdate(symbol: string, payload: unknown): void {
    const f = readOrderFrame(payload);
    if (f === null || f.symbol !== symbol || this.ignoredInPaper(symbol, "orderUpdate")) return;
    this.options.onOrdersChanged?.();
    const rows = this.state.openOrders;
    const without = () =>
      this.publish({ openOrders: rows.filter((o) => o.orderId !== f.clientOrderId) });
    switch (f.status) {
      case "FILLED": {
        const fill = f.avgPrice !== 0 ? f.avgPrice : f.price;
        let slip = "";
        const ref = peekMarketOrderPrice(symbol);
        if (ref !== null) {
          const s = computeSlippage(f.side, ref.price, fill);
          slip = slippageText(s.bps, s.usd);
          if (ref.isEntry) {
            takeMarketOrderPrice(symbol);
            recordEntryFill(symbol, ref.qty, ref.price, fill, f.side, ref.fromFlat);
          }
        }
        this.notif.push(
          {
            kind: "fill",
            title: tr("Filled"),
            detail: `${f.side} ${f.qty} @ ${fill}${slip}`,
            symbol,
          },
          4000,
        );
        playFillSound();
        without();
        return;
      }
      case "CANCELED":
      case "EXPIRED":
        this.notif.push(
          {
            kind: "warn",
            title: tr("Order cancelled"),
            detail: `${f.side} ${f.qty} @ ${f.price}`,
            symbol,
          },
          3000,
        );
        playEvent("orderCanceled");
        without();
        return;
      case "REJECTED":
        this.notif.push({
          kind: "reject",
          title: tr("Rejected"),
          detail: `${f.side} ${symbol} - ${tr("the exchange rejected the order")}`,
          symbol,
        });
        playRejectSound();
        without();
        return;
    }
    // A confirmed order, also re-sent on each partial fill: only its first frame announces it.
    const held = rows.find((o) => o.orderId === f.clientOrderId);
    const type = f.orderType ?? "LIMIT";
    if (held === undefined) {
      if (type === "MARKET") {
        if (peekMarketOrderPrice(symbol)?.isEntry) playEvent("orderPlaced");
      } else {
        const orderId = f.clientOrderId;
        this.notif.push(
          {
            kind: "fill",
            title: tr("Order placed"),
            detail: `${f.side} ${f.qty} @ ${f.price}`,
            symbol,
            onCancel: () => {
              this.tradeInvoke("cancel_order", { symbol, orderId }).catch((e: unknown) => {
                this.notif.push(refusalNote("cancel_order", symbol, e));
              });
            },
          },
          3000,
        );
        playEvent("orderPlaced");
      }
    }
    const row: TrackedOrder = {
      orderId: f.clientOrderId,
      symbol,
      type,
      side: f.side,
      price: f.price,
      qty: f.qty,
      filledQty: f.filledQty,
      status: f.status,
      createdAt: held?.createdAt ?? Date.now(),
    };
    this.publish({ openOrders: [...rows.filter((o) => o.orderId !== f.clientOrderId), row] });
  }

  private editing(): boolean {
    return this.protectiveEdits > 0;
  }

  private onAlgoUpdate(symbol: string, payload: unknown): void {
    if (typeof payload !== "object" || payload === null) return;
    const p = payload as Record<string, unknown>;
    if (p.symbol !== symbol || this.ignoredInPaper(symbol, "algoUpdate")) return;
    this.deps.invoke("watch_position", { symbol }).catch(() => {});
    if (this.editing() || Date.now() < this.quietUntil) return;
    const status = text(p.status);
    if (status === "CANCELED" || status === "EXPIRED") {
      playEvent("orderCanceled");
    } else if (status === "NEW") {
      const type = text(p.orderType);
      if (isStopEntryId(text(p.clientAlgoId))) playEvent("orderPlaced");
      else if (type === "TAKE_PROFIT_MARKET") playEvent("tpPlaced");
      else if (type === "STOP_MARKET") playEvent("slPlaced");
      else playEvent("orderPlaced");
    }
  }

  private onAlgoOrders(symbol: string, payload: unknown): void {
    if (typeof payload !== "object" || payload === null) return;
    const p = payload as Record<string, unknown>;
    if (p.symbol !== symbol || this.ignoredInPaper(symbol, "algoOrdersUpdate")) return;
    if (this.editing()) return;
    const held = new Map(this.state.openOrders.map((o) => [o.orderId, o.createdAt]));
    const c = conditionalOrders(symbol, p.orders, held, Date.now(), this.state.position?.entry);
    this.activeTpLegs = c.legs;
    this.publish({
      openOrders: [...this.state.openOrders.filter((o) => !isConditional(o.type)), ...c.rows],
      activeSl: c.activeSl,
      activeTp: c.activeTp,
      tpLegsVer: this.state.tpLegsVer + 1,
    });
  }

  private onOpenOrders(symbol: string, payload: unknown): void {
    if (this.ignoredInPaper(symbol, "openOrdersSnapshot")) return;
    const rows = readSnapshotRows(payload).filter((r) => r.kind === "limit" && r.symbol === symbol);
    const current = this.state.openOrders;
    const held = new Map(current.map((o) => [o.orderId, o.createdAt]));
    const now = Date.now();
    const fresh: TrackedOrder[] = snapshotOrders(rows, (id) => held.get(id), now);
    const plain = current.filter((o) => !isConditional(o.type));
    const conditional = current.filter((o) => isConditional(o.type));
    this.publish({
      openOrders: [...reconcileSymbolRows(plain, fresh, symbol, now), ...conditional],
    });
  }
}
