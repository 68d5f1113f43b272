// The chart order ticket: a small floating planner that sizes a position from a risk amount and
// the stop, shows the plan's targets and R:R, and sends a bracketed entry with its whole take-profit
// ladder, or applies the plan to the ladder's draft. Moved by its header; the offset is kept.

import { useState, type PointerEvent as ReactPointerEvent } from "react";
import { tr } from "@halvern/ui";
import type { TpLeg } from "../../../trading/positionSizing";
import {
  calculateRisk,
  computedTpsToLadder,
  resolveRiskUsd,
  type Direction,
  type TpInput,
} from "./chartRisk";
import { canSend, orderTypeFor, ticketNumber, wrongSide } from "./ticketPlan";

export const TICKET_POS_KEY = "ht.chartTicket.pos";

export interface TicketSubmit {
  side: "BUY" | "SELL";
  entry: number;
  stop: number;
  tp: number;
  tps: TpLeg[] | undefined;
  qty: number;
  orderType: "MARKET" | "LIMIT";
}

export interface ChartRiskCalculatorProps {
  lastPrice: number | null;
  balance: number | null;
  leverage: number | null;
  onSetLeverage?: (leverage: number) => void;
  onApply?: (plan: { price: number; sl: number; tp: number; qty: number }) => void;
  onClose: () => void;
  direction: Direction;
  onDirection: (d: Direction) => void;
  onSubmit?: (order: TicketSubmit) => void;
  /** Hands the plan to the situation publisher; without it the button is not shown. */
  onPublish?: () => void;
  entry: number;
  onEntry: (v: number) => void;
  stop: number;
  onStop: (v: number) => void;
  legs: readonly TpInput[];
  onLegs: (legs: TpInput[]) => void;
  qtyStep: number;
  commissionBps: number;
  locks: { sl: boolean; tps: boolean };
  onToggleLock: (field: "sl" | "tps") => void;
  targetR: number;
  onTargetR: (r: number) => void;
  /** The true ATR's stop distance for the symbol, when there is one. */
  atrStop?: number | null;
}

function readPos(): { x: number; y: number } {
  try {
    const raw = JSON.parse(localStorage.getItem(TICKET_POS_KEY) ?? "null") as unknown;
    const p = raw as { x?: unknown; y?: unknown } | null;
    if (p && typeof p.x === "number" && typeof p.y === "number") return { x: p.x, y: p.y };
  } catch {
    // An unreadable offset: the ticket opens at its place.
  }
  return { x: 0, y: 0 };
}

const num = (text: string): number => {
  const v = Number(text.replace(",", "."));
  return Number.isFinite(v) ? v : 0;
};

