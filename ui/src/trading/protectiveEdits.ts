// The edits of the stop-loss and take-profit orders that protect a session's open position. On
// Binance USD-M futures an edit cancels every conditional order of the symbol and places the new
// set (about 1.3 s), so the session paints the new state at once, sends its edits strictly one
// after another, restores the previous protection when an edit is refused after the cancel, and
// re-reads the exchange when each edit settles. While an edit is queued or in flight (and for
// 2.5 s after) the session ignores the conditional-order snapshot and keeps its frames quiet.

import { useMemo } from "react";
import { tr } from "@halvern/ui";
import {
  confirmDialog,
  promptDialog,
  type ConfirmOptions,
  type PromptOptions,
} from "../shared/dialogs";
import { pushGlobal, type NotifInput } from "../services/notifications";
import { silentEdit } from "../prefs/silentEdit";
import { getPanelSettings, type TradeSettings } from "../prefs/panelSettings";
import { formatPrice } from "../shared/format";
import { invoke } from "../shared/ipc";
import { addTpLeg, clampSlToMaxRisk, nextTpPrice, type Side } from "./orderRequestModel";
import { buildTpLadder, scaleToTargetR, splitQtyEven, type TpLeg } from "./positionSizing";
import { autoSlDistance, loadSlBasis, type SlBasisSettings } from "./riskSettings";
import type { ProtectedSession } from "./session/sessionState";
import type { TrackedOrder } from "./stores/openOrdersModel";

export const QUIET_AFTER_EDIT_MS = 2500;
export const MISSING_STOP_ALERT_MS = 5000;

export interface ProtectiveEditDeps {
  settings: () => Pick<TradeSettings, "tpRMultiples" | "previewRR">;
  slBasis: () => SlBasisSettings;
  prompt: (opts: PromptOptions) => Promise<string | null>;
  confirm: (opts: ConfirmOptions) => Promise<boolean>;
  /** The core, for the re-read after an edit (not an order, so not through the gateway). */
  invoke: typeof invoke;
}

export const windowProtectiveEditDeps: ProtectiveEditDeps = {
  settings: () => getPanelSettings("trade"),
  slBasis: loadSlBasis,
  prompt: promptDialog,
  confirm: confirmDialog,
  invoke,
};

const direction = (side: Side): number => (side === "BUY" ? 1 : -1);
const byDistance = (legs: readonly TpLeg[], entry: number | undefined): TpLeg[] =>
  entry === undefined
    ? [...legs]
    : [...legs].sort((a, b) => Math.abs(a.price - entry) - Math.abs(b.price - entry));

/** The take-profit legs as the core places them for a position: nearest the entry first, the
 *  leg that closes whatever is left (a closing target, listed with quantity 0) last, and a leg
 *  whose quantity steps down to 0 merged into the next one, so that no leg of quantity 0 is
 *  sent and the resting closing target is matched where it rests. */
export function legsToKeep(
  legs: readonly TpLeg[],
  entry: number | undefined,
  step: number,
): TpLeg[] {
  const sorted = byDistance(legs, entry);
  const closing = sorted.filter((l) => !(l.qty > 0));
  const sized = sorted.filter((l) => l.qty > 0);
  // One closing target per direction: the farthest one closes the rest.
  const ordered = closing.length > 0 ? [...sized, closing[closing.length - 1] as TpLeg] : sized;
  const out: TpLeg[] = [];
  let carried = 0;
  ordered.forEach((leg, i) => {
    if (i === ordered.length - 1) {
      out.push({ price: leg.price, qty: leg.qty > 0 ? leg.qty + carried : 0 });
      return;
    }
    const wanted = carried + leg.qty;
    const stepped = step > 0 ? Math.floor(wanted / step + 1e-9) * step : wanted;
    if (!(stepped > 0)) {
      carried = wanted;
      return;
    }
    out.push({ price: leg.price, qty: stepped });
    carried = Math.max(0, wanted - stepped);
  });
  return out;
}

