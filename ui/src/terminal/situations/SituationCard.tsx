// One idea in the feed: who posted what and when, the plan's levels and its outcome, the tags,
// the saved-idea switch and the community vote.

import { useSyncExternalStore, type CSSProperties } from "react";
import { tr, trText } from "@halvern/ui";
import {
  computeAvgRR,
  fmtPrice,
  fmtRR,
  isFavorited,
  isOpen,
  subscribeFavorites,
  toggleFavorite,
  type Situation,
} from "./model";
import {
  authorName,
  Avatar,
  Metric,
  outcomeReadout,
  ratingTone,
  rrTone,
  short,
  since,
  TagPill,
  type Tone,
} from "./parts";

export interface SituationCardProps {
  situation: Situation;
  index: number;
  now: number;
  currentUserId?: string;
  isAdmin: boolean;
  topTrader: boolean;
  /** The terminal's symbol: "Trade" works only for it. */
  activeSymbol?: string;
  onOpen: (s: Situation) => void;
  onSelectSymbol: (symbol: string) => void;
  onVote: (s: Situation, pressed: 1 | -1) => void;
  onDelete: (s: Situation, hard: boolean) => void;
  onTag: (tag: string) => void;
  onAuthor: (s: Situation) => void;
  onTrade?: (s: Situation) => void;
}

const SYSTEM_ACCENT: Record<string, string> = {
  GLOBAL_LEVEL: "var(--info)",
  TREND_LINE: "var(--acc)",
  PIVOT: "var(--violet)",
};
const SYSTEM_CHIP: Record<string, string> = {
  GLOBAL_LEVEL: "AI · LEVELS",
  TREND_LINE: "AI · TREND",
  PIVOT: "AI · PIVOT",
};

export function cardAccent(s: Situation, topTrader: boolean): string {
  if (s.source === "SYSTEM") return SYSTEM_ACCENT[s.setupKind ?? ""] ?? "var(--info)";
  if (topTrader) return "var(--warn)";
  return s.side === "LONG" ? "var(--bull)" : "var(--bear)";
}

export function targetsOf(s: Situation): number[] {
  return s.tps && s.tps.length > 0 ? s.tps : s.tp !== null ? [s.tp] : [];
}

