// The small visual pieces both on-chain views are built from: the coin icon, bars, the sparkline,
// the counted-up number, titles, cards and the loading and empty states.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { prefersReducedMotion, tr } from "@halvern/ui";
import { iconName, signTone, type Tone } from "./format";

const TONE_VAR: Record<Tone, string> = {
  bull: "var(--bull)",
  bear: "var(--bear)",
  warn: "var(--warn)",
  low: "var(--low)",
  acc: "var(--acc)",
  mid: "var(--mid)",
};

export function toneColor(tone: Tone): string {
  return TONE_VAR[tone];
}

/** The colour of a profit or flow figure: low when missing, else bull, bear or mid at 0. */
export function pnlColor(v: number | null | undefined): string {
  return TONE_VAR[signTone(v)];
}

// The coloured SVGs of a public-domain icon set, bundled with the pages: no icon is fetched from
// a third party, which would learn the coins the trader looks at (and offline none would load).
const ICONS: Record<string, string> = import.meta.glob(
  "../../../node_modules/cryptocurrency-icons/svg/color/*.svg",
  { query: "?no-inline", import: "default", eager: true },
);

function coinIconUrl(symbol: string): string | null {
  const name = iconName(symbol);
  return (
    (name && ICONS[`../../../node_modules/cryptocurrency-icons/svg/color/${name}.svg`]) || null
  );
}

/** The coin's colour icon; a round badge with the first letter for a coin the set does not have
 *  (or an icon that fails to load). */
export function CoinIcon({ symbol, size = 16 }: { symbol: string; size?: number }) {
  const url = coinIconUrl(symbol);
  const [failed, setFailed] = useState<string | null>(null);
  if (url && failed !== url) {
    return (
      <img
        className="oc-icon"
        src={url}
        alt=""
        width={size}
        height={size}
        onError={() => setFailed(url)}
      />
    );
  }
  const letter = symbol
    .replace(/^1000000|^1000/, "")
    .charAt(0)
    .toUpperCase();
  return (
    <span
      className="oc-icon oc-icon--badge"
      style={{ width: size, height: size, fontSize: Math.round(size * 0.6) }}
      aria-hidden="true"
    >
      {letter}
    </span>
  );
}

/** A 42 × 14 line of at least 3 points between their minimum and maximum. */
export function Sparkline({ points, tone }: { points: readonly number[]; tone: Tone }) {
  if (points.length < 3) return <svg className="oc-spark" width={42} height={14} />;
  const lo = Math.min(...points);
  const span = Math.max(...points) - lo || 1;
  const d = points
    .map((v, i) => {
      const x = (i / (points.length - 1)) * 42;
      const y = 13 - ((v - lo) / span) * 12;
      return `${i === 0 ? "M" : "L"}${x.toFixed(1)},${y.toFixed(1)}`;
    })
    .join(" ");
  return (
    <svg className="oc-spark" width={42} height={14}>
      <path d={d} style={{ fill: "none", stroke: TONE_VAR[tone], strokeWidth: 1.2 }} />
    </svg>
  );
}

/** A bar from the left of |value| / scale. */
export function SignedBar({ value, scale, tone }: { value: number; scale: number; tone: Tone }) {
  const pct = scale > 0 ? Math.min(100, (Math.abs(value) / scale) * 100) : 0;
  return (
    <span className="oc-bar">
      <span className="oc-bar__fill" style={{ width: `${pct}%`, background: TONE_VAR[tone] }} />
    </span>
  );
}

/** A bar from the middle: right for positive, left for negative, half the width at |scale|. */
export function CenteredBar({ value, scale, tone }: { value: number; scale: number; tone: Tone }) {
  const half = scale > 0 ? Math.min(50, (Math.abs(value) / scale) * 50) : 0;
  const style =
    value >= 0 ? { left: "50%", width: `${half}%` } : { left: `${50 - half}%`, width: `${half}%` };
  return (
    <span className="oc-bar oc-bar--centred">
      <span className="oc-bar__mid" />
      <span className="oc-bar__fill" style={{ ...style, background: TONE_VAR[tone] }} />
    </span>
  );
}

/** A whole number that moves to each new target over `ms` with a cubic ease-out. The first target
 *  shows at once, so a view that opens reads its figure without waiting. */
export function useCountUp(target: number, ms = 700): number {
  const end = Math.round(target);
  const [shown, setShown] = useState(end);
  const from = useRef(end);
  const still = prefersReducedMotion() || typeof requestAnimationFrame !== "function";
  useEffect(() => {
    const start = from.current;
    if (still || start === end) {
      from.current = end;
      return;
    }
    let raf = 0;
    let t0: number | null = null;
    const step = (t: number) => {
      t0 ??= t;
      const k = Math.min(1, (t - t0) / ms);
      const v = Math.round(start + (end - start) * (1 - Math.pow(1 - k, 3)));
      from.current = v;
      setShown(v);
      if (k < 1) raf = requestAnimationFrame(step);
    };
    raf = requestAnimationFrame(step);
    return () => cancelAnimationFrame(raf);
  }, [end, ms, still]);
  return still ? end : shown;
}

export function SectionTitle({ title, extra }: { title: ReactNode; extra?: ReactNode }) {
  return (
    <div className="oc-title">
      <span className="oc-title__text">{title}</span>
      {extra !== undefined && <span className="oc-title__extra">{extra}</span>}
    </div>
  );
}

export function Card({ children, className }: { children: ReactNode; className?: string }) {
  return <section className={`oc-card${className ? ` ${className}` : ""}`}>{children}</section>;
}

export function Empty({ title, detail }: { title: string; detail?: string }) {
  return (
    <div className="oc-empty">
      <div className="oc-empty__title">{title}</div>
      {detail !== undefined && <div className="oc-empty__detail">{detail}</div>}
    </div>
  );
}

export function Skeleton({ rows = 5 }: { rows?: number }) {
  return (
    <div className="oc-skeleton" aria-hidden="true">
      {Array.from({ length: rows }, (_, i) => (
        <div key={i} className="oc-shimmer oc-skeleton__row" />
      ))}
    </div>
  );
}

export function ShimmerBlock({ height }: { height: number }) {
  return <div className="oc-shimmer" style={{ height }} aria-hidden="true" />;
}

/** A veil over a block while its data loads, naming what is loading. */
export function LoadingVeil({ label }: { label: string }) {
  return (
    <div className="oc-veil" role="status">
      <span className="ht-spinner" style={{ width: 14, height: 14 }} />
      <span>{label}</span>
    </div>
  );
}

export function Hint({ children }: { children: ReactNode }) {
  return <div className="oc-hint">{children}</div>;
}

export function Caption({ children }: { children: ReactNode }) {
  return <span className="oc-caption">{children}</span>;
}

/** "LONG" or "SHORT" as a badge. */
export function SideBadge({ side }: { side: "LONG" | "SHORT" }) {
  return (
    <span className={`ht-badge ht-badge--${side === "LONG" ? "bull" : "bear"}`}>{tr(side)}</span>
  );
}
