// The small order overlay in a ladder's bottom-left corner: the quantity every ladder click,
// market button and hotkey sends, by hand or by dollar preset, sized by risk or by budget, and
// the symbol's leverage. It places nothing itself; orders leave by the ladder, the market
// buttons, the hotkeys or the chart ticket.

import {
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import { tr } from "@halvern/ui";
import { LockButton, useTradingLocks } from "./LockButton";
import { usePanelSettings } from "../../prefs/panelSettings";
import { sizeByBudget } from "../budgetSizing";
import { slPctOf } from "../calculatorLocks";
import { highlightedPreset, presetNotionalHint } from "../orderPresets";
import { getBindings, keyCapText, subscribeBindings, type HotkeyAction } from "../../prefs/hotkeys";
import { presetUsdToQty } from "../positionSizing";
import { riskAmount, type RiskCalcSettings } from "../riskCalc";
import { loadSlBasis, saveSlBasis, subscribeSlBasis } from "../riskSettings";
import type { CalculatorTab } from "../sessionSizing";
import type { OrderDraft } from "../session/sessionState";
import { coinText, DASH, moneyText, priceText, qtyText, type QtyUnit } from "./overlayFormat";

export interface LadderOrderOverlayProps {
  draft: OrderDraft;
  onChange: (patch: Partial<OrderDraft>) => void;
  presets: readonly number[];
  onPresetsChange: (presets: number[]) => void;
  riskCalc: RiskCalcSettings;
  onRiskCalcChange: (patch: Partial<RiskCalcSettings>) => void;
  accountBalance: number | null;
  autoQty: number | null;
  /** Null while not loaded. */
  leverage: number | null;
  onSetLeverage: (leverage: number) => void;
  qtyUnit: QtyUnit;
  /** The last trade, else the best bid. */
  lastPrice: number | null;
  stepSize: number;
  collapsed: boolean;
  onToggleCollapsed: () => void;
  onOpenSettings: () => void;
  /** The width of the ladder's cluster column: the overlay stands 8 px right of it. */
  clusterPx: number;
  /** Told the room the overlay takes in the ladder's bottom-left corner (how far right it
   *  reaches, and its height with the gap under it) whenever it changes, collapsed or opened, so
   *  that the ladder's position card stands clear of it instead of over it. */
  onRoom?: (room: OverlayRoom) => void;
}

/** The room a tip takes above the collapsed chip. */
const CHIP_TIP_ROOM_PX = 32;

export interface OverlayRoom {
  right: number;
  height: number;
}

const TABS: readonly (readonly [CalculatorTab, string])[] = [
  ["manual", "Size"],
  ["risk", "Risk"],
  ["budget", "Budget"],
];

const PRESET_ACTIONS: readonly HotkeyAction[] = [
  "preset1",
  "preset2",
  "preset3",
  "preset4",
  "preset5",
];

/** A preset button's tip: its key, what it sends when the lot step moves it, the gestures. */
function presetTitle(key: string | undefined, hint: string | null): string {
  const parts = [
    key === undefined ? null : tr("Key {key}", { key }),
    hint === null ? null : tr("sends {hint} at this price", { hint }),
    tr("Click to use · double-click to edit the amount"),
  ];
  return parts.filter((x) => x !== null).join(" · ");
}

const positive = (v: number | null | undefined): v is number =>
  v !== null && v !== undefined && Number.isFinite(v) && v > 0;

/** The default stop basis, following its changes. */
function useSlBasis() {
  const [basis, setBasis] = useState(loadSlBasis);
  useEffect(() => subscribeSlBasis(() => setBasis(loadSlBasis())), []);
  return basis;
}

/** A number typed into a field: committed on leaving it (Enter leaves), abandoned on Escape. */
function NumberInput({
  value,
  onCommit,
  onDone,
  label,
  title,
  min,
  max,
  step,
  readOnly = false,
  autoFocus = false,
}: {
  value: number;
  onCommit: (n: number) => void;
  onDone?: () => void;
  label: string;
  title?: string;
  min?: number;
  max?: number;
  step?: number;
  readOnly?: boolean;
  autoFocus?: boolean;
}) {
  const [text, setText] = useState(String(value));
  const [shown, setShown] = useState(value);
  const abandoned = useRef(false);
  if (shown !== value) {
    setShown(value);
    setText(String(value));
  }
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") e.currentTarget.blur();
    else if (e.key === "Escape") {
      abandoned.current = true;
      setText(String(value));
      e.currentTarget.blur();
    }
  };
  return (
    <input
      className="ht-ovl__input num"
      type="number"
      aria-label={label}
      title={title}
      min={min}
      max={max}
      step={step ?? "any"}
      value={text}
      readOnly={readOnly}
      autoFocus={autoFocus}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={onKeyDown}
      onBlur={() => {
        if (!abandoned.current && !readOnly && text.trim() !== "") {
          const n = Number(text);
          if (Number.isFinite(n)) onCommit(n);
        }
        abandoned.current = false;
        onDone?.();
      }}
    />
  );
}

