// What sits above a ladder's book: the in-body header with the venue of the coin and the ladder
// tools (span readout, footprint cell timeframe, focus mode, ladder setup, ARM), and the market
// Buy and Sell buttons.

import { useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { createPortal } from "react-dom";
import { Button, tr } from "@halvern/ui";
import { getBindings, keyCapText, subscribeBindings } from "../../prefs/hotkeys";
import { formatPrice } from "../../shared/format";
import { useDismiss } from "../../shared/useDismiss";
import { VenueMenu } from "../VenueMenu";

export interface VisibleSpan {
  belowPct: number;
  abovePct: number;
}

export interface ArmControl {
  enabled: boolean;
  armed: boolean;
  toggle: () => void;
}

export function spanText(span: VisibleSpan | null): string {
  if (span === null) return "—";
  return `\u2212${span.belowPct.toFixed(2)}% / +${span.abovePct.toFixed(2)}%`;
}

export const CLUSTER_TFS: readonly number[] = [60, 180, 300, 900, 3600];

export function clusterTfLabel(seconds: number): string {
  return seconds < 3600 ? `${Math.round(seconds / 60)}m` : "1h";
}

function ToolButton({
  active = false,
  label,
  tip,
  onClick,
  children,
  pressed,
}: {
  active?: boolean;
  label: string;
  tip: string;
  onClick: () => void;
  children: React.ReactNode;
  pressed?: boolean;
}) {
  return (
    <button
      type="button"
      className={`ht-ladtool${active ? " ht-ladtool--on" : ""}`}
      aria-label={label}
      aria-pressed={pressed}
      title={tip}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

const MENU_FALLBACK_W = 120;

export function ClusterTfMenu({
  seconds,
  onChoose,
}: {
  seconds: number;
  onChoose: (seconds: number) => void;
}) {
  const [open, setOpen] = useState(false);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);

  useLayoutEffect(() => {
    if (!open) return;
    const b = buttonRef.current?.getBoundingClientRect();
    if (!b) return;
    const w = menuRef.current?.offsetWidth || MENU_FALLBACK_W;
    setPos({ left: Math.min(Math.max(8, b.left), window.innerWidth - w - 8), top: b.bottom + 4 });
  }, [open]);

  useDismiss(open, [menuRef, buttonRef], () => setOpen(false));

  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        className={`ht-ladtool${open ? " ht-ladtool--on" : ""}`}
        aria-label={tr("Footprint cell timeframe")}
        aria-expanded={open}
        title={tr("Footprint cell timeframe — each cluster cell covers this much time")}
        onClick={() => setOpen((o) => !o)}
      >
        ▥ {clusterTfLabel(seconds)}
      </button>
      {open &&
        createPortal(
          <div
            ref={menuRef}
            className="ht-ladtf-menu"
            role="menu"
            style={{ left: pos?.left ?? -9999, top: pos?.top ?? -9999 }}
          >
            <div className="ht-ladtf-menu__title">{tr("Cell timeframe")}</div>
            {CLUSTER_TFS.map((s) => (
              <button
                key={s}
                type="button"
                role="menuitemradio"
                aria-checked={s === seconds}
                className={`ht-ladtf-menu__item${s === seconds ? " ht-ladtf-menu__item--on" : ""}`}
                onClick={() => {
                  onChoose(s);
                  setOpen(false);
                }}
              >
                {s === seconds ? "✓ " : ""}
                {clusterTfLabel(s)}
              </button>
            ))}
          </div>,
          document.body,
        )}
    </>
  );
}

export interface LadderToolsProps {
  span: VisibleSpan | null;
  focusMode: boolean;
  onFocus: () => void;
  onSetup: () => void;
  setupNote?: string;
  arm: ArmControl;
  clusterTfSeconds: number;
  onClusterTf: (seconds: number) => void;
}

export function LadderTools(p: LadderToolsProps) {
  return (
    <>
      <span
        className="ht-ladtool ht-ladtool--readout"
        title={tr("Visible price span vs the live price")}
      >
        {spanText(p.span)}
      </span>
      <ClusterTfMenu seconds={p.clusterTfSeconds} onChoose={p.onClusterTf} />
      <ToolButton
        active={p.focusMode}
        pressed={p.focusMode}
        label={tr("Focus")}
        tip={tr(
          "Focus mode — draw only the depth + footprint channels in each row; volume-profile, liquidations and bot ticks fold to the left gutter. Hover a row for the detail.",
        )}
        onClick={p.onFocus}
      >
        {tr("Focus")}
      </ToolButton>
      <ToolButton
        label={tr("Ladder setup")}
        tip={tr(
          "Ladder setup — snap the grouping to ±2% of price across the column and put the fill / iceberg scale back on auto (it then tracks the book on its own).",
        )}
        onClick={p.onSetup}
      >
        ⌖
      </ToolButton>
      {p.setupNote !== undefined && <span className="ht-ladtool__note">{tr(p.setupNote)}</span>}
      {p.arm.enabled && (
        <ToolButton
          active={p.arm.armed}
          pressed={p.arm.armed}
          label="ARM"
          tip={
            p.arm.armed
              ? tr("Armed — the next ladder click fires an order, then this disarms itself")
              : tr("ARM one-click: the next ladder click places an order, then disarms itself")
          }
          onClick={p.arm.toggle}
        >
          {p.arm.armed ? tr("ARMED") : "ARM"}
        </ToolButton>
      )}
    </>
  );
}

/** The in-body header; `symbol` puts the coin's venue menu first (an instance ladder: the base
 *  ladder's menu sits in its panel frame). */
export function LadderHeader({ symbol, ...tools }: LadderToolsProps & { symbol?: string }) {
  return (
    <div className="ht-ladhd">
      {symbol !== undefined && symbol !== "" && <VenueMenu symbol={symbol} />}
      <LadderTools {...tools} />
    </div>
  );
}

export interface MarketButtonsProps {
  ask: number | null;
  bid: number | null;
  qty: number;
  tick: number;
  onClick: (side: "BUY" | "SELL", price: number) => void;
}

/** The draft's quantity without the noise of a division (dollars over a price). */
const qtyText = (qty: number) => String(Number(qty.toPrecision(6)));

export function MarketButtons({ ask, bid, qty, tick, onClick }: MarketButtonsProps) {
  // Each cap shows the key its action is bound to now, none while unbound.
  const bindings = useSyncExternalStore(subscribeBindings, getBindings);
  const t = tick > 0 ? tick : 0.01;
  const sub = (price: number | null) =>
    price === null ? "—" : `${formatPrice(price, t)}${qty > 0 ? ` · ${qtyText(qty)}` : ""}`;
  return (
    <div className="ht-ladmkt">
      <Button
        variant="buy"
        size="lg"
        hotkey={keyCapText(bindings.market)}
        sub={sub(ask)}
        disabled={ask === null}
        onClick={() => ask !== null && onClick("BUY", ask)}
      >
        {tr("Buy")}
      </Button>
      <Button
        variant="sell"
        size="lg"
        hotkey={keyCapText(bindings.sellMarket)}
        sub={sub(bid)}
        disabled={bid === null}
        onClick={() => bid !== null && onClick("SELL", bid)}
      >
        {tr("Sell")}
      </Button>
    </div>
  );
}
