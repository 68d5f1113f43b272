// Small pieces the feed, the detail view and the author record share. Every text from the service
// is rendered as a React text node.

import { tr } from "@halvern/ui";
import {
  distToEntry,
  outcomeFromServer,
  sinceText,
  situationTs,
  tagColourIndex,
  type Situation,
} from "./model";

export const TONES = ["bull", "warn", "info", "violet", "bear"] as const;
export type Tone = (typeof TONES)[number] | "mid";

export function since(s: Situation, now: number): string {
  const t = sinceText(now - situationTs(s));
  return tr(t.key, { n: t.n });
}

export function rrTone(rr: number | null | undefined): Tone {
  if (rr === null || rr === undefined || !Number.isFinite(rr)) return "mid";
  return rr >= 1.5 ? "bull" : rr >= 1 ? "warn" : "bear";
}

export function ratingTone(pct: number): Tone {
  return pct >= 70 ? "bull" : pct >= 40 ? "warn" : "bear";
}

export const short = (symbol: string) => (symbol.endsWith("USDT") ? symbol.slice(0, -4) : symbol);

const signed = (v: number, d: number) => `${v >= 0 ? "+" : ""}${v.toFixed(d)}`;
export { signed };

/** The card's right-hand readout: the outcome, or the distance to the entry while pending. */
export function outcomeReadout(s: Situation): { label: string; value: string; tone: Tone } {
  const o = outcomeFromServer(s.result);
  if (o?.status === "closed") {
    if (o.result === "NO_ENTRY")
      return { label: tr("NO ENTRY"), value: tr("expired"), tone: "mid" };
    const pct = o.pnlPct;
    if (o.result === "STOP") {
      return {
        label: tr("STOPPED OUT"),
        value: pct === null ? "" : `${signed(pct, 2)}%`,
        tone: "bear",
      };
    }
    return {
      label: tr("CLOSED · {r}", { r: o.result ?? "" }),
      value: pct === null ? "" : `${signed(pct, 2)}%`,
      tone: pct === null || pct >= 0 ? "bull" : "bear",
    };
  }
  if (o?.status === "open") {
    return {
      label: tr("IN PROGRESS"),
      value: o.tpsHit > 0 ? tr("{n} TP hit", { n: o.tpsHit }) : tr("running"),
      tone: "info",
    };
  }
  const d = distToEntry(s.entry, s.current ?? s.entry);
  return {
    label: tr("DIST TO ENTRY"),
    value: d === null ? "—" : `${signed(d, 2)}%`,
    tone: d === null ? "mid" : Math.abs(d) < 0.5 ? "warn" : d >= 0 ? "bull" : "bear",
  };
}

export function TagPill({ tag, onClick }: { tag: string; onClick?: (tag: string) => void }) {
  const tone = TONES[tagColourIndex(tag)];
  return (
    <button
      type="button"
      className={`st-tag st-tone-${tone}`}
      onClick={(e) => {
        e.stopPropagation();
        onClick?.(tag);
      }}
    >
      {tag}
    </button>
  );
}

export function Avatar({ seed, name }: { seed: number; name: string }) {
  const h1 = (((seed * 47) % 360) + 360) % 360;
  const h2 = (h1 + 60) % 360;
  return (
    <span
      className="st-avatar"
      style={{ background: `linear-gradient(135deg, hsl(${h1} 70% 50%), hsl(${h2} 70% 45%))` }}
      aria-hidden
    >
      {name.slice(0, 1).toUpperCase()}
    </span>
  );
}

export function authorName(s: Situation): string {
  if (s.author !== "") return s.author;
  return s.source === "SYSTEM" ? tr("system") : tr("user");
}

export function Metric({ label, value, tone }: { label: string; value: string; tone?: Tone }) {
  return (
    <div className="st-metric">
      <span className="st-metric__label">{label}</span>
      <span className={`st-metric__value${tone ? ` st-tone-${tone}` : ""}`}>{value}</span>
    </div>
  );
}