function Row({ label, children, tone }: { label: ReactNode; children: ReactNode; tone?: string }) {
  return (
    <div className="ht-ovl__row" data-tone={tone}>
      <span className="ht-ovl__label">{label}</span>
      <span className="ht-ovl__value num">{children}</span>
    </div>
  );
}

function CalcIcon() {
  return (
    <svg className="ht-ovl__calc" width="9" height="10" viewBox="0 0 9 10" aria-hidden="true">
      <rect x="0.5" y="0.5" width="8" height="9" rx="1" fill="none" stroke="currentColor" />
      <path d="M2 3h5M2 5.5h1M4 5.5h1M6 5.5h1M2 7.5h1M4 7.5h1M6 7.5h1" stroke="currentColor" />
    </svg>
  );
}

function LeverageChip({
  leverage,
  onSet,
}: {
  leverage: number | null;
  onSet: (leverage: number) => void;
}) {
  const [editing, setEditing] = useState(false);
  const text = leverage === null ? DASH : `${leverage}x`;
  if (editing) {
    return (
      <NumberInput
        value={leverage ?? 1}
        label={tr("Leverage for this symbol")}
        min={1}
        step={1}
        autoFocus
        onCommit={(n) => {
          const lev = Math.round(n);
          if (lev > 0) onSet(lev);
        }}
        onDone={() => setEditing(false)}
      />
    );
  }
  return (
    <button
      type="button"
      className="ht-ovl__chip num"
      title={tr("Leverage for this symbol")}
      onClick={() => setEditing(true)}
    >
      {text}
    </button>
  );
}

function SizeTab(p: LadderOrderOverlayProps) {
  const [unit, setUnit] = useState<QtyUnit>(p.qtyUnit);
  const [editing, setEditing] = useState(false);
  const [editPreset, setEditPreset] = useState<number | null>(null);
  const price = positive(p.lastPrice) ? p.lastPrice : null;
  const qty = p.draft.qty;
  const lit = highlightedPreset(p.presets, price, p.stepSize, qty);
  const bindings = useSyncExternalStore(subscribeBindings, getBindings);
  // A preset the lot step takes more than 10 % off says what it will send.
  const hints = p.presets.map((usd) => presetNotionalHint(usd, price, p.stepSize));
  const leverage = positive(p.leverage) ? p.leverage : 1;
  const notional = price === null ? null : qty * price;
  const sl = p.draft.sl;
  return (
    <>
      <div className="ht-ovl__line">
        <div className="ht-ovl__seg" role="group">
          {(["coin", "usd"] as const).map((u) => (
            <button
              key={u}
              type="button"
              className="ht-ovl__segbtn"
              aria-pressed={unit === u}
              onClick={() => setUnit(u)}
            >
              {u === "coin" ? tr("coin") : "$"}
            </button>
          ))}
        </div>
        {editing ? (
          <NumberInput
            value={unit === "usd" && price !== null ? Math.round(qty * price) : qty}
            label={tr("Edit size")}
            autoFocus
            onCommit={(n) => {
              if (!(n > 0)) return;
              // Dollars become coins only at a known price; without one the quantity stays.
              if (unit === "usd") {
                if (price !== null) p.onChange({ qty: n / price });
              } else p.onChange({ qty: n });
            }}
            onDone={() => setEditing(false)}
          />
        ) : (
          <button
            type="button"
            className="ht-ovl__size num"
            title={tr("Edit size")}
            onClick={() => setEditing(true)}
          >
            {qtyText(qty, unit, price)}
          </button>
        )}
      </div>
      <div className="ht-ovl__presets">
        {p.presets.map((usd, i) =>
          editPreset === i ? (
            <NumberInput
              key={i}
              value={usd}
              label={tr("Preset amount")}
              autoFocus
              onCommit={(n) => {
                if (!(n > 0)) return;
                const next = [...p.presets];
                next[i] = n;
                p.onPresetsChange(next);
              }}
              onDone={() => setEditPreset(null)}
            />
          ) : (
            <button
              key={i}
              type="button"
              className="ht-ovl__preset num"
              aria-pressed={i === lit}
              disabled={price === null}
              data-sends={hints[i] ?? undefined}
              title={
                price === null
                  ? tr("no price")
                  : presetTitle(
                      keyCapText(bindings[PRESET_ACTIONS[i] ?? "preset1"]),
                      hints[i] ?? null,
                    )
              }
              onClick={() => {
                if (price !== null) p.onChange({ qty: presetUsdToQty(usd, price, p.stepSize) });
              }}
              onDoubleClick={() => setEditPreset(i)}
              onContextMenu={(e) => {
                e.preventDefault();
                setEditPreset(i);
              }}
            >
              {hints[i] ?? `$${usd}`}
            </button>
          ),
        )}
      </div>
      <Row label={tr("Margin")}>{moneyText(notional === null ? null : notional / leverage)}</Row>
      <Row label={`${tr("Position")} (${positive(p.leverage) ? `${p.leverage}x` : DASH})`}>
        {moneyText(notional)}
      </Row>
      <Row label="SL">
        {sl === null
          ? DASH
          : `${priceText(sl, price)}${price === null ? "" : ` (−${priceText(Math.abs(price - sl), price)})`}`}
      </Row>
    </>
  );
}

