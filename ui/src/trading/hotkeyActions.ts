// What each trading hotkey does on one panel's session: an order through the session's order
// actions, a protective edit, a gap-trail switch or a change of the draft. Prices are read from
// the session's book at the moment of the key, never from a redraw.

import { tr } from "@halvern/ui";
import { confirmDialog, type ConfirmOptions } from "../shared/dialogs";
import { getPanelSettings, type TradeSettings } from "../prefs/panelSettings";
import type { HotkeyAction } from "../prefs/hotkeys";
import { getLadderHoverPrice, requestLadderFocus } from "../services/ladderBus";
import { tradingSurfaceFocused } from "./keyGate";
import type { OrderActions } from "./orderActions";
import { presetUsdToQty, type TpLeg } from "./positionSizing";
import type { ProtectiveEdits } from "./protectiveEdits";
import { ladderMarkers } from "./session/sessionRules";
import type { SymbolTradingSession } from "./session/symbolSession";

export interface HotkeyActionDeps {
  settings: () => Pick<TradeSettings, "confirmMarket" | "confirmFlatten">;
  confirm: (opts: ConfirmOptions) => Promise<boolean>;
  hoverPrice: (symbol: string) => number | null;
  focusLadder: (symbol: string, price: number) => void;
  /** Whether the dock's panels hold the focus: cancelling by key acts only then. */
  surfaceFocused: () => boolean;
}

export const windowHotkeyActionDeps: HotkeyActionDeps = {
  settings: () => getPanelSettings("trade"),
  confirm: confirmDialog,
  hoverPrice: getLadderHoverPrice,
  focusLadder: (symbol, price) => requestLadderFocus(symbol, price),
  surfaceFocused: () => tradingSurfaceFocused(),
};

const PRESETS: Partial<Record<HotkeyAction, number>> = {
  preset1: 0,
  preset2: 1,
  preset3: 2,
  preset4: 3,
  preset5: 4,
};
const FALLBACK_STEP = 0.001;
const positive = (v: number | null | undefined): number | null =>
  v !== null && v !== undefined && Number.isFinite(v) && v > 0 ? v : null;

export class HotkeyActions {
  constructor(
    private readonly session: SymbolTradingSession,
    private readonly actions: OrderActions,
    private readonly edits: ProtectiveEdits,
    /** The five dollar size presets. */
    private readonly presets: () => readonly number[],
    private readonly deps: HotkeyActionDeps = windowHotkeyActionDeps,
  ) {}

  private book() {
    const bid = positive(this.session.model.bestBid());
    const ask = positive(this.session.model.bestAsk());
    const mid = bid !== null && ask !== null ? (bid + ask) / 2 : (bid ?? ask);
    return { bid, ask, mid };
  }

  private last(): number | null {
    const { lastTrade, symbol } = this.session.getState();
    return lastTrade !== null && lastTrade.symbol === symbol ? positive(lastTrade.price) : null;
  }

  /** Runs one action; resolves once what it sent has settled. */
  runAction = async (action: HotkeyAction): Promise<void> => {
    const s = this.session;
    const a = this.actions;
    const { symbol, draft, position } = s.getState();
    const { bid, ask, mid } = this.book();
    const entrySide = (position?.size ?? 0) > 0 ? "BUY" : "SELL";
    const presetIndex = PRESETS[action];
    if (presetIndex !== undefined) {
      const usd = this.presets()[presetIndex];
      const price = this.last() ?? bid ?? ask;
      if (usd === undefined || price === null) return;
      const qty = presetUsdToQty(usd, price, positive(s.filters()?.stepSize) ?? FALLBACK_STEP);
      if (qty > 0) s.setDraft({ qty });
      return;
    }
    switch (action) {
      case "buyLimitBest":
        if (bid !== null) await a.placeAtPrice("BUY", bid, "LIMIT", draft.qty);
        return;
      case "sellLimitBest":
        if (ask !== null) await a.placeAtPrice("SELL", ask, "LIMIT", draft.qty);
        return;
      case "market":
        if (mid !== null) await a.placeAtPrice("BUY", mid, "MARKET", draft.qty);
        return;
      case "sellMarket":
        if (mid !== null) await a.placeAtPrice("SELL", mid, "MARKET", draft.qty);
        return;
      case "increaseSize":
        s.setDraft({ qty: draft.qty * 1.25 });
        return;
      case "decreaseSize":
        s.setDraft({ qty: Math.max(0, draft.qty * 0.8) });
        return;
      case "cancelAll":
        await this.cancelAll();
        return;
      case "flatten":
        await a.flatten();
        return;
      case "flattenAndCancel":
        await this.flattenAndCancel();
        return;
      case "closeHalf":
        await a.closePartial(0.5);
        return;
      case "reverse":
        await this.reverse();
        return;
      case "slToBreakeven":
        if (position !== null) await this.edits.handleModifySl(entrySide, position.entry);
        return;
      case "toggleTrailSl":
        s.toggleTrail("sl");
        return;
      case "toggleTrailTp": {
        const hovered = this.deps.hoverPrice(symbol);
        s.toggleTrail("tp", hovered ?? undefined);
        return;
      }
      case "slToCursor": {
        const hovered = this.deps.hoverPrice(symbol);
        if (position !== null && hovered !== null) {
          await this.edits.handleModifySlDrag(entrySide, hovered);
        }
        return;
      }
      case "tpToCursor": {
        const hovered = this.deps.hoverPrice(symbol);
        if (position === null || hovered === null) return;
        const ladder = s.activeTpLegs;
        if (ladder !== null && ladder.length > 1) {
          let index = 0;
          ladder.forEach((l, i) => {
            const best = ladder[index] as TpLeg;
            if (Math.abs(l.price - hovered) < Math.abs(best.price - hovered)) index = i;
          });
          await this.edits.handleModifyTpLevel(index, hovered);
        } else {
          await this.edits.handleModifyTp(entrySide, hovered);
        }
        return;
      }
      case "buyStop": {
        const ref = this.last() ?? mid;
        if (ref !== null) await a.placeAtPrice("BUY", ref * 1.001, "STOP_MARKET", draft.qty);
        return;
      }
      case "sellStop": {
        const ref = this.last() ?? mid;
        if (ref !== null) await a.placeAtPrice("SELL", ref * 0.999, "STOP_MARKET", draft.qty);
        return;
      }
      case "cancelBuyOrders":
      case "cancelSellOrders": {
        const side = action === "cancelBuyOrders" ? "BUY" : "SELL";
        const prices = new Set(s.myOrders().flatMap((m) => (m.side === side ? [m.price] : [])));
        for (const p of prices) a.handleCancelLevel(p);
        return;
      }
      case "centerLadder":
        if (bid !== null && ask !== null) this.deps.focusLadder(symbol, (bid + ask) / 2);
        return;
    }
  };