export class ProtectiveEdits {
  /** The serial chain of this session's edits. */
  private chain: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly session: ProtectedSession,
    private readonly deps: ProtectiveEditDeps = windowProtectiveEditDeps,
  ) {}

  // ---- the operations ----

  /** Moves the stop, keeping the resting take profits. `auto` edits are silent. */
  handleModifySl = async (entrySide: Side, newSl: number, auto = false): Promise<void> => {
    if (this.wrongSide("sl", entrySide, newSl)) return;
    const { symbol, draft, position, openOrders } = this.session.getState();
    let legs: TpLeg[] | null = this.session.activeTpLegs ? [...this.session.activeTpLegs] : null;
    if (legs === null) {
      const rows = openOrders.filter((o) => o.type === "TAKE_PROFIT_MARKET");
      if (rows.length > 0) legs = rows.map((o) => ({ price: o.price, qty: o.qty }));
      else if (draft.tp !== null) {
        legs = [{ price: draft.tp, qty: position ? Math.abs(position.size) : draft.qty }];
      }
    }
    if (this.sameAsResting(newSl, legs ?? [])) return;
    const undo = this.undoOf(auto);
    const edit = this.protectEdit(
      () => this.session.paintProtection(newSl, legs ?? []),
      () =>
        this.session
          .tradeInvoke("modify_sl", this.slArgs(entrySide, newSl, legs), auto)
          .then(() => {}),
      undo,
    );
    try {
      await (auto ? silentEdit(edit) : edit);
      this.note("fill", tr("Stop moved"), `${symbol} · ${this.fmt(newSl)}`, 3000);
    } catch (e) {
      this.note("reject", tr("Could not move the stop"), String(e));
    }
  };

  /** Sends a stop and take-profit legs at once, with the protection resting now as the undo:
   *  a trail move (silent), or protection placed again after a refused flip. Rejects with the
   *  core's text. */
  placeProtection = (
    entrySide: Side,
    stop: number,
    legs: readonly TpLeg[],
    silent: boolean,
  ): Promise<void> => {
    const undo = this.undoOf(silent);
    const edit = this.protectEdit(
      () => this.session.paintProtection(stop, legs),
      () =>
        this.session
          .tradeInvoke(
            "modify_sl",
            this.slArgs(entrySide, stop, legs.length > 0 ? legs : null),
            silent,
          )
          .then(() => {}),
      undo,
    );
    return silent ? silentEdit(edit) : edit;
  };

  /** A stop dragged by hand: capped at the loss the stop basis allows; the take profits stay
   *  where they rest. */
  handleModifySlDrag = async (entrySide: Side, newSl: number): Promise<void> => {
    if (this.wrongSide("sl", entrySide, newSl)) return;
    const s = this.session;
    const { symbol, position, accountBalance } = s.getState();
    const tick = this.tick();
    let stop = newSl;
    if (position !== null && Math.abs(position.size) > 0) {
      const qty = Math.abs(position.size);
      const maxDist = autoSlDistance(this.deps.slBasis(), qty, position.entry, accountBalance);
      const capped = clampSlToMaxRisk(entrySide, position.entry, stop, maxDist, tick);
      if (capped !== stop) {
        this.note(
          "reject",
          tr("Stop limited by max loss per trade"),
          `${symbol} · ${this.fmt(capped)}`,
          4000,
        );
        stop = capped;
      }
    }
    await this.handleModifySl(entrySide, stop);
  };

  /** Moves the single take profit, or the ladder leg nearest the drag's start. */
  handleModifyTp = async (entrySide: Side, newTp: number, from?: number | null): Promise<void> => {
    if (this.wrongSide("tp", entrySide, newTp)) return;
    const s = this.session;
    const ladder = s.activeTpLegs;
    if (ladder !== null && ladder.length > 1) {
      const start = from ?? newTp;
      let index = 0;
      ladder.forEach((l, i) => {
        if (Math.abs(l.price - start) < Math.abs((ladder[index] as TpLeg).price - start)) index = i;
      });
      await this.handleModifyTpLevel(index, newTp);
      return;
    }
    const { symbol, position, activeSl, draft } = s.getState();
    const stop = activeSl ?? draft.sl;
    const undo = this.undoOf(false);
    try {
      await this.protectEdit(
        () => {
          s.setDraft({ tp: newTp });
          s.paintProtection(stop, [{ price: newTp, qty: position ? Math.abs(position.size) : 0 }]);
        },
        () =>
          s
            .tradeInvoke("modify_tp", {
              symbol,
              entrySide,
              newTpPrice: newTp,
              keepSlPrice: stop,
              priceTick: this.tickOrZero(),
              qtyStep: this.stepOrZero(),
            })
            .then(() => {}),
        undo,
      );
      this.note("fill", tr("Take profit moved"), `${symbol} · ${this.fmt(newTp)}`, 3000);
    } catch (e) {
      this.note("reject", tr("Could not move the take profit"), String(e));
    }
  };

  /** Moves one leg of the take-profit ladder; the position is re-split over the legs. */
  handleModifyTpLevel = async (index: number, newPrice: number): Promise<void> => {
    const s = this.session;
    const { symbol, position, activeSl, draft } = s.getState();
    const ladder = s.activeTpLegs;
    if (ladder === null || position === null || index < 0 || index >= ladder.length) return;
    const entrySide: Side = position.size > 0 ? "BUY" : "SELL";
    if (this.wrongSide("tp", entrySide, newPrice)) return;
    const moved = ladder.map((l, i) => (i === index ? { ...l, price: newPrice } : l));
    const sorted = byDistance(moved, position.entry);
    const shares = splitQtyEven(Math.abs(position.size), sorted.length, this.stepOrZero());
    const legs = sorted.map((l, i) => ({ price: l.price, qty: shares[i] ?? l.qty }));
    const stop = activeSl ?? draft.sl;
    if (this.sameAsResting(stop, legs)) return;
    if (stop === null) {
      this.note(
        "reject",
        tr("Could not move the take profit"),
        tr("no stop-loss resting to re-place alongside it"),
      );
      return;
    }
    const undo = this.undoOf(false);
    try {
      await this.protectEdit(
        () => s.paintProtection(stop, legs),
        () => s.tradeInvoke("modify_sl", this.slArgs(entrySide, stop, legs)).then(() => {}),
        undo,
      );
      this.note("fill", tr("Take-profit leg moved"), `${symbol} · ${this.fmt(newPrice)}`, 3000);
    } catch (e) {
      this.note("reject", tr("Could not move the take profit"), String(e));
    }
  };

  /** Adds a take-profit leg beyond the farthest, taking the share of the position the trader
   *  names from the other legs. */
  handleAddTp = async (): Promise<void> => {
    const s = this.session;
    const { symbol, position, activeSl, activeTp, draft } = s.getState();
    const stop = activeSl ?? draft.sl;
    const fail = (detail: string) => this.note("reject", tr("Could not add a take profit"), detail);
    if (position === null || stop === null) {
      fail(tr("no stop-loss resting to re-place alongside it"));
      return;
    }
    const size = Math.abs(position.size);
    let legs: TpLeg[];
    if (s.activeTpLegs !== null) legs = [...s.activeTpLegs];
    else if (activeTp !== null) legs = [{ price: activeTp, qty: size }];
    else {
      fail(tr("no take profit to extend"));
      return;
    }
    if (legs.some((l) => !(l.qty > 0))) {
      const shares = splitQtyEven(size, legs.length, this.stepOrZero());
      legs = legs.map((l, i) => ({ price: l.price, qty: shares[i] ?? l.qty }));
    }
    const price = nextTpPrice(legs, position.entry);
    if (price === null) return;
    const answer = await this.deps.prompt({
      title: tr("Add take profit"),
      message: tr(
        "What % of the position goes to the new target? The other targets shrink proportionally.",
      ),
      initial: "20",
      placeholder: "1–99",
    });
    if (answer === null) return;
    const ladder = addTpLeg(legs, position.entry, price, Number(answer), size, this.stepOrZero());
    if (ladder === null) {
      fail(tr("that share is out of range"));
      return;
    }
    const entrySide: Side = position.size > 0 ? "BUY" : "SELL";
    try {
      await this.protectEdit(
        () => s.paintProtection(stop, ladder),
        () => s.tradeInvoke("modify_sl", this.slArgs(entrySide, stop, ladder)).then(() => {}),
        null,
      );
      this.note("fill", tr("Take profit added"), `${symbol} · ${this.fmt(price)}`, 3000);
    } catch (e) {
      fail(String(e));
    }
  };

  /** Places protection on the position: a stop `percent` from the entry (capped by the stop
   *  basis; the basis's own distance without a percent) and the R ladder of take profits. */
  setStopPct = async (percent?: number): Promise<void> => {
    const s = this.session;
    const { symbol, position, accountBalance } = s.getState();
    if (position === null) {
      this.note("warn", tr("No open position"), symbol, 3000);
      return;
    }
    const size = Math.abs(position.size);
    const maxDist = autoSlDistance(this.deps.slBasis(), size, position.entry, accountBalance);
    const dist =
      percent !== undefined && percent > 0
        ? Math.min((position.entry * percent) / 100, maxDist ?? Infinity)
        : maxDist;
    if (dist === null || !(dist > 0)) {
      this.note(
        "reject",
        tr("Could not place the stop"),
        tr("Set a stop on the ladder or the chart"),
      );
      return;
    }
    const entrySide: Side = position.size > 0 ? "BUY" : "SELL";
    const stop = position.entry - direction(entrySide) * dist;
    const settings = this.deps.settings();
    const legs = buildTpLadder(
      position.entry,
      stop,
      entrySide,
      size,
      scaleToTargetR(settings.tpRMultiples, settings.previewRR),
      this.stepOrZero(),
    );
    try {
      await this.protectEdit(
        () => s.paintProtection(stop, legs),
        () =>
          s
            .tradeInvoke("modify_sl", this.slArgs(entrySide, stop, legs.length > 0 ? legs : null))
            .then(() => {}),
        null,
      );
      this.note("fill", tr("Protection placed"), `${symbol} · SL ${this.fmt(stop)}`, 4000);
    } catch (e) {
      this.note("reject", tr("Could not place the stop"), String(e));
    }
  };

  /** Cancels one of the position's protective orders from its row, the stop or one take-profit
   *  leg, once the trader confirms. It runs as an edit: shown at once, sent after the edit before
   *  it settled, then re-read. The venue knows the order by its bare client algo id, which the
   *  row's id carries with ":sl" or ":tp" after it; a row an edit is still placing ("pending:")
   *  has no id at the venue yet. */
  removeProtective = async (row: TrackedOrder): Promise<void> => {
    const s = this.session;
    const { symbol } = s.getState();
    const stop = row.type === "STOP_MARKET";
    const venueId = /^(.+):(sl|tp)$/.exec(row.orderId)?.[1];
    if (venueId === undefined) {
      this.note(
        "warn",
        tr("Protection is being changed"),
        tr("Cancel it again once the exchange has confirmed the new orders"),
        4000,
      );
      return;
    }
    const price = this.fmt(row.price);
    const ok = await this.deps.confirm(
      stop
        ? {
            title: tr("Remove the {s} stop-loss at {p}?", { s: symbol, p: price }),
            message: tr("The position stays open without a stop."),
            confirmLabel: tr("Remove stop"),
            tone: "danger",
          }
        : {
            title: tr("Remove the {s} take profit at {p}?", { s: symbol, p: price }),
            message: tr("The stop and the other take profits stay."),
            confirmLabel: tr("Remove take profit"),
            tone: "danger",
          },
    );
    if (!ok) return;
    try {
      await this.protectEdit(
        () => s.dropProtectiveRow(row.orderId),
        () => s.tradeInvoke("cancel_order", { symbol, orderId: venueId }).then(() => {}),
        null,
      );
      this.note(
        "fill",
        stop ? tr("Stop removed") : tr("Take profit removed"),
        `${symbol} · ${price}`,
        3000,
      );
    } catch (e) {
      this.note(
        "reject",
        stop ? tr("Could not remove the stop") : tr("Could not remove the take profit"),
        String(e),
      );
    }
  };

  /** Places the default protection once the session shows its position, for a request that
   *  opened the session; a position that does not arrive within `waitMs` is said so. */
  protectOncePositioned(waitMs: number): void {
    const s = this.session;
    const positioned = () => s.getState().position !== null;
    if (positioned()) {
      void this.setStopPct();
      return;
    }
    let off = () => {};
    const timer = setTimeout(() => {
      off();
      this.note(
        "reject",
        tr("Could not place the stop"),
        tr("The ladder of {s} has not received the position yet", { s: s.getState().symbol }),
      );
    }, waitMs);
    off = s.subscribe(() => {
      if (!positioned()) return;
      clearTimeout(timer);
      off();
      void this.setStopPct();
    });
  }

  /** Raises one sticky alert when a real position sits 5 s without a stop, and dismisses it
   *  when the stop arrives or the position it was raised for changes or goes. Nothing is sent
   *  unless the trader asks. */
  watchMissingStop(): () => void {
    const s = this.session;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let watched = "";
    let alerted: { key: string; id: string } | null = null;
    const check = () => {
      const { mode, symbol, position, activeSl } = s.getState();
      const bare = mode !== "virtual" && position !== null && position.size !== 0;
      const key = bare ? `${symbol}:${position.entry}:${position.size}` : "";
      const condition = bare && activeSl === null ? `${key}|${mode}` : "";
      if (condition === watched) return;
      watched = condition;
      if (timer !== null) clearTimeout(timer);
      timer = null;
      // The card speaks of the position it was raised for: it goes when the stop arrives, the
      // position goes, or its size or entry changes (a bare position of another size or entry
      // gets its own card).
      if (alerted !== null && (condition === "" || alerted.key !== key)) {
        s.notif.dismiss(alerted.id);
        alerted = null;
      }
      if (condition === "") return;
      timer = setTimeout(() => {
        timer = null;
        if (alerted?.key === key) return;
        const id = s.notif.push({
          kind: "reject",
          title: tr("Position has no stop-loss"),
          detail: "",
          symbol,
          sticky: true,
          onClick: () => s.flashStop(),
          action: { label: tr("Protect"), run: () => void this.setStopPct() },
        });
        alerted = { key, id };
      }, MISSING_STOP_ALERT_MS);
    };
    const off = s.subscribe(check);
    check();
    return () => {
      off();
      if (timer !== null) clearTimeout(timer);
    };
  }

  // ---- the edit machinery ----

  /** Paints at once, then sends after the previous edit settled; a refused send re-sends the
   *  protection that rested before (the core had already cancelled it). */
  protectEdit(
    show: () => void,
    send: () => Promise<void>,
    undo: (() => Promise<void>) | null,
  ): Promise<void> {
    const s = this.session;
    s.protectiveEdits += 1;
    show();
    const run = async () => {
      try {
        await send();
      } catch (e) {
        if (undo !== null) {
          try {
            await undo();
          } catch {
            this.note("reject", tr("Protection not restored"), tr("Set the stop-loss again"));
          }
        }
        throw e;
      }
    };
    const done = this.chain.then(run, run);
    const settled = () => {
      s.protectiveEdits -= 1;
      s.quietUntil = Date.now() + QUIET_AFTER_EDIT_MS;
      // The exchange's truth comes back at once, and also undoes a failed edit on screen.
      this.deps.invoke("watch_position", { symbol: s.getState().symbol }).catch(() => {});
    };
    this.chain = done.then(settled, settled);
    return done;
  }

  /** The protection resting now, as an undo that re-sends it; none without a stop. */
  private undoOf(silent: boolean): (() => Promise<void>) | null {
    const s = this.session;
    const { activeSl, draft, position, openOrders } = s.getState();
    const stop = activeSl ?? draft.sl;
    if (stop === null) return null;
    const legs = byDistance(
      openOrders
        .filter((o) => o.type === "TAKE_PROFIT_MARKET")
        .map((o) => ({ price: o.price, qty: o.qty })),
      position?.entry,
    );
    const entrySide: Side = (position?.size ?? 0) > 0 ? "BUY" : "SELL";
    return () => {
      s.paintProtection(stop, legs);
      return s.tradeInvoke("modify_sl", this.slArgs(entrySide, stop, legs), silent).then(() => {});
    };
  }

  /** True when the exchange already holds (or queued edits will leave) this stop and legs. */
  private sameAsResting(stop: number | null, legs: readonly TpLeg[]): boolean {
    if (stop === null) return false;
    const half = (this.tickOrZero() || 2e-12) / 2;
    const same = (a: number, b: number) => Math.abs(a - b) <= half;
    // The position's stop is the one the market reaches first: while a moved stop's old order
    // waits for its cancel, both are listed, the old one perhaps first.
    const { openOrders: rows, activeSl } = this.session.getState();
    if (activeSl === null || !same(activeSl, stop)) return false;
    const tps = rows
      .filter((o) => o.type === "TAKE_PROFIT_MARKET")
      .map((o) => o.price)
      .sort((a, b) => a - b);
    const wanted = legs.map((l) => l.price).sort((a, b) => a - b);
    return tps.length === wanted.length && tps.every((p, i) => same(p, wanted[i] as number));
  }

  /** A stop on the profit side or a take profit on the loss side of the last price is refused
   *  before anything is cancelled. */
  private wrongSide(kind: "sl" | "tp", entrySide: Side, price: number): boolean {
    const { symbol, lastTrade } = this.session.getState();
    if (lastTrade === null || lastTrade.symbol !== symbol) return false;
    const below = (kind === "sl") === (entrySide === "BUY");
    const ok = below ? price < lastTrade.price : price > lastTrade.price;
    if (ok) return false;
    if (kind === "sl") {
      this.note(
        "reject",
        tr("Stop not moved"),
        tr("A stop must be on the loss side of the price"),
        4000,
      );
    } else {
      this.note(
        "reject",
        tr("Take profit not moved"),
        tr("A take profit must be on the profit side of the price"),
        4000,
      );
    }
    return true;
  }

  private slArgs(entrySide: Side, stop: number, legs: readonly TpLeg[] | null) {
    return {
      symbol: this.session.getState().symbol,
      entrySide,
      newSlPrice: stop,
      keepTpLegs:
        legs === null
          ? null
          : legsToKeep(legs, this.session.getState().position?.entry, this.stepOrZero()),
      priceTick: this.tickOrZero(),
      qtyStep: this.stepOrZero(),
    };
  }

  private note(kind: "fill" | "reject" | "warn", title: string, detail: string, ms?: number) {
    const symbol = this.session.getState().symbol;
    this.session.notif.push({ kind, title, detail, symbol }, ms);
  }

  private tickOrZero(): number {
    const t = this.session.filters()?.tickSize;
    return t !== undefined && t > 0 ? t : 0;
  }

  private tick(): number {
    return this.tickOrZero() || 0.01;
  }

  private stepOrZero(): number {
    const v = this.session.filters()?.stepSize;
    return v !== undefined && v > 0 ? v : 0;
  }

  private fmt(price: number): string {
    return formatPrice(price, this.tick());
  }
}

