// The position card at the bottom of a ladder: side, size, entry, planned reward-to-risk and the
// live result over one bar of equal cells (the stop, then each take-profit leg) with the live
// price drawn as a fill from the entry. It can add a leg, set a missing stop as a percentage,
// announce a leg that has just filled, and be dragged, remembering where it was put.

import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type PointerEvent,
} from "react";
import { IconButton, IconClose, tr } from "@halvern/ui";
import {
  DEFAULT_TAKER_BPS,
  fmtSignedUsd,
  layoutCells,
  legNetUsd,
  MAX_TP_LEGS,
  placeClearOf,
  positionRr,
  rrText,
  withRemainderQty,
  type BarSide,
  type BarTp,
  type KeepClear,
} from "./positionBar";

export interface PositionBarProps {
  side: BarSide;
  entry: number;
  price: number | null;
  sl: number | null;
  tps: readonly BarTp[];
  size: number;
  qtyLabel: string;
  fmtPrice: (p: number) => string;
  fmtTpSize: (qty: number, price: number) => string;
  pnlUsdLabel: string;
  feeBps?: number;
  onAddTp?: () => void;
  onSetSlPct?: (pct: number) => void;
  defaultSlPct?: number;
  slFlash?: number;
  minRr?: number;
  onClose?: () => void;
  dragKey?: string;
  /** A box in the container's bottom-left corner the card stands clear of. */
  keepClearOf?: KeepClear | null;
}

const POSBAR_KEY = "ht.posbar.";
/** The card's gap to its container's bottom edge. */
const CARD_BOTTOM_PX = 12;
const ANNOUNCE_MS = 3000;
const PULSE_MS = 2400;

export function readOffset(key: string | undefined): { x: number; y: number } {
  if (!key) return { x: 0, y: 0 };
  try {
    const v: unknown = JSON.parse(localStorage.getItem(POSBAR_KEY + key) ?? "null");
    if (typeof v === "object" && v !== null) {
      const { x, y } = v as Record<string, unknown>;
      if (
        typeof x === "number" &&
        typeof y === "number" &&
        Number.isFinite(x) &&
        Number.isFinite(y)
      ) {
        return { x, y };
      }
    }
  } catch {
    // A malformed or unreadable offset puts the card at its default place.
  }
  return { x: 0, y: 0 };
}

const signedPct = (v: number, digits = 2) =>
  `${v >= 0 ? "+" : "\u2212"}${Math.abs(v).toFixed(digits)}%`;

/** Reads the stop-loss percentage the trader typed: the first comma as a point, above 0 only. */
export function parseSlPct(text: string): number | null {
  const v = Number(text.trim().replace(",", "."));
  return text.trim() !== "" && Number.isFinite(v) && v > 0 ? v : null;
}

