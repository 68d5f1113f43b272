// The records of a symbol's trading session (what its panels draw from), and the part of a
// session that its protective edits and its gap trail use. Both sit below the session, which
// builds on them, so neither has to import the session itself.

import type { NotifStore } from "../../services/notifications";
import type { TradeModeValue } from "../../prefs/tradeMode";
import type { SymbolFilters } from "../../shared/symbols";
import type { GapTrail } from "../autoStop";
import type { TpLeg } from "../positionSizing";
import type { RiskCalcSettings } from "../riskCalc";
import type { TrackedOrder } from "../stores/openOrdersModel";

export interface SessionPosition {
  /** Signed coin quantity, positive long. */
  size: number;
  entry: number;
  unrealizedPnl: number;
}

export interface LastTrade {
  price: number;
  /** Whole seconds. */
  ts: number;
  qty: number;
  symbol: string;
}

export interface OrderDraft {
  qty: number;
  orderType: "LIMIT" | "MARKET" | "STOP_MARKET";
  price: number | null;
  sl: number | null;
  tp: number | null;
}

export interface LeverageWarning {
  symbol: string;
  requested: number;
  message: string;
}

/** What the panel draws from; replaced as a whole on every change. */
export interface SessionState {
  symbol: string;
  venue: string;
  mode: TradeModeValue;
  position: SessionPosition | null;
  activeSl: number | null;
  activeTp: number | null;
  openOrders: readonly TrackedOrder[];
  lastTrade: LastTrade | null;
  leverage: number | null;
  leverageWarning: LeverageWarning | null;
  accountBalance: number | null;
  draft: OrderDraft;
  /** The sizing calculator's settings, written back to storage on every change. */
  riskCalc: RiskCalcSettings;
  /** The quantity the calculator proposes (null on the manual tab or when not computable). */
  autoQty: number | null;
  tpLegsVer: number;
  slFlash: number;
  venueEpoch: number;
  /** The gap trail of the position's stop and targets, null when nothing trails. */
  trail: GapTrail | null;
}

/** What a session's protective edits and gap trail read of it and ask of it. */
export interface ProtectedSession {
  readonly notif: NotifStore;
  /** The resting take-profit ladder, nearest to the entry first; null unless more than one leg. */
  readonly activeTpLegs: TpLeg[] | null;
  /** Protective edits in flight, and the quiet time after the last one (written by the edits). */
  protectiveEdits: number;
  quietUntil: number;
  getState(): SessionState;
  subscribe(listener: () => void): () => void;
  filters(): SymbolFilters | null;
  /** Sends one trading command; silent is for automatic edits. */
  tradeInvoke(command: string, args: Record<string, unknown>, silent?: boolean): Promise<unknown>;
  setDraft(patch: Partial<OrderDraft>): void;
  setTrail(trail: GapTrail | null): void;
  paintProtection(sl: number | null, legs: readonly TpLeg[]): void;
  dropProtectiveRow(orderId: string): void;
  flashStop(): void;
}
