// The chart's trading hook: what a chart draws and sends of one trading session. The dock's base
// chart is handed the window's session (the one the base ladder trades through); an instance
// chart makes its own. The chart panel never calls a trading command itself: it receives the
// position, its protective levels, the trail state and the handlers as props from here; the dock's
// own chart also draws the trail projection and offers the Position Manager on its entry line.

import { useSyncExternalStore, type ReactNode } from "react";
import { alignGaps } from "@halvern/sim";
import { usePanelSettings } from "../../prefs/panelSettings";
import { usePositionManagerControl } from "../../trading/PositionManagerChip";
import type { PositionHud } from "../../trading/position/positionHud";
import { usePositionHud } from "../../trading/position/usePositionHud";
import { useGuardOf } from "../../trading/positionGuard";
import { useProtectiveEdits } from "../../trading/protectiveEdits";
import { trailStopAt } from "../../trading/autoStop";
import { terminalStaysOut } from "../../trading/serverManage";
import type { TpLeg } from "../../trading/positionSizing";
import type { SessionState } from "../../trading/session/sessionState";
import type { SymbolTradingSession } from "../../trading/session/symbolSession";
import { formatQty } from "../../shared/format";
import { positionRr } from "../positions/positionBar";
import { orderLines, type OrderLine } from "./orderLines";
import type { EntrySide } from "./positionBlock";

/** The chart panel's trading props. */
export interface ChartTradingProps {
  lastTradePrice: number | null;
  lastTradeTimeSec: number | null;
  lastTradeQty?: number;
  lastTradeSymbol?: string;
  entryPrice: number | null;
  slPrice: number | null;
  tpPrice: number | null;
  tpLevels?: number[];
  /** The position's reward : risk, computed as its ladder card computes it. */
  rr: number | null;
  /** The coin's working orders the position block does not draw. */
  orderLines: OrderLine[];
  entrySide: EntrySide | null;
  onModifySl?: (side: EntrySide, price: number) => void;
  onModifyTp?: (side: EntrySide, price: number) => void;
  onModifyTpLevel?: (index: number, price: number) => void;
  trailSl?: boolean;
  trailTps?: boolean[];
  trailSlGap?: number | null;
  trailTpGaps?: (number | null)[];
  onToggleTrail?: (which: "sl" | "tp", price: number) => void;
  accountBalance: number | null;
  leverage: number | null;
}

/** The props of a session's state: the position's resting stop and targets (an order's own
 *  choice, still in the draft, is not the position's); a ladder of two or more resting legs
 *  replaces the single target; the R:R is the ladder card's; the trail's gaps follow the legs. */
export function chartTradingOf(
  state: SessionState,
  legs: readonly TpLeg[] | null,
  qtyText: (qty: number) => string = String,
): Omit<ChartTradingProps, "onModifySl" | "onModifyTp" | "onModifyTpLevel" | "onToggleTrail"> {
  const { position, lastTrade, trail } = state;
  const open = position !== null && position.size !== 0 && position.entry > 0;
  const levels = legs !== null && legs.length > 1 ? legs.map((l) => l.price) : undefined;
  const tpGaps = alignGaps(trail?.tps ?? [], levels?.length ?? 1);
  const live = lastTrade !== null && lastTrade.symbol === state.symbol;
  // A single target closes the whole position: quantity 0 reads as the remainder.
  const rrLegs =
    legs !== null && legs.length > 0
      ? legs.map((l) => ({ price: l.price, qty: l.qty, filledQty: 0 }))
      : state.activeTp !== null
        ? [{ price: state.activeTp, qty: 0, filledQty: 0 }]
        : [];
  return {
    lastTradePrice: live ? lastTrade.price : null,
    lastTradeTimeSec: live ? lastTrade.ts : null,
    lastTradeQty: live ? lastTrade.qty : undefined,
    lastTradeSymbol: live ? lastTrade.symbol : undefined,
    entryPrice: open ? position.entry : null,
    entrySide: open ? (position.size > 0 ? "BUY" : "SELL") : null,
    slPrice: open ? state.activeSl : null,
    tpPrice: open ? state.activeTp : null,
    tpLevels: open ? levels : undefined,
    rr: open ? positionRr(position.entry, state.activeSl, rrLegs, Math.abs(position.size)) : null,
    orderLines: orderLines(state.openOrders, open, qtyText),
    trailSl: trail?.sl != null,
    trailSlGap: trail?.sl ?? null,
    trailTps: tpGaps.map((g) => g !== null),
    trailTpGaps: tpGaps,
    accountBalance: state.accountBalance,
    leverage: state.leverage,
  };
}

export function useChartTrading(session: SymbolTradingSession): ChartTradingProps {
  const state = useSyncExternalStore(session.subscribe, session.getState);
  const edits = useProtectiveEdits(session);
  return {
    ...chartTradingOf(state, session.activeTpLegs, (q) => {
      const step = session.filters()?.stepSize;
      return step ? formatQty(q, step) : String(q);
    }),
    onModifySl: (side, price) => void edits.handleModifySlDrag(side, price),
    onModifyTp: (side, price) => void edits.handleModifyTp(side, price),
    onModifyTpLevel: (index, price) => void edits.handleModifyTpLevel(index, price),
    onToggleTrail: (which, price) => session.toggleTrail(which, price),
  };
}

/** Where the R-step trail would put the stop next: the step below the R reached (floor(pnlR /
 *  step) × step − step) at that many R from the entry; none at or below 0 R, without an R basis,
 *  with the step off, or while the position is run by the service (or that is not known yet),
 *  since the terminal's trail then does not move the stop. */
export function trailProjection(
  hud: Pick<PositionHud, "side" | "entry" | "price" | "pnlR"> | null,
  stepR: number,
  handedOver: boolean,
): number | null {
  if (handedOver || hud === null || hud.pnlR === null || !(stepR > 0)) return null;
  return trailStopAt({ ...hud, pnlR: hud.pnlR }, stepR)?.stop ?? null;
}

/** What the dock's own chart adds to its session's trading props: the trail projection and the
 *  Position Manager chip on the entry line, both from the dock runner's one guard state (this
 *  starts no runner of its own). The hand-over dialog is for the caller to render. */
export interface DockChartGuard {
  trailPrice: number | null;
  managed?: boolean;
  manageTip?: string;
  onManage?: () => void;
  dialog: ReactNode;
}

export function useDockChartGuard(session: SymbolTradingSession): DockChartGuard {
  const st = useSyncExternalStore(session.subscribe, session.getState);
  const [trade] = usePanelSettings("trade");
  const guard = useGuardOf(session);
  const control = usePositionManagerControl(session);
  const last =
    st.lastTrade !== null && st.lastTrade.symbol === st.symbol ? st.lastTrade.price : null;
  const hud = usePositionHud({
    position: st.position,
    price: last,
    sl: st.activeSl,
    tp: st.activeTp,
    tick: session.filters()?.tickSize ?? 0,
  });
  const handedOver = guard !== null && terminalStaysOut(guard);
  return {
    trailPrice: trailProjection(hud, trade.autoTrailStepR, handedOver),
    managed: control?.managed,
    manageTip: control?.tip,
    onManage: control?.onClick,
    dialog: control?.dialog ?? null,
  };
}