function RiskTab(p: LadderOrderOverlayProps) {
  const [trade, patchTrade] = usePanelSettings("trade");
  const locks = useTradingLocks();
  const rc = p.riskCalc;
  const price = positive(p.lastPrice) ? p.lastPrice : null;
  const balance = p.accountBalance;
  const risk = rc.unit === "usd" ? rc.value : ((balance ?? 0) * rc.value) / 100;
  const qty = positive(p.autoQty) ? p.autoQty : null;
  const sl = p.draft.sl;
  const dist =
    sl !== null && price !== null
      ? Math.abs(price - sl)
      : qty !== null && risk > 0
        ? risk / qty
        : null;
  const loss = qty === null ? null : dist !== null ? qty * dist : risk;
  const rr = trade.previewRR;
  const notional = qty !== null && price !== null ? qty * price : null;
  const margin = notional === null ? null : notional / (positive(p.leverage) ? p.leverage : 1);
  const over = margin !== null && balance !== null && margin > balance;
  let stop: string;
  if (dist === null) stop = tr("hover the ladder →");
  else if (sl !== null) stop = `${priceText(sl, price)} (−${priceText(dist, price)})`;
  else stop = `≈ −${priceText(dist, price)} ${tr("from entry")}`;
  return (
    <>
      <div className="ht-ovl__line">
        <div className="ht-ovl__seg" role="group">
          {(["usd", "pct"] as const).map((u) => (
            <button
              key={u}
              type="button"
              className="ht-ovl__segbtn"
              aria-pressed={rc.unit === u}
              onClick={() => p.onRiskCalcChange({ unit: u, value: riskAmount(u, rc.value) })}
            >
              {u === "usd" ? "$" : "%"}
            </button>
          ))}
        </div>
        <input
          className="ht-ovl__input num"
          type="number"
          min={0}
          step="any"
          aria-label={tr("Risk amount")}
          title={
            rc.unit === "usd"
              ? tr("Dollars you accept to lose if the stop is hit")
              : tr("% of balance you accept to lose if the stop is hit")
          }
          value={rc.value}
          onChange={(e) => {
            const n = Number(e.target.value);
            p.onRiskCalcChange({ value: riskAmount(rc.unit, n) });
          }}
        />
        <span className="ht-ovl__label">R:R</span>
        <input
          className="ht-ovl__input num"
          type="number"
          min={0}
          step={0.5}
          aria-label="R:R"
          title={tr("Target reward:risk — sets the shown target price and expected profit")}
          value={rr}
          readOnly={locks.rr}
          data-locked={locks.rr || undefined}
          onChange={(e) => {
            if (!locks.rr) patchTrade({ previewRR: Math.max(0, Number(e.target.value) || 0) });
          }}
        />
        <LockButton field="rr" />
      </div>
      <div className="ht-ovl__note">
        {tr("Balance")} {moneyText(balance)} · {tr("risk")} {moneyText(risk)} ·{" "}
        {tr("sized by the stop")}
      </div>
      <Row label={tr("Qty")}>{qty === null ? DASH : coinText(qty)}</Row>
      <Row label={tr("Margin")} tone={over ? "loss" : undefined}>
        {moneyText(margin)}
      </Row>
      <Row label={tr("Position")}>{moneyText(notional)}</Row>
      {over && (
        <div
          className="ht-ovl__warn"
          title={tr(
            "Risk ÷ stop distance asks for more size than your balance can margin at this leverage — tighten the stop, lower the risk $, or raise leverage.",
          )}
        >
          ⚠ {tr("exceeds balance")} ({moneyText(balance)})
        </div>
      )}
      <Row label={tr("Loss at stop")}>{loss === null ? DASH : `−${moneyText(loss)}`}</Row>
      <Row label={sl === null ? `${tr("Stop")} (${tr("est.")})` : tr("Stop")}>{stop}</Row>
      <Row label={tr("Target")}>
        {rr > 0 && risk > 0
          ? `+${moneyText(risk * rr)}${dist === null ? "" : ` (${priceText(dist * rr, price)})`}`
          : DASH}
      </Row>
    </>
  );
}

