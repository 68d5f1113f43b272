// The order actions of one symbol trading session: placing an entry with its stop-loss and
// take-profit bracket, the ladder click, cancelling a price level, moving a resting limit order,
// cancel all, flatten, partial close and the leverage chip. Every order command leaves through
// the session's gateway (venue, paper routing, debug lines, outcome sounds); the only direct
// call is the leverage chip's, which is a setting of the symbol rather than an order.
//
// Placement keeps nothing of its own: what an accepted entry leaves behind (its "PENDING" row,
// the shown stop and take profit) is written into the session until the exchange's own frames
// replace it.

import { useMemo } from "react";
import { tr } from "@halvern/ui";
import { confirmDialog, type ConfirmOptions } from "../shared/dialogs";
import { getPanelSettings, type TradeSettings } from "../prefs/panelSettings";
import { playRejectSound } from "../services/soundPlayback";
import { invoke } from "../shared/ipc";
import { recordMarketOrderPrice } from "./marketReference";
import { recordOrderLatency } from "./orderLatency";
import {
  belowMinimumText,
  entryPrice,
  ladderQty,
  resolveBracket,
  roundDownToStep,
  type Bracket,
  type Side,
} from "./orderRequestModel";
import { recordEntryOpen } from "./position/positionRisk";
import type { TpLeg } from "./positionSizing";
import { autoSlDistance, loadSlBasis, type SlBasisSettings } from "./riskSettings";
import type { ProtectiveEdits } from "./protectiveEdits";
import type { CalculatorTab } from "./sessionSizing";
import type { OrderDraft } from "./session/sessionState";
import type { SymbolTradingSession } from "./session/symbolSession";
import { refusalNote } from "./session/tradeGateway";

export type { Side, TpLeg };
export type OrderType = OrderDraft["orderType"];

/** What a caller may set for one placement instead of the draft. A key that is present wins,
 *  null included (null = no stop, no take profit). */
export interface PlaceOverride {
  sl?: number | null;
  tp?: number | null;
  tps?: TpLeg[];
  /** Sends a market order without asking, for callers that asked already. */
  skipConfirm?: boolean;
}

/** A resting order as the ladder shows it. */
export interface LimitRow {
  price: number;
  side: Side;
  qty: number;
  orderId?: string | number;
}

/** The reply of `place_order`. */
export interface PlacedEntry {
  orderId: string;
  slStatus: string;
}

/** Where placement gets what the session does not hold: trade settings, the dialog, the
 *  calculator and the clocks. Tests script them. */
export interface OrderActionDeps {
  settings: () => Pick<
    TradeSettings,
    | "confirmMarket"
    | "confirmFlatten"
    | "tpRMultiples"
    | "previewRR"
    | "autoBeAtR"
    | "autoTrailStepR"
  >;
  confirm: (opts: ConfirmOptions) => Promise<boolean>;
  /** The core, for the leverage chip (not an order, so not through the gateway). */
  invoke: typeof invoke;
  slBasis: () => SlBasisSettings;
  /** The sizing calculator's tab, and the stop distance it sized the draft by at a price. */
  riskTab: (session: SymbolTradingSession) => CalculatorTab;
  previewSlDistance: (session: SymbolTradingSession, price: number) => number | null;
  /** A monotonic clock for the latency, and the wall clock for the records. */
  monotonic: () => number;
  now: () => number;
}

export const windowOrderActionDeps: OrderActionDeps = {
  settings: () => getPanelSettings("trade"),
  confirm: confirmDialog,
  invoke,
  slBasis: loadSlBasis,
  // The placed stop is the distance the size came from.
  riskTab: (session) => session.getState().riskCalc.tab,
  previewSlDistance: (session, price) => session.getPreviewSlDistance(price),
  monotonic: () => performance.now(),
  now: Date.now,
};

/** Errors of Binance that mean the order no longer exists. */
const ORDER_GONE = /-2011|-2013/;
const FALLBACK_TICK = 0.01;
const FALLBACK_STEP = 0.001;

const positiveOrNull = (v: number | null | undefined): number | null =>
  v !== null && v !== undefined && Number.isFinite(v) && v > 0 ? v : null;