export function PositionBar(p: PositionBarProps) {
  const legs = withRemainderQty(p.tps, p.size);
  // A leg without a quantity closes whatever is left: it reads "all", not the remainder it
  // stands for in the sums.
  const closesAll = (price: number) => p.tps.some((t) => t.price === price && !(t.qty > 0));
  const layout = layoutCells({ side: p.side, entry: p.entry, price: p.price, sl: p.sl, tps: legs });
  const fee = p.feeBps ?? DEFAULT_TAKER_BPS;
  const n = Math.max(1, layout.n);
  const rr = positionRr(p.entry, p.sl, p.tps, p.size);
  const belowMin = rr !== null && p.minRr !== undefined && rr < p.minRr - 1e-9;
  const tone = layout.pnlPct === null ? "" : layout.pnlPct >= 0 ? "bull" : "bear";

  const [offset, setOffset] = useState(() => readOffset(p.dragKey));
  const cardRef = useRef<HTMLDivElement>(null);
  // The widths the card is placed by, read now and on every resize of the card or its container.
  const [widths, setWidths] = useState({ parent: 0, card: 0 });
  useLayoutEffect(() => {
    const card = cardRef.current;
    const parent = card?.offsetParent;
    if (!card || !(parent instanceof HTMLElement)) return;
    const read = () => setWidths({ parent: parent.clientWidth, card: card.offsetWidth });
    read();
    // Pages without a layout engine (the unit tests') have no resize observer.
    if (typeof ResizeObserver === "undefined") return;
    const sizes = new ResizeObserver(read);
    sizes.observe(card);
    sizes.observe(parent);
    return () => sizes.disconnect();
  }, []);
  const drag = useRef<{ x: number; y: number; ox: number; oy: number } | null>(null);

  const [editing, setEditing] = useState(false);
  const [slText, setSlText] = useState("");

  const [pulsing, setPulsing] = useState(false);
  useEffect(() => {
    if (!p.slFlash) return;
    const start = setTimeout(() => setPulsing(true), 0);
    const stop = setTimeout(() => setPulsing(false), PULSE_MS);
    return () => {
      clearTimeout(start);
      clearTimeout(stop);
    };
  }, [p.slFlash]);

  // Legs filled since the last layout are announced; those filled at the first render are not.
  const filledKey = layout.tps.map((t) => (t.locked ? "1" : "0")).join("");
  const seenFilled = useRef<string | null>(null);
  const [announce, setAnnounce] = useState<number | null>(null);
  useEffect(() => {
    const before = seenFilled.current;
    seenFilled.current = filledKey;
    if (before === null) return;
    const i = [...filledKey].findIndex((c, k) => c === "1" && before[k] !== "1");
    if (i < 0) return;
    const show = setTimeout(() => setAnnounce(i), 0);
    const hide = setTimeout(() => setAnnounce(null), ANNOUNCE_MS);
    return () => {
      clearTimeout(show);
      clearTimeout(hide);
    };
  }, [filledKey]);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (!p.dragKey || e.button !== 0 || (e.target as Element).closest("button")) return;
    drag.current = { x: e.clientX, y: e.clientY, ox: offset.x, oy: offset.y };
    e.currentTarget.setPointerCapture(e.pointerId);
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    const card = cardRef.current;
    const parent = card?.offsetParent as HTMLElement | null | undefined;
    if (!d || !card || !parent) return;
    const maxX = Math.max(0, (parent.clientWidth - card.offsetWidth) / 2);
    // Up to the top of its container from where it rests (the ladder lifts its resting place
    // above the order overlay).
    const maxY = Math.max(0, card.offsetTop);
    setOffset({
      x: Math.min(maxX, Math.max(-maxX, d.ox + e.clientX - d.x)),
      y: Math.min(12, Math.max(-maxY, d.oy + e.clientY - d.y)),
    });
  };
  const onPointerUp = () => {
    if (!drag.current || !p.dragKey) return;
    drag.current = null;
    try {
      localStorage.setItem(POSBAR_KEY + p.dragKey, JSON.stringify(offset));
    } catch {
      // The card stays where it was put for this run.
    }
  };

  const submitSl = () => {
    const v = parseSlPct(slText);
    if (v === null) return;
    p.onSetSlPct?.(v);
    setEditing(false);
  };
  const addW = p.onAddTp ? 0.2 / n : 0;
  const cellsShare = 1 / (1 + addW);
  const clear = placeClearOf(
    p.keepClearOf ?? null,
    widths.parent,
    widths.card,
    offset,
    CARD_BOTTOM_PX,
  );
  const style: CSSProperties = {
    bottom: CARD_BOTTOM_PX + clear.lift,
    transform: `translate(calc(-50% + ${offset.x + clear.dx}px), ${offset.y}px)`,
  };

  return (
    <div ref={cardRef} className="ht-posbar" style={style} data-side={p.side}>
      <div
        className="ht-posbar__hd"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
      >
        <span className={p.side === "LONG" ? "ht-posbar--bull" : "ht-posbar--bear"}>
          {p.side}: {p.qtyLabel} @ {p.fmtPrice(p.entry)}
        </span>
        {rr !== null && (
          <span
            className={`ht-posbar__rr${belowMin ? " ht-posbar--bear" : ""}`}
            title={
              belowMin
                ? tr("Below the minimum R:R from Settings → Trading ({r})", { r: p.minRr ?? 0 })
                : tr("Reward : risk of what is still resting")
            }
          >
            {rrText(rr)}
          </span>
        )}
        <span className={tone && `ht-posbar--${tone}`}>
          {layout.pnlPct === null ? "—" : signedPct(layout.pnlPct)}
        </span>
        <span className={tone && `ht-posbar--${tone}`}>{p.pnlUsdLabel}</span>
        {p.onClose && (
          <IconButton label={tr("Close position at market")} onClick={p.onClose}>
            <IconClose />
          </IconButton>
        )}
      </div>
      <div className="ht-posbar__body">
        {!layout.hasSl && p.onSetSlPct && !editing && (
          <button
            type="button"
            className={`ht-posbar__sladd${pulsing ? " ht-posbar__sladd--pulse" : ""}`}
            title={tr("Set a stop-loss, % from entry")}
            onClick={() => {
              setSlText(String(p.defaultSlPct ?? 1));
              setEditing(true);
            }}
          >
            SL +
          </button>
        )}
        {editing && (
          <span className="ht-posbar__sledit">
            <input
              type="number"
              min={0}
              step={0.1}
              autoFocus
              aria-label={tr("Stop-loss, % from entry")}
              placeholder={String(p.defaultSlPct ?? 1)}
              value={slText}
              onChange={(e) => setSlText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") submitSl();
                if (e.key === "Escape") setEditing(false);
              }}
            />
            %
            <button type="button" onClick={submitSl}>
              {tr("Set")}
            </button>
          </span>
        )}
        <div className="ht-posbar__bar">
          <div className="ht-posbar__cells" style={{ width: `${cellsShare * 100}%` }}>
            <div className="ht-posbar__names">
              {layout.hasSl && <span className="ht-posbar--bear">SL</span>}
              {layout.tps.map((t, i) => (
                <span key={i} className="ht-posbar--bull">
                  {t.locked ? "✓" : ""}TP{i + 1}
                </span>
              ))}
            </div>
            <div className="ht-posbar__row">
              {layout.hasSl && p.sl !== null && (
                <span
                  className="ht-posbar__cell ht-posbar__cell--sl"
                  title={`SL: ${p.fmtPrice(p.sl)}`}
                >
                  {fmtSignedUsd(legNetUsd(p.side, p.entry, p.sl, p.size, fee))}
                </span>
              )}
              {layout.tps.map((t, i) => (
                <span
                  key={i}
                  className={`ht-posbar__cell ht-posbar__cell--tp${t.locked ? " ht-posbar__cell--locked" : ""}`}
                  title={`TP${i + 1}: ${p.fmtPrice(t.price)} · ${
                    closesAll(t.price) ? tr("all") : p.fmtTpSize(t.qty, t.price)
                  }`}
                >
                  {fmtSignedUsd(legNetUsd(p.side, p.entry, t.price, t.qty, fee))}
                  {announce === i && (
                    <span className="ht-posbar__announce">
                      {tr("Part Profit Locked")} (TP{i + 1})
                    </span>
                  )}
                </span>
              ))}
              <span className="ht-posbar__entry" style={{ left: `${layout.entry * 100}%` }} />
              {layout.fill.tone !== "none" && (
                <span
                  className={`ht-posbar__fill ht-posbar__fill--${layout.fill.tone}`}
                  style={{
                    transform: `translateX(${layout.fill.from * 100}%) scaleX(${Math.max(0.0001, layout.fill.to - layout.fill.from)})`,
                  }}
                />
              )}
            </div>
            <div className="ht-posbar__pcts">
              {layout.slPct !== null && (
                <span className="ht-posbar--bear">{signedPct(layout.slPct)}</span>
              )}
              {layout.tps.map((t, i) => (
                <span key={i} className="ht-posbar--bull">
                  ▸{Math.abs(t.pct).toFixed(1)}%
                </span>
              ))}
            </div>
          </div>
          {p.onAddTp && (
            <button
              type="button"
              className="ht-posbar__addtp"
              style={{ width: `${(1 - cellsShare) * 100}%` }}
              disabled={legs.length >= MAX_TP_LEGS}
              title={
                legs.length >= MAX_TP_LEGS ? tr("Up to 10 take profits") : tr("Add take profit")
              }
              onClick={p.onAddTp}
            >
              +
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