function BudgetTab(p: LadderOrderOverlayProps) {
  const locks = useTradingLocks();
  const rc = p.riskCalc;
  const price = positive(p.lastPrice) ? p.lastPrice : 0;
  const balance = p.accountBalance ?? 0;
  const slPct = slPctOf(useSlBasis());
  const figures = sizeByBudget({
    balance,
    budgetPct: rc.budgetPct,
    lossPct: rc.lossPct,
    slPct,
    price,
    stepSize: p.stepSize,
  });
  // A commit stores the field and solves the leverage once, never per keystroke.
  const commit = (field: "budgetPct" | "lossPct" | "slPct", n: number) => {
    if (!(n > 0 && n <= 100)) return;
    const next = { budgetPct: rc.budgetPct, lossPct: rc.lossPct, slPct };
    next[field] = n;
    if (field === "slPct") {
      if (n !== slPct) saveSlBasis({ mode: "pctPrice", value: n });
    } else if (n !== rc[field]) {
      p.onRiskCalcChange({ [field]: n });
    }
    const solved = sizeByBudget({ balance, price, stepSize: p.stepSize, ...next });
    if (solved.leverage !== null && solved.leverage !== p.leverage) {
      p.onSetLeverage(solved.leverage);
    }
  };
  const field = (
    key: "budgetPct" | "lossPct" | "slPct",
    label: string,
    title: string,
    value: number,
    lock?: ReactNode,
  ) => (
    <label className="ht-ovl__field">
      <span className="ht-ovl__label">{label}</span>
      <NumberInput
        value={value}
        label={label}
        title={title}
        min={0.01}
        max={100}
        step={0.5}
        readOnly={key === "slPct" && locks.sl}
        onCommit={(n) => commit(key, n)}
      />
      {lock}
    </label>
  );
  const dist = figures.slDist;
  return (
    <>
      <div className="ht-ovl__fields">
        {field(
          "budgetPct",
          tr("Budget %"),
          tr("% of balance to commit as margin for this one order"),
          rc.budgetPct,
        )}
        {field(
          "lossPct",
          tr("Loss %"),
          tr("% of balance you're willing to lose if the stop is hit — independent of Budget %"),
          rc.lossPct,
        )}
        {field(
          "slPct",
          tr("Stop %"),
          tr(
            "Stop-loss distance from entry, as % of price — attached automatically when the order fills",
          ),
          slPct,
          <LockButton field="sl" />,
        )}
      </div>
      <div className="ht-ovl__note">
        {tr("Balance")} {moneyText(p.accountBalance)} · <CalcIcon />{" "}
        {tr("leverage solved from the three % above")}
      </div>
      <Row
        label={
          <>
            <CalcIcon /> {tr("Leverage")}
          </>
        }
      >
        {figures.leverage === null ? DASH : `${figures.leverage}x`}
      </Row>
      <Row
        label={
          <>
            <CalcIcon /> {tr("Qty")}
          </>
        }
      >
        {figures.qty === null ? DASH : coinText(figures.qty)}
      </Row>
      <Row
        label={
          <>
            <CalcIcon /> {tr("Margin")}
          </>
        }
      >
        {moneyText(figures.marginUsd)}
      </Row>
      <Row
        label={
          <>
            <CalcIcon /> {tr("Position")}
          </>
        }
      >
        {moneyText(figures.notionalUsd)}
      </Row>
      <Row
        label={
          <>
            <CalcIcon /> {tr("Stop")}
          </>
        }
      >
        {`${slPct}%`}
        {dist === null ? "" : ` (−${priceText(dist, price > 0 ? price : null)})`}
      </Row>
      <Row
        label={
          <>
            <CalcIcon /> {tr("Loss at stop")}
          </>
        }
      >
        {figures.actualLossUsd === null ? DASH : `−${moneyText(figures.actualLossUsd)}`}
      </Row>
      {figures.cappedByLeverage && (
        <div
          className="ht-ovl__note"
          title={tr(
            "Leverage floored to a whole number (or hit the 1x floor / safety ceiling) — sized so the loss never exceeds your requested loss%, even if that means using less than the full budget%.",
          )}
        >
          {tr("ⓘ actual loss ≤ ")}
          {rc.lossPct}
          {tr("%, never more")}
        </div>
      )}
    </>
  );
}