  /** Cancel-all by key: only with the trading surface focused, and asked first (naming the coin
   *  and how many orders go) whenever flatten and cancel-all are confirmed. A position's stop and
   *  targets stay, so they are not counted. */
  private async cancelAll(): Promise<void> {
    if (!this.deps.surfaceFocused()) return;
    const { symbol, position, openOrders, draft } = this.session.getState();
    const count = ladderMarkers(openOrders, draft).filter(
      (m) => position === null || m.kind === "LIMIT",
    ).length;
    if (count === 0) return;
    if (this.deps.settings().confirmFlatten) {
      const ok = await this.deps.confirm({
        title:
          count === 1
            ? tr("Cancel 1 {symbol} order?", { symbol })
            : tr("Cancel {count} {symbol} orders?", { count: String(count), symbol }),
        message:
          position === null
            ? tr("Every working order on {symbol} is cancelled.", { symbol })
            : tr("The position's stop and take profits stay."),
        confirmLabel: tr("Cancel orders"),
        cancelLabel: tr("Keep orders"),
        tone: "danger",
      });
      if (!ok) return;
    }
    await this.actions.cancelAll();
  }

  /** The full exit: asked first, then every order with the protection, then the position. A
   *  refused cancel sends nothing more. */
  private async flattenAndCancel(): Promise<void> {
    const { symbol, position } = this.session.getState();
    if (position !== null && this.deps.settings().confirmFlatten) {
      const ok = await this.deps.confirm({
        title: tr("Close the {symbol} position?", { symbol }),
        message: tr("Cancels every order and flattens at market."),
        confirmLabel: tr("Close position"),
        tone: "danger",
      });
      if (!ok) return;
    }
    if (!(await this.actions.cancelAll({ keepProtection: false }))) return;
    if (position !== null) await this.actions.flatten({ skipConfirm: true });
  }

  /** One market order of the opposite side for twice the size, after the protection is
   *  cancelled (a kept stop would hang on the wrong side). Should the flip be refused, the
   *  cancelled stop and targets are placed again. */
  private async reverse(): Promise<void> {
    const s = this.session;
    const { symbol, position, activeSl, draft, openOrders } = s.getState();
    if (position === null || position.size === 0) return;
    const newSide = position.size > 0 ? "SELL" : "BUY";
    if (this.deps.settings().confirmMarket) {
      const ok = await this.deps.confirm({
        title: tr("Reverse the {s} position ({side} at market x2)?", { s: symbol, side: newSide }),
        confirmLabel: tr("Reverse"),
        tone: "danger",
      });
      if (!ok) return;
    }
    const stop = activeSl ?? draft.sl;
    const legs: TpLeg[] =
      s.activeTpLegs !== null
        ? s.activeTpLegs.map((l) => ({ ...l }))
        : openOrders
            .filter((o) => o.type === "TAKE_PROFIT_MARKET")
            .map((o) => ({ price: o.price, qty: o.qty }));
    if (!(await this.actions.cancelAll({ keepProtection: false }))) return;
    const at = this.book().mid ?? position.entry;
    const placed = await this.actions.placeAtPrice(
      newSide,
      at,
      "MARKET",
      Math.abs(position.size) * 2,
      { skipConfirm: true },
    );
    if (placed !== null || stop === null) return;
    const entrySide = position.size > 0 ? "BUY" : "SELL";
    try {
      await this.edits.placeProtection(entrySide, stop, legs, false);
      s.notif.push(
        { kind: "warn", title: tr("Protection placed again"), detail: symbol, symbol },
        4000,
      );
    } catch (e) {
      s.notif.push({
        kind: "reject",
        title: tr("Protection not restored"),
        detail: String(e),
        symbol,
      });
    }
  }
}