// The open-orders panel asks for protection of a symbol with the in-page event
// "ht:protect-position"; one session of the symbol in the window answers it (the one that
// registered first), so that two ladders of one coin do not both send the same protection. A coin
// without a session in the window first has its ladder opened; the request then waits for the
// new session, and for that session to learn the position, before it is answered.
export const PROTECT_WAIT_MS = 10_000;
const protectors = new Map<string, ProtectiveEdits[]>();
const waiting = new Map<string, { until: number; timer: ReturnType<typeof setTimeout> }>();
let protectListening = false;

/** The open-orders panel's Protect for `symbol`: answered by the coin's session in this window;
 *  without one, `open` brings the coin up in the window and the request waits for its session.
 *  A request nobody can answer says why, as a notification. */
export function requestProtection(
  symbol: string,
  open: () => void,
  notify: (note: NotifInput) => void = pushGlobal,
): void {
  if (protectors.has(symbol)) {
    window.dispatchEvent(new CustomEvent("ht:protect-position", { detail: { symbol } }));
    return;
  }
  const held = waiting.get(symbol);
  if (held !== undefined) clearTimeout(held.timer);
  const timer = setTimeout(() => {
    waiting.delete(symbol);
    notify({
      kind: "reject",
      title: tr("Could not place the stop"),
      detail: tr("No ladder of {s} opened in this window — open one and press Protect again", {
        s: symbol,
      }),
      symbol,
    });
  }, PROTECT_WAIT_MS);
  waiting.set(symbol, { until: Date.now() + PROTECT_WAIT_MS, timer });
  open();
}