/** A callback ref that reports the room its element takes in its container's bottom-left corner,
 *  with `above` pixels over it, to `onRoom`: now, on every resize, and when it moves along
 *  (`left`). */
function useReportedRoom(
  onRoom: ((room: OverlayRoom) => void) | undefined,
  left: number,
  above: number,
) {
  const [box, setBox] = useState<HTMLElement | null>(null);
  useEffect(() => {
    if (box === null || onRoom === undefined) return;
    const report = () => {
      const parent = box.offsetParent;
      if (parent === null) return;
      onRoom({
        right: box.offsetLeft + box.offsetWidth,
        height: parent.clientHeight - box.offsetTop + above,
      });
    };
    report();
    // Pages without a layout engine (the unit tests') have no resize observer: the first report
    // is all they get.
    if (typeof ResizeObserver === "undefined") return;
    const sizes = new ResizeObserver(report);
    sizes.observe(box);
    return () => sizes.disconnect();
  }, [box, onRoom, left, above]);
  return setBox;
}

export function LadderOrderOverlay(p: LadderOrderOverlayProps) {
  const style = { left: p.clusterPx + 8 };
  // The chip's tip opens above it: a card lifted over the chip stands above the tip too.
  const boxRef = useReportedRoom(p.onRoom, style.left, p.collapsed ? CHIP_TIP_ROOM_PX : 0);
  const price = positive(p.lastPrice) ? p.lastPrice : null;
  if (p.collapsed) {
    return (
      <button
        ref={boxRef}
        type="button"
        className="ht-ovl ht-ovl--collapsed num"
        style={style}
        title={tr("Show position size")}
        // Above the chip: the position card stands beside the chip, or above the chip and its tip.
        data-tip-pos="top"
        onClick={p.onToggleCollapsed}
      >
        {positive(p.leverage) ? `${p.leverage}x` : DASH} {qtyText(p.draft.qty, p.qtyUnit, price)} ▸
      </button>
    );
  }
  const tab = p.riskCalc.tab;
  return (
    <div ref={boxRef} className="ht-ovl" style={style} data-tab={tab}>
      <div className="ht-ovl__top">
        <div className="ht-ovl__tabs" role="tablist">
          {TABS.map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              className="ht-ovl__tab"
              aria-selected={tab === id}
              onClick={() => p.onRiskCalcChange({ tab: id })}
            >
              {tr(label)}
            </button>
          ))}
        </div>
        <LeverageChip leverage={p.leverage} onSet={p.onSetLeverage} />
      </div>
      {tab === "manual" && <SizeTab {...p} />}
      {tab === "risk" && <RiskTab {...p} />}
      {tab === "budget" && <BudgetTab {...p} />}
      <div className="ht-ovl__bottom">
        <button
          type="button"
          className="ht-ovl__link"
          title={tr("Collapse left")}
          onClick={p.onToggleCollapsed}
        >
          {tr("◂ collapse")}
        </button>
        <button
          type="button"
          className="ht-ovl__link"
          title={tr("Risk settings")}
          aria-label={tr("Risk settings")}
          onClick={p.onOpenSettings}
        >
          ⚙
        </button>
      </div>
    </div>
  );
}