export function SituationCard(p: SituationCardProps) {
  const s = p.situation;
  const saved = useSyncExternalStore(subscribeFavorites, () => isFavorited(s.id));
  const own =
    p.currentUserId !== undefined && p.currentUserId !== "" && s.authorId === p.currentUserId;
  const targets = targetsOf(s);
  const rr = s.rr ?? computeAvgRR(s.entry, s.sl, targets, s.side);
  const out = outcomeReadout(s);
  const votes = s.reactions.up + s.reactions.down;
  const rating = votes > 0 ? Math.round((s.reactions.up / votes) * 100) : null;
  const style = {
    "--st-accent": cardAccent(s, p.topTrader),
    animationDelay: `${Math.min(p.index, 8) * 35}ms`,
  } as CSSProperties;
  const tradeable = p.activeSymbol === s.symbol;

  return (
    <div
      className="st-card"
      style={style}
      role="button"
      tabIndex={0}
      data-situation={s.id}
      onClick={() => p.onOpen(s)}
      onKeyDown={(e) => {
        if (e.key === "Enter") p.onOpen(s);
      }}
    >
      <div className="st-card__top">
        <span className={`st-side st-tone-${s.side === "LONG" ? "bull" : "bear"}`}>{s.side}</span>
        <button
          type="button"
          className="st-symbol"
          onClick={(e) => {
            e.stopPropagation();
            p.onSelectSymbol(s.symbol);
          }}
        >
          {short(s.symbol)}
          <span className="st-dim">/USDT</span>
        </button>
        <span className="st-dim">· {since(s, p.now)}</span>
        {s.authorRole === "ADMIN" && <span className="st-chip st-tone-warn">ADMIN</span>}
        {s.source === "SYSTEM" && (
          <span className="st-chip st-tone-info">{SYSTEM_CHIP[s.setupKind ?? ""] ?? "AI"}</span>
        )}
        {s.venue && s.venue !== "binance" && <span className="st-chip">{s.venue}</span>}
        {p.topTrader && <span className="st-chip st-tone-warn">{tr("TOP TRADER")}</span>}
        {own && <span className="st-chip">{s.isPublic ? tr("PUBLIC") : tr("PRIVATE")}</span>}
        <span className="st-grow" />
        {own && (
          <button
            type="button"
            className="st-iconbtn"
            title={tr("Remove from feed (keeps stats)")}
            onClick={(e) => {
              e.stopPropagation();
              p.onDelete(s, false);
            }}
          >
            ×
          </button>
        )}
        {own && p.isAdmin && (
          <button
            type="button"
            className="st-iconbtn st-tone-bear"
            title={tr("Delete permanently from the database")}
            onClick={(e) => {
              e.stopPropagation();
              p.onDelete(s, true);
            }}
          >
            {tr("DEL")}
          </button>
        )}
      </div>
      {s.title !== "" && <div className="st-card__title">{trText(s.title)}</div>}
      {s.summary !== "" && <div className="st-card__summary">{trText(s.summary)}</div>}
      <div className="st-metrics">
        <Metric label={tr("ENTRY")} value={fmtPrice(s.entry)} />
        <Metric label={tr("NOW")} value={fmtPrice(s.current ?? s.entry)} />
        <Metric label="SL" value={fmtPrice(s.sl)} tone="bear" />
        <Metric label="TP" value={fmtPrice(targets[targets.length - 1])} tone="bull" />
        <Metric label="R:R" value={fmtRR(rr)} tone={rrTone(rr)} />
        <span className="st-grow" />
        <Metric label={out.label} value={out.value} tone={out.tone} />
      </div>
      {s.tags.length > 0 && (
        <div className="st-tags">
          {s.tags.map((t) => (
            <TagPill key={t} tag={t} onClick={p.onTag} />
          ))}
        </div>
      )}
      <div className="st-card__foot">
        <button
          type="button"
          className="st-author"
          onClick={(e) => {
            e.stopPropagation();
            p.onAuthor(s);
          }}
        >
          <Avatar seed={s.avatarSeed} name={authorName(s)} />
          {authorName(s)}
        </button>
        <button
          type="button"
          className={`st-chip st-save${saved ? " st-tone-warn" : ""}`}
          aria-pressed={saved}
          onClick={(e) => {
            e.stopPropagation();
            toggleFavorite(s.id);
          }}
        >
          {saved ? tr("SAVED") : tr("SETUP")}
        </button>
        <span className="st-grow" />
        {rating !== null && (
          <span className={`st-rating st-tone-${ratingTone(rating) satisfies Tone}`}>
            {rating}%
          </span>
        )}
        <VoteButtons situation={s} onVote={p.onVote} />
        {p.onTrade && isOpen(s) && (
          <button
            type="button"
            className="st-chip st-trade"
            disabled={!tradeable}
            title={tradeable ? undefined : tr("Focus this symbol first")}
            onClick={(e) => {
              e.stopPropagation();
              p.onTrade?.(s);
            }}
          >
            {tr("Trade")}
          </button>
        )}
      </div>
    </div>
  );
}

export function VoteButtons({
  situation: s,
  onVote,
}: {
  situation: Situation;
  onVote: (s: Situation, pressed: 1 | -1) => void;
}) {
  return (
    <span className="st-votes">
      <button
        type="button"
        className={`st-vote${s.myVote === 1 ? " st-tone-bull st-vote--on" : ""}`}
        aria-pressed={s.myVote === 1}
        aria-label={tr("Vote up")}
        onClick={(e) => {
          e.stopPropagation();
          onVote(s, 1);
        }}
      >
        ▲ <span data-count="up">{s.reactions.up}</span>
      </button>
      <button
        type="button"
        className={`st-vote${s.myVote === -1 ? " st-tone-bear st-vote--on" : ""}`}
        aria-pressed={s.myVote === -1}
        aria-label={tr("Vote down")}
        onClick={(e) => {
          e.stopPropagation();
          onVote(s, -1);
        }}
      >
        ▼ <span data-count="down">{s.reactions.down}</span>
      </button>
    </span>
  );
}