function onProtectRequest(e: Event): void {
  const symbol = (e as CustomEvent<{ symbol?: unknown }>).detail?.symbol;
  if (typeof symbol !== "string") return;
  void protectors.get(symbol)?.[0]?.setStopPct();
}

/** Lets this symbol's protective edits answer "ht:protect-position"; returns the release. */
export function answerProtectRequests(symbol: string, edits: ProtectiveEdits): () => void {
  if (!protectListening && typeof window !== "undefined") {
    window.addEventListener("ht:protect-position", onProtectRequest);
    protectListening = true;
  }
  protectors.set(symbol, [...(protectors.get(symbol) ?? []), edits]);
  const held = waiting.get(symbol);
  if (held !== undefined) {
    clearTimeout(held.timer);
    waiting.delete(symbol);
    edits.protectOncePositioned(Math.max(0, held.until - Date.now()));
  }
  return () => {
    const rest = (protectors.get(symbol) ?? []).filter((p) => p !== edits);
    if (rest.length > 0) protectors.set(symbol, rest);
    else protectors.delete(symbol);
  };
}

// One set of edits per session: the panel, the hotkeys and the trail of one session share its
// serial chain, so that their edits never overtake one another.
const editsOfSession = new WeakMap<ProtectedSession, ProtectiveEdits>();

/** The session's protective edits, made on first use. */
export function protectiveEditsOf(session: ProtectedSession): ProtectiveEdits {
  let edits = editsOfSession.get(session);
  if (edits === undefined) {
    edits = new ProtectiveEdits(session);
    editsOfSession.set(session, edits);
  }
  return edits;
}

/** A panel's protective edits for its session. */
export function useProtectiveEdits(session: ProtectedSession): ProtectiveEdits {
  return useMemo(() => protectiveEditsOf(session), [session]);
}
