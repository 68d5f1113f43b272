// The situations section: the feed of shared trade ideas as cards with filters and the top
// traders, the detail view, the publish dialog and an author's record. The feed is asked at once
// and every 20 s; votes and deletions change it at once and are reconciled with the service.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Button, EmptyState, Select, SearchField, Segmented, Spinner, tr } from "@halvern/ui";
import { confirmDialog } from "../../shared/dialogs";
import { SectionHeader } from "../../shared/SectionHeader";
import { systemClock, type Clock } from "../../shared/clock";
import { situationsApi, type SituationsApi } from "./api";
import { AuthorProfileModal } from "./AuthorProfileModal";
import {
  applyVote,
  filterFeed,
  MAX_CARDS,
  newIdeaSymbol,
  NO_FILTERS,
  topTraders,
  type FeedFilters,
  type Situation,
} from "./model";
import { authorName } from "./parts";
import { PublishSituationModal } from "./PublishSituationModal";
import { SituationCard } from "./SituationCard";
import { SituationDetailModal } from "./SituationDetailModal";
import "./situations.css";

export const FEED_POLL_MS = 20_000;

export interface SituationsScreenProps {
  onSelectSymbol: (symbol: string) => void;
  onJumpToSituation?: (s: Situation) => void;
  currentUserId?: string;
  /** The terminal's symbol: the trade action works only for an idea of it. */
  activeSymbol?: string;
  /** Trades an open idea's plan (asks first); without it no card or view offers "Trade". */
  onTrade?: (s: Situation) => void;
  onBack?: () => void;
  api?: SituationsApi;
  clock?: Clock;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function SituationsScreen({
  onSelectSymbol,
  onJumpToSituation,
  currentUserId,
  activeSymbol,
  onTrade,
  onBack,
  api: given,
  clock = systemClock,
}: SituationsScreenProps) {
  const api = useMemo(() => given ?? situationsApi(), [given]);
  const [list, setList] = useState<Situation[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [me, setMe] = useState<{ id: string; role: string }>({ id: "", role: "" });
  const [filters, setFilters] = useState<FeedFilters>(NO_FILTERS);
  const [openId, setOpenId] = useState<string | null>(null);
  const [opened, setOpened] = useState<Situation | null>(null);
  const [author, setAuthor] = useState<{ id: string; name: string; isBot: boolean } | null>(null);
  const [publishing, setPublishing] = useState<string | null>(null);
  const listRef = useRef<Situation[] | null>(null);
  useEffect(() => {
    listRef.current = list;
  });
  const userId = currentUserId ?? me.id;
  const isAdmin = me.role === "ADMIN";

  useEffect(() => {
    let alive = true;
    api.me().then(
      (m) => alive && setMe(m),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [api]);

  const reload = useCallback(() => {
    api.feed().then(
      (next) => {
        setList(next);
        setError(null);
      },
      (e: unknown) => setError(errorText(e)),
    );
  }, [api]);

  useEffect(() => {
    reload();
    const t = clock.setInterval(reload, FEED_POLL_MS);
    return () => clock.clearInterval(t);
  }, [reload, clock]);

  const all = list ?? [];
  const shown = filterFeed(all, filters);
  const top = topTraders(all);
  const topIds = new Set(top.map((t) => t.authorId));
  const setups = [...new Set(all.map((s) => s.setupKind).filter((k): k is string => !!k))].sort();
  const anyFilter =
    filters.status !== "all" ||
    filters.side !== "both" ||
    filters.setup !== "" ||
    filters.search.trim() !== "" ||
    filters.tag !== "";
  const setFilter = (patch: Partial<FeedFilters>) => setFilters((f) => ({ ...f, ...patch }));

  const replace = (s: Situation) => setList((l) => (l ?? []).map((x) => (x.id === s.id ? s : x)));

  const vote = (s: Situation, pressed: 1 | -1) => {
    const before = listRef.current?.find((x) => x.id === s.id) ?? s;
    const next = applyVote(before, pressed);
    replace({ ...before, myVote: next.value, reactions: next.reactions });
    api.vote(s.id, next.value).then(
      (r) => replace({ ...before, myVote: r.myVote, reactions: r.reactions }),
      () => reload(),
    );
  };

  const remove = async (s: Situation, hard: boolean) => {
    if (
      hard &&
      !(await confirmDialog({
        title: tr(
          "Permanently delete this situation from the database? This also removes it from stats and cannot be undone.",
        ),
        tone: "danger",
      }))
    ) {
      return;
    }
    setList((l) => (l ?? []).filter((x) => x.id !== s.id));
    api.remove(s.id, hard).then(reload, reload);
  };

  const openById = (id: string) => {
    const found = listRef.current?.find((x) => x.id === id);
    if (found) {
      setOpened(null);
      setOpenId(id);
      return;
    }
    api.one(id).then(
      (s) => {
        setOpened(s);
        setOpenId(s.id);
      },
      () => undefined,
    );
  };

  const detail = openId === null ? null : (all.find((x) => x.id === openId) ?? opened);
  const now = clock.now();

  let body;
  if ((list === null || list.length === 0) && error !== null) {
    body = (
      <EmptyState
        title={tr("Situations feed unreachable")}
        detail={error}
        action={<Button onClick={reload}>{tr("Retry")}</Button>}
      />
    );
  } else if (list === null) {
    body = (
      <div className="st-loading">
        <Spinner /> {tr("Loading situations…")}
      </div>
    );
  } else if (all.length === 0) {
    body = (
      <EmptyState
        title={tr("No situations published yet")}
        detail={tr("Ideas appear here as soon as traders publish them.")}
      />
    );
  } else if (shown.length === 0) {
    body = (
      <EmptyState
        title={tr("Nothing matches these filters")}
        detail={tr("Situations loaded: {n} — widen status, side or setup.", { n: all.length })}
        action={
          anyFilter ? (
            <Button onClick={() => setFilters(NO_FILTERS)}>{tr("Clear filters")}</Button>
          ) : undefined
        }
      />
    );
  } else {
    body = (
      <>
        <div className="st-grid">
          {shown.slice(0, MAX_CARDS).map((s, i) => (
            <SituationCard
              key={s.id}
              situation={s}
              index={i}
              now={now}
              currentUserId={userId}
              isAdmin={isAdmin}
              topTrader={topIds.has(s.authorId)}
              onOpen={(x) => openById(x.id)}
              onSelectSymbol={onSelectSymbol}
              activeSymbol={activeSymbol}
              onTrade={onTrade}
              onVote={vote}
              onDelete={(x, hard) => void remove(x, hard)}
              onTag={(tag) => setFilter({ tag })}
              onAuthor={(x) =>
                setAuthor({ id: x.authorId, name: authorName(x), isBot: x.source === "SYSTEM" })
              }
            />
          ))}
        </div>
        {shown.length > MAX_CARDS && (
          <div className="st-more">
            {tr("Showing 120 of {n} — narrow the filters to see more.", { n: shown.length })}
          </div>
        )}
      </>
    );
  }

  return (
    <div className="ht-sectionpage st-screen">
      <SectionHeader
        title={tr("Situations")}
        onBack={onBack}
        actions={
          <>
            <span className="st-count">
              {shown.length} / {all.length}
            </span>
            <Button
              variant="primary"
              size="sm"
              onClick={() => setPublishing(newIdeaSymbol(filters.search))}
            >
              {tr("+ New idea")}
            </Button>
          </>
        }
      />
      <div className="st-filters">
        <Segmented
          label={tr("Status")}
          value={filters.status}
          options={[
            { value: "all", label: tr("All") },
            { value: "open", label: tr("Open") },
            { value: "closed", label: tr("Closed") },
          ]}
          onChange={(status) => setFilter({ status })}
        />
        <Segmented
          label={tr("Side")}
          value={filters.side}
          options={[
            { value: "both", label: tr("Both") },
            { value: "LONG", label: tr("Long") },
            { value: "SHORT", label: tr("Short") },
          ]}
          onChange={(side) => setFilter({ side })}
        />
        <Select
          value={filters.setup}
          aria-label={tr("Setup")}
          onChange={(e) => setFilter({ setup: e.target.value })}
          options={[
            { value: "", label: tr("All setups") },
            ...setups.map((k) => ({ value: k, label: tr(k) })),
          ]}
        />
        <SearchField
          value={filters.search}
          onChange={(search) => setFilter({ search })}
          placeholder={tr("Symbol…")}
        />
        {filters.tag !== "" && (
          <button
            type="button"
            className="st-chip st-tagfilter"
            onClick={() => setFilter({ tag: "" })}
          >
            {tr("TAG: {t}", { t: filters.tag })} ×
          </button>
        )}
      </div>
      {top.length > 0 && (
        <div className="st-top">
          <span className="st-dim">{tr("Top traders")}</span>
          {top.map((t) => {
            const name = authorName(all.find((s) => s.authorId === t.authorId) as Situation);
            return (
              <button
                key={t.authorId}
                type="button"
                className="st-chip st-tone-warn"
                onClick={() => setAuthor({ id: t.authorId, name, isBot: false })}
              >
                {name} · {t.score}
              </button>
            );
          })}
        </div>
      )}
      <div className="ht-sectionpage__body st-body">{body}</div>
      {detail && (
        <SituationDetailModal
          situation={detail}
          api={api}
          now={now}
          currentUserId={userId}
          activeSymbol={activeSymbol}
          onTrade={onTrade}
          onClose={() => setOpenId(null)}
          onChanged={replace}
          onDeleted={(id) => {
            setList((l) => (l ?? []).filter((x) => x.id !== id));
            setOpenId(null);
          }}
          onAuthor={(x) =>
            setAuthor({ id: x.authorId, name: authorName(x), isBot: x.source === "SYSTEM" })
          }
          onJump={(x) => {
            setOpenId(null);
            if (onJumpToSituation) onJumpToSituation(x);
            else onSelectSymbol(x.symbol);
          }}
        />
      )}
      {author && (
        <AuthorProfileModal
          authorId={author.id}
          name={author.name}
          isBot={author.isBot}
          api={api}
          onClose={() => setAuthor(null)}
          onOpenSituation={(id) => {
            setAuthor(null);
            openById(id);
          }}
        />
      )}
      {publishing !== null && (
        <PublishSituationModal
          symbol={publishing}
          api={api}
          onClose={() => setPublishing(null)}
          onPublished={(s) => setList((l) => [s, ...(l ?? []).filter((x) => x.id !== s.id)])}
        />
      )}
    </div>
  );
}