const direction = (side: Side): number => (side === "BUY" ? 1 : -1);
const usdText = (usd: number): string =>
  `$${usd.toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;

export class OrderActions {
  constructor(
    private readonly session: SymbolTradingSession,
    /** The session's protective edits: a position's stop and take profits are changed there. */
    private readonly edits: ProtectiveEdits,
    private readonly deps: OrderActionDeps = windowOrderActionDeps,
  ) {}

  /** Places one entry with its bracket. Resolves to the accepted entry, or null when nothing
   *  was sent or the order was refused (the refusal is shown in the panel's lane). */
  placeAtPrice = async (
    side: Side,
    price: number,
    orderType: OrderType,
    qty: number,
    override?: PlaceOverride,
  ): Promise<PlacedEntry | null> => {
    const s = this.session;
    const { symbol, draft, position } = s.getState();
    const filters = s.filters();
    const tick = positiveOrNull(filters?.tickSize);
    const step = positiveOrNull(filters?.stepSize);
    if (tick === null || step === null) {
      s.notif.push({
        kind: "reject",
        title: tr("Order rejected"),
        detail: tr("symbol filters not loaded yet"),
        symbol,
      });
      return null;
    }
    // Paper and live orders open the same size.
    const size = roundDownToStep(qty, step);
    // The exchange would refuse it: say why here, before anything is asked or sent.
    const minimum = belowMinimumText(
      size,
      price,
      {
        stepSize: step,
        minQty: filters?.minQty ?? 0,
        minNotionalUsd: filters?.minNotionalUsd ?? 0,
      },
      symbol,
    );
    if (minimum !== null) {
      s.notif.push({ kind: "reject", title: tr("Order rejected"), detail: minimum, symbol });
      playRejectSound();
      return null;
    }
    const settings = this.deps.settings();
    if (orderType === "MARKET" && override?.skipConfirm !== true && settings.confirmMarket) {
      // The account it goes to and the dollars it sends, with the send button focused: Enter
      // sends what the trader has just read.
      const account = s.getState().mode === "virtual" ? "PAPER" : "REAL";
      const ok = await this.deps.confirm({
        title: tr("Market {side} — send it?", { side }),
        message: tr("{account} account · {q} {s} ≈ {usd} at the current book.", {
          account,
          q: String(size),
          s: symbol,
          usd: usdText(size * price),
        }),
        confirmLabel: tr("{side} market", { side }),
        tone: "danger",
        focusConfirm: true,
      });
      if (!ok) return null;
    }

    const markPrice =
      orderType === "LIMIT"
        ? null
        : (positiveOrNull(s.model.bestBid()) ??
          positiveOrNull(s.model.bestAsk()) ??
          positiveOrNull(price));

    const positionSize = position?.size ?? 0;
    const bracket = this.bracket(side, price, size, positionSize, draft, override, step);

    const sentAt = this.deps.monotonic();
    const sentWall = this.deps.now();
    let entryRef: number | null = null;
    const fromFlat = positionSize === 0;
    if (orderType === "MARKET" && markPrice !== null) {
      const isEntry = fromFlat || Math.sign(positionSize) === direction(side);
      // Recorded before the send: the fill frame may arrive before the reply.
      recordMarketOrderPrice(symbol, markPrice, size, isEntry, fromFlat);
      if (isEntry) entryRef = markPrice;
    }

    const args: Record<string, unknown> = {
      symbol,
      side,
      orderType,
      price: entryPrice(orderType, price),
      qty: size,
      sl: bracket.sl,
      tp: bracket.tp,
    };
    if (bracket.tps.length > 0) args.tps = bracket.tps;
    args.qtyStep = step;
    args.priceTick = tick;
    args.currentPositionUsd = s.positionNotional;
    if (orderType !== "LIMIT" && markPrice !== null) args.markPrice = markPrice;
    // The core moves the stop and targets by the fill's slippage from this reference: right for
    // levels worked out from the price sent, wrong for an add that keeps the position's stop where
    // the trader left it (a better fill would widen it past what they chose).
    if (orderType === "MARKET" && !bracket.keepsPositionStop) args.refPrice = price;
    if (settings.autoBeAtR > 0 || settings.autoTrailStepR > 0) {
      args.auto = { beAtR: settings.autoBeAtR, trailStepR: settings.autoTrailStepR };
    }

    const paper = s.getState().mode === "virtual";
    let reply: unknown;
    try {
      reply = await s.tradeInvoke("place_order", args);
    } catch (e) {
      // The gateway has played the refusal's sound.
      s.notif.push({ kind: "reject", title: tr("Order rejected"), detail: String(e), symbol });
      return null;
    }
    const r = (typeof reply === "object" && reply !== null ? reply : {}) as Record<string, unknown>;
    const placed: PlacedEntry = {
      orderId: r.orderId === undefined || r.orderId === null ? "" : String(r.orderId),
      slStatus: typeof r.slStatus === "string" ? r.slStatus : "",
    };
    if (!paper) {
      const split =
        typeof r.signMs === "number" && typeof r.restMs === "number"
          ? { signMs: r.signMs, restMs: r.restMs }
          : null;
      recordOrderLatency(this.deps.monotonic() - sentAt, split);
    }
    const flattened = placed.slStatus === "failed_position_flattened";
    // Written only once the exchange accepted the entry.
    if (entryRef !== null && !flattened) {
      recordEntryOpen(symbol, size, entryRef, bracket.sl, sentWall, fromFlat);
    }
    if (flattened) {
      s.notif.push({
        kind: "reject",
        title: tr("Stop not placed"),
        detail: tr("position closed automatically"),
        symbol,
      });
      return placed;
    }
    // The stop and target chosen for this order were spent on it.
    if (draft.sl !== null || draft.tp !== null) s.setDraft({ sl: null, tp: null });
    s.applyPlacedEntry(
      { orderId: placed.orderId, type: orderType, side, price, qty: size },
      bracket,
    );
    return placed;
  };

  /** The ladder's click: a market order at the mid, else a stop or the draft's order type at the
   *  clicked price, always with the draft's quantity. */
  handleOrderClick = (
    side: Side,
    price: number,
    isStop: boolean,
    isMarket: boolean,
  ): Promise<PlacedEntry | null> => {
    const { draft } = this.session.getState();
    if (isMarket) {
      const bid = positiveOrNull(this.session.model.bestBid());
      const ask = positiveOrNull(this.session.model.bestAsk());
      const at = bid !== null && ask !== null ? (bid + ask) / 2 : (bid ?? ask ?? price);
      return this.placeAtPrice(side, at, "MARKET", draft.qty);
    }
    return this.placeAtPrice(side, price, isStop ? "STOP_MARKET" : draft.orderType, draft.qty);
  };

  /** Cancels every resting row at a price, each on its own. A position's stop or take profit is
   *  not an order the venue cancels by the row's id: it goes through the protective edits. */
  handleCancelLevel = (price: number): void => {
    const { symbol, openOrders } = this.session.getState();
    const half = this.tick() / 2;
    for (const row of openOrders) {
      if (Math.abs(row.price - price) >= half) continue;
      if (isProtectiveRow(row)) {
        void this.edits.removeProtective(row);
        continue;
      }
      this.session
        .tradeInvoke("cancel_order", { symbol, orderId: row.orderId })
        .catch((e: unknown) => this.refused("cancel_order", e));
    }
  };

  /** Moves a resting limit order: amended in place on Binance USD-M futures, cancelled and placed
   *  anew elsewhere and on paper. */
  handleModifyLimit = async (row: LimitRow, newPrice: number): Promise<void> => {
    const s = this.session;
    const { symbol, mode, venue } = s.getState();
    if (row.orderId === undefined || row.orderId === "") return;
    if (Math.abs(newPrice - row.price) < this.tick() / 2) return;
    const orderId = String(row.orderId);
    try {
      if (mode !== "virtual" && venue === "binance") {
        const filters = s.filters();
        await s.tradeInvoke("modify_limit", {
          symbol,
          orderId,
          side: row.side,
          qty: row.qty,
          newPrice,
          oldPrice: row.price,
          priceTick: filters?.tickSize,
          qtyStep: filters?.stepSize,
        });
        s.moveOrderRow(orderId, newPrice);
        return;
      }
      await s.tradeInvoke("cancel_order", { symbol, orderId });
    } catch (e) {
      const text = String(e);
      if (ORDER_GONE.test(text)) {
        s.removeOrderRow(orderId);
        s.notif.push({
          kind: "warn",
          title: tr("Order is already gone"),
          detail: tr("It was filled or cancelled on the exchange — nothing was moved."),
          symbol,
        });
      } else {
        s.notif.push({
          kind: "reject",
          title: tr("Could not move the limit order"),
          detail: text,
          symbol,
        });
      }
      return;
    }
    s.removeOrderRow(orderId);
    await this.placeAtPrice(row.side, newPrice, "LIMIT", row.qty);
  };

  /** Cancels the symbol's orders. The position's stop and take profits stay unless the caller
   *  closes the position too (keepProtection false) or there is no position to protect.
   *  Resolves to whether the core cancelled them (a refusal is shown in the lane). */
  cancelAll = (opts: { keepProtection?: boolean } = {}): Promise<boolean> => {
    const { symbol, position } = this.session.getState();
    const includeProtective = opts.keepProtection === false || position === null;
    return this.session.tradeInvoke("cancel_all", { symbol, includeProtective }).then(
      () => true,
      (e: unknown) => {
        this.refused("cancel_all", e);
        return false;
      },
    );
  };

  /** Closes the symbol's position at market, after a confirmation when one is asked for. */
  flatten = async (opts: { skipConfirm?: boolean } = {}): Promise<void> => {
    const { symbol, position } = this.session.getState();
    if (opts.skipConfirm !== true && this.deps.settings().confirmFlatten && position !== null) {
      const ok = await this.deps.confirm({
        title: tr("Close the {symbol} position?", { symbol }),
        message: tr("Flattens at market."),
        confirmLabel: tr("Close position"),
        tone: "danger",
      });
      if (!ok) return;
    }
    await this.session.tradeInvoke("flatten", { symbol }).then(
      () => {},
      (e: unknown) => this.refused("flatten", e),
    );
  };

  /** Closes a fraction (0 to 1) of the symbol's position. */
  closePartial = (fraction: number): Promise<void> => {
    const { symbol } = this.session.getState();
    const qtyStep = positiveOrNull(this.session.filters()?.stepSize) ?? FALLBACK_STEP;
    return this.session.tradeInvoke("close_partial", { symbol, fraction, qtyStep }).then(
      () => {},
      (e: unknown) => this.refused("close_partial", e),
    );
  };

  /** The leverage chip: sets the symbol's leverage at its feed venue and shows what the venue
   *  now has. */
  handleSetLeverage = async (leverage: number): Promise<void> => {
    const s = this.session;
    const { symbol, venue } = s.getState();
    try {
      const set = await this.deps.invoke<unknown>("set_leverage", { symbol, leverage, venue });
      if (typeof set === "number") s.showLeverage(set);
    } catch (e) {
      s.notif.push({
        kind: "reject",
        title: tr("Could not change leverage"),
        detail: String(e),
        symbol,
      });
    }
  };

  private tick(): number {
    return positiveOrNull(this.session.filters()?.tickSize) ?? FALLBACK_TICK;
  }

  /** A background action the core refused, shown in the panel's lane with the core's text. */
  private refused(command: string, error: unknown): void {
    this.session.notif.push(refusalNote(command, this.session.getState().symbol, error));
  }

  private bracket(
    side: Side,
    price: number,
    qty: number,
    positionSize: number,
    draft: OrderDraft,
    override: PlaceOverride | undefined,
    step: number,
  ): Bracket & { keepsPositionStop: boolean } {
    const settings = this.deps.settings();
    const has = (key: "sl" | "tp") => override !== undefined && key in override;
    const { accountBalance: balance, activeSl } = this.session.getState();
    // The stop and targets come from this order's own choice, else from the trading settings;
    // an add keeps the position's stop, whose protection the add joins. Nothing of an earlier
    // trade (a dragged or break-even stop, real or paper) reaches a new entry.
    const adding = positionSize !== 0 && Math.sign(positionSize) === direction(side);
    const keepsStop = adding && !has("sl") && draft.sl === null && activeSl !== null;
    const bracket = resolveBracket({
      side,
      price,
      qty: ladderQty(qty, side, positionSize),
      sl: has("sl") ? (override?.sl ?? null) : (draft.sl ?? (adding ? activeSl : null)),
      tp: has("tp") ? (override?.tp ?? null) : draft.tp,
      tps: override?.tps,
      riskTab: this.deps.riskTab(this.session),
      previewSlDist: this.deps.previewSlDistance(this.session, price),
      autoSlDist: autoSlDistance(this.deps.slBasis(), qty, price, balance),
      // The targets at exactly the R-multiples Settings → Trading shows.
      tpRMultiples: settings.tpRMultiples,
      stepSize: step,
    });
    return { ...bracket, keepsPositionStop: keepsStop && bracket.sl === activeSl };
  }
}

/** A position's stop-loss or take-profit row (":sl", ":tp"), or one a protective edit is still
 *  placing ("pending:"); never a stop entry, which is an order of its own. */
function isProtectiveRow(row: { orderId: string; type: string; status: string }): boolean {
  return (
    (row.type === "STOP_MARKET" && row.status !== "PENDING") || row.type === "TAKE_PROFIT_MARKET"
  );
}

const actionsOfSession = new WeakMap<SymbolTradingSession, OrderActions>();

/** The session's order actions, made on first use with its protective edits. */
export function orderActionsOf(
  session: SymbolTradingSession,
  edits: ProtectiveEdits,
): OrderActions {
  let actions = actionsOfSession.get(session);
  if (actions === undefined) {
    actions = new OrderActions(session, edits);
    actionsOfSession.set(session, actions);
  }
  return actions;
}

/** A panel's order actions for its session, shared with the session's hotkeys. */
export function useOrderActions(
  session: SymbolTradingSession,
  edits: ProtectiveEdits,
): OrderActions {
  return useMemo(() => orderActionsOf(session, edits), [session, edits]);
}