export function ChartRiskCalculator(props: ChartRiskCalculatorProps) {
  const { direction, entry, stop, legs, lastPrice } = props;
  const atrStop = props.atrStop ?? null;
  const [tab, setTab] = useState<"setup" | "risk" | "targets">("setup");
  const [mode, setMode] = useState<"pct" | "usd">("pct");
  const [value, setValue] = useState(1);
  const [pos, setPos] = useState(readPos);
  const [levEdit, setLevEdit] = useState<string | null>(null);

  const riskUsd = resolveRiskUsd(mode, value, props.balance);
  const result = calculateRisk({
    account: riskUsd,
    riskPct: 100,
    entry,
    stop,
    direction,
    leverage: props.leverage ?? 1,
    tps: legs,
    commissionBps: props.commissionBps,
  });
  const qty = result.quantity;
  const sendable = canSend(entry, stop, qty, direction);
  const orderType = orderTypeFor(entry, lastPrice);
  const below = result.rr + 1e-9 < props.targetR;

  const dragHeader = (e: ReactPointerEvent<HTMLDivElement>) => {
    if ((e.target as HTMLElement).closest("button")) return;
    const start = { x: e.clientX, y: e.clientY, pos };
    const move = (m: PointerEvent) =>
      setPos({ x: start.pos.x + m.clientX - start.x, y: start.pos.y + m.clientY - start.y });
    const up = (m: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      const at = { x: start.pos.x + m.clientX - start.x, y: start.pos.y + m.clientY - start.y };
      try {
        localStorage.setItem(TICKET_POS_KEY, JSON.stringify(at));
      } catch {
        // Kept for this window only.
      }
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const send = () => {
    if (!sendable || props.onSubmit === undefined) return;
    const ladder = computedTpsToLadder(result.computedTps, qty, props.qtyStep);
    props.onSubmit({
      side: direction === "long" ? "BUY" : "SELL",
      entry,
      stop,
      tp: ladder[0]?.price ?? result.computedTps[0]?.price ?? 0,
      tps: ladder.length > 1 ? ladder : undefined,
      qty,
      orderType,
    });
  };
  const leverageDone = (commit: boolean) => {
    const v = Math.round(num(levEdit ?? ""));
    if (commit && v > 0) props.onSetLeverage?.(v);
    setLevEdit(null);
  };

  const chip = (d: Direction) => (
    <button
      type="button"
      className={`ht-ticket__dir${direction === d ? ` ht-ticket__dir--${d}` : ""}`}
      aria-pressed={direction === d}
      onClick={() => props.onDirection(d)}
    >
      {d === "long" ? "LONG" : "SHORT"}
    </button>
  );
  const lock = (field: "sl" | "tps", title: string) => (
    <button
      type="button"
      className={props.locks[field] ? "ht-ticket__lock ht-ticket__lock--on" : "ht-ticket__lock"}
      title={title}
      aria-pressed={props.locks[field]}
      onClick={() => props.onToggleLock(field)}
    >
      {props.locks[field] ? "🔒" : "🔓"}
    </button>
  );

  return (
    <div className="ht-ticket" style={{ transform: `translate(${pos.x}px, ${pos.y}px)` }}>
      <div className="ht-ticket__head" onPointerDown={dragHeader}>
        {chip("long")}
        {chip("short")}
        <button
          type="button"
          className="ht-ticket__close"
          aria-label={tr("Close")}
          onClick={props.onClose}
        >
          ✕
        </button>
      </div>
      <div className="ht-ticket__tabs" role="tablist">
        {(["setup", "risk", "targets"] as const).map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            aria-selected={tab === t}
            className={tab === t ? "ht-ticket__tab ht-ticket__tab--on" : "ht-ticket__tab"}
            onClick={() => setTab(t)}
          >
            {t === "setup" ? tr("Setup") : t === "risk" ? tr("Risk") : tr("Targets")}
          </button>
        ))}
      </div>
      {tab === "setup" && (
        <div className="ht-ticket__body">
          <label className="ht-ticket__row">
            {tr("Entry")}
            <input
              inputMode="decimal"
              placeholder={lastPrice !== null ? String(lastPrice) : ""}
              value={entry > 0 ? String(entry) : ""}
              onChange={(e) => props.onEntry(num(e.target.value))}
            />
          </label>
          <label className="ht-ticket__row">
            {tr("Stop")}
            <input
              inputMode="decimal"
              readOnly={props.locks.sl}
              value={stop > 0 ? String(Number(stop.toPrecision(8))) : ""}
              onChange={(e) => props.onStop(num(e.target.value))}
            />
            {lock("sl", tr("Lock the stop to the default stop"))}
            {atrStop !== null && atrStop > 0 && !props.locks.sl && (
              <button
                type="button"
                className="ht-ticket__chip"
                title={`${tr("ATR stop")}: −${ticketNumber(atrStop)}`}
                disabled={!(entry > 0)}
                onClick={() =>
                  props.onStop(direction === "long" ? entry - atrStop : entry + atrStop)
                }
              >
                {tr("ATR")}
              </button>
            )}
          </label>
          {wrongSide(entry, stop, direction) && (
            <div className="ht-ticket__warn" role="alert">
              {tr("Stop is on the wrong side for a {d}.", { d: direction })}
            </div>
          )}
        </div>
      )}
      {tab === "risk" && (
        <div className="ht-ticket__body">
          <div className="ht-ticket__row">
            {(["pct", "usd"] as const).map((m) => (
              <button
                key={m}
                type="button"
                className={mode === m ? "ht-ticket__chip ht-ticket__chip--on" : "ht-ticket__chip"}
                onClick={() => setMode(m)}
              >
                {m === "pct" ? "%" : "$"}
              </button>
            ))}
            <input
              inputMode="decimal"
              aria-label={tr("Risk")}
              value={String(value)}
              onChange={(e) => setValue(num(e.target.value))}
            />
          </div>
          <div className="ht-ticket__row">
            {tr("Leverage")}
            {levEdit === null ? (
              <button
                type="button"
                className="ht-ticket__chip"
                title={tr("Change leverage for this symbol")}
                disabled={props.onSetLeverage === undefined}
                onClick={() => setLevEdit(props.leverage !== null ? String(props.leverage) : "")}
              >
                {props.leverage !== null ? `${props.leverage}x` : "—"}
              </button>
            ) : (
              <input
                autoFocus
                inputMode="numeric"
                value={levEdit}
                onChange={(e) => setLevEdit(e.target.value)}
                onBlur={() => leverageDone(true)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") leverageDone(true);
                  else if (e.key === "Escape") leverageDone(false);
                }}
              />
            )}
          </div>
          <label
            className="ht-ticket__row"
            title={tr(
              "Spaces the 3 take-profits so the last sits at this many R (needs entry + stop)",
            )}
          >
            {tr("Target R")}
            <input
              type="number"
              step={0.5}
              min={0}
              value={String(props.targetR)}
              onChange={(e) => props.onTargetR(Math.max(0, num(e.target.value)))}
            />
          </label>
          <div className="ht-ticket__row">
            {tr("Balance: ")}
            {props.balance !== null ? `$${props.balance.toFixed(2)}` : "—"}
          </div>
        </div>
      )}
      {tab === "targets" && (
        <div className="ht-ticket__body">
          <div className="ht-ticket__row">
            {tr("% from entry · close fraction · price")}
            {lock("tps", tr("Lock the targets to the take-profit ladder"))}
          </div>
          {legs.map((l, i) => (
            <div key={i} className="ht-ticket__row ht-ticket__leg">
              <input
                inputMode="decimal"
                aria-label={`TP${i + 1} %`}
                readOnly={props.locks.tps}
                value={String(Number((l.pct ?? 0).toFixed(4)))}
                onChange={(e) =>
                  props.onLegs(
                    legs.map((x, j) =>
                      j === i ? { ...x, pct: num(e.target.value), price: undefined } : x,
                    ),
                  )
                }
              />
              <input
                inputMode="decimal"
                aria-label={`TP${i + 1} share`}
                disabled={i === legs.length - 1 || props.locks.tps}
                value={String(result.computedTps[i]?.share ?? l.share)}
                onChange={(e) =>
                  props.onLegs(
                    legs.map((x, j) => (j === i ? { ...x, share: num(e.target.value) } : x)),
                  )
                }
              />
              <span>{ticketNumber(result.computedTps[i]?.price ?? 0)}</span>
            </div>
          ))}
        </div>
      )}
      <dl className="ht-ticket__summary">
        <dt>{tr("Qty")}</dt>
        <dd data-field="qty">{ticketNumber(qty)}</dd>
        <dt>{tr("Margin")}</dt>
        <dd>${ticketNumber(result.requiredMargin)}</dd>
        <dt>{tr("Risk")}</dt>
        <dd className="ht-ticket__bear">${ticketNumber(result.riskUsd)}</dd>
        <dt>R:R</dt>
        <dd
          className={below ? "ht-ticket__bear" : "ht-ticket__bull"}
          title={
            below
              ? tr("Below the minimum R:R from Settings → Trading ({r})", {
                  r: String(props.targetR),
                })
              : undefined
          }
        >
          {below ? "⚠ " : ""}
          {result.rr.toFixed(2)}
        </dd>
      </dl>
      {props.onSubmit !== undefined && (
        <button
          type="button"
          className={`ht-ticket__send ht-ticket__send--${direction}`}
          disabled={!sendable}
          data-order-type={orderType}
          onClick={send}
        >
          {`SEND ${direction === "long" ? "LONG" : "SHORT"} — ${ticketNumber(qty)}`}
        </button>
      )}
      {props.onApply !== undefined && (
        <button
          type="button"
          className="ht-ticket__apply"
          disabled={!(entry > 0 && stop > 0 && qty > 0)}
          onClick={() =>
            props.onApply?.({ price: entry, sl: stop, tp: result.computedTps[0]?.price ?? 0, qty })
          }
        >
          {tr("Apply to ladder only")}
        </button>
      )}
      {props.onPublish !== undefined && (
        <button
          type="button"
          className="ht-ticket__apply"
          disabled={!(entry > 0)}
          title={tr("Share this plan to the Situations feed")}
          onClick={props.onPublish}
        >
          {tr("Publish as situation…")}
        </button>
      )}
    </div>
  );
}
