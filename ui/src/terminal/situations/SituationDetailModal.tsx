// One idea opened near full screen: the plan and its outcome, the thesis, the author's record,
// the comments and the community vote. A vote or a comment shows at once and rolls back when the
// service refuses it.

import { useEffect, useState } from "react";
import { Badge, Button, Modal, Tabs, tr, trText } from "@halvern/ui";
import { confirmDialog } from "../../shared/dialogs";
import type { AuthorStats, SituationsApi } from "./api";
import {
  applyVote,
  computeAvgRR,
  distToEntry,
  fmtPrice,
  fmtRR,
  isOpen,
  outcomeFromServer,
  type Situation,
  type SituationComment,
} from "./model";
import { authorName, Avatar, Metric, rrTone, short, signed, since, TagPill } from "./parts";
import { PublishSituationModal } from "./PublishSituationModal";
import { SituationChart } from "./SituationChart";
import { targetsOf } from "./SituationCard";

export interface SituationDetailModalProps {
  situation: Situation;
  api: SituationsApi;
  now: number;
  currentUserId?: string;
  /** The terminal's symbol: "TRADE" works only for it. */
  activeSymbol?: string;
  onClose: () => void;
  onChanged: (s: Situation) => void;
  onDeleted: (id: string) => void;
  onAuthor: (s: Situation) => void;
  onJump: (s: Situation) => void;
  onTrade?: (s: Situation) => void;
}

const COULD_NOT_POST = "Couldn’t post — check your connection and try again.";

export function SituationDetailModal(p: SituationDetailModalProps) {
  // The view keeps its own copy, replaced whenever the feed's copy changes.
  const [held, setHeld] = useState({ from: p.situation, s: p.situation });
  if (held.from !== p.situation) setHeld({ from: p.situation, s: p.situation });
  const s = held.s;
  const setS = (next: Situation) => setHeld((h) => ({ ...h, s: next }));
  const [tab, setTab] = useState<"summary" | "comments">("summary");
  const [comments, setComments] = useState<SituationComment[] | null>(null);
  const [draft, setDraft] = useState("");
  const [postError, setPostError] = useState(false);
  const [stats, setStats] = useState<AuthorStats | null>(null);
  const [editing, setEditing] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const { api } = p;
  const own = !!p.currentUserId && s.authorId === p.currentUserId;

  useEffect(() => {
    let alive = true;
    api.comments(s.id).then(
      (c) => alive && setComments(c),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [api, s.id]);

  useEffect(() => {
    if (s.authorId === "") return;
    let alive = true;
    api.authorResults(s.authorId, 1, 0).then(
      (r) => alive && setStats(r.stats && r.stats.count > 0 ? r.stats : null),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [api, s.authorId]);

  const vote = (pressed: 1 | -1) => {
    const before = s;
    const next = applyVote(before, pressed);
    setS({ ...before, myVote: next.value, reactions: next.reactions });
    api.vote(before.id, next.value).then(
      (r) => {
        const after = { ...before, myVote: r.myVote, reactions: r.reactions };
        setS(after);
        p.onChanged(after);
      },
      () => setS(before),
    );
  };

  const post = () => {
    const text = draft.trim();
    if (text === "") return;
    const temp: SituationComment = {
      id: `pending-${Date.now()}`,
      text,
      author: tr("you"),
      avatarSeed: 0,
      ts: Date.now(),
      pending: true,
    };
    setDraft("");
    setPostError(false);
    setComments((c) => [temp, ...(c ?? [])]);
    api.comment(s.id, text).then(
      (got) =>
        setComments((c) => (c ?? []).flatMap((x) => (x.id === temp.id ? (got ? [got] : []) : [x]))),
      () => {
        setComments((c) => (c ?? []).filter((x) => x.id !== temp.id));
        setDraft(text);
        setPostError(true);
      },
    );
  };

  const remove = async () => {
    const ok = await confirmDialog({
      title: tr("Delete this situation?"),
      message: tr("It disappears from the feed. Its result still counts toward your track record."),
      confirmLabel: tr("Delete"),
      tone: "danger",
    });
    if (!ok) return;
    setDeleting(true);
    api.remove(s.id, false).then(
      () => p.onDeleted(s.id),
      () => setDeleting(false),
    );
  };

  const targets = targetsOf(s);
  const rr = s.rr ?? computeAvgRR(s.entry, s.sl, targets, s.side);
  const now = s.current ?? s.entry;
  const dist = distToEntry(s.entry, now);
  const votes = s.reactions.up + s.reactions.down;
  const upPct = votes > 0 ? Math.round((s.reactions.up / votes) * 100) : 0;
  const outcome = outcomeFromServer(s.result);
  const closed = outcome?.status === "closed";
  const r = s.result?.realizedR ?? null;
  const tradeable = p.activeSymbol === s.symbol;
  const count = comments?.length ?? s.commentsCount ?? 0;

  const title = (
    <span className="st-detail__hd">
      <span className={`st-side st-tone-${s.side === "LONG" ? "bull" : "bear"}`}>{s.side}</span>
      <span>
        {short(s.symbol)}
        <span className="st-dim">/USDT</span>
      </span>
      <button type="button" className="st-author" onClick={() => p.onAuthor(s)}>
        <Avatar seed={s.avatarSeed} name={authorName(s)} />
        {authorName(s)}
      </button>
      {s.setupKind && <span className="st-chip">{tr(s.setupKind)}</span>}
      <span className="st-dim">{since(s, p.now)}</span>
    </span>
  );

  return (
    <Modal title={title} onClose={p.onClose} width={1180}>
      <div className="st-detail" data-situation={s.id}>
        <div className="st-detail__actions">
          <Button size="sm" variant="primary" onClick={() => p.onJump(s)}>
            {tr("JUMP → CHART")}
          </Button>
          {p.onTrade && isOpen(s) && (
            <Button
              size="sm"
              disabled={!tradeable}
              title={tradeable ? undefined : tr("Focus this symbol in the terminal first")}
              onClick={() => p.onTrade?.(s)}
            >
              {tr("TRADE")}
            </Button>
          )}
          {own && (
            <Button size="sm" onClick={() => setEditing(true)}>
              {tr("Edit")}
            </Button>
          )}
          {own && (
            <Button size="sm" variant="danger" disabled={deleting} onClick={() => void remove()}>
              {deleting ? tr("Deleting…") : tr("Delete")}
            </Button>
          )}
        </div>
        <div className="st-detail__title">
          <span className="st-card__title">
            {s.title !== "" ? trText(s.title) : `${s.symbol} ${s.side}`}
          </span>
          {s.tags.map((t) => (
            <TagPill key={t} tag={t} />
          ))}
        </div>
        <div className="st-detail__main">
          <div className="st-detail__left">
            <SituationChart situation={s} />
            <div className="st-metrics">
              <Metric label={tr("ENTRY")} value={fmtPrice(s.entry)} />
              <Metric label={tr("NOW")} value={fmtPrice(now)} />
              {closed ? (
                <Metric
                  label={tr("RESULT")}
                  value={s.result?.result ?? tr("CLOSED")}
                  tone={r !== null && r >= 0 ? "bull" : "bear"}
                />
              ) : (
                <Metric label={tr("STATUS")} value={tr("running")} />
              )}
              <Metric label="R:R" value={fmtRR(rr)} tone={rrTone(rr)} />
              <Metric
                label={tr("COMMUNITY")}
                value={`${upPct}% ▲`}
                tone={upPct >= 60 ? "bull" : upPct >= 40 ? "warn" : "bear"}
              />
              <Metric label={tr("VOTES")} value={String(votes)} />
              <Metric label={tr("DIST")} value={dist === null ? "—" : `${signed(dist, 2)}%`} />
            </div>
          </div>
          <div className="st-detail__right">
            <Tabs
              value={tab}
              onChange={setTab}
              tabs={[
                { value: "summary", label: tr("Summary") },
                { value: "comments", label: tr("Comments · {n}", { n: count }) },
              ]}
            />
            {tab === "summary" ? (
              <div className="st-detail__pane">
                <h4>{tr("Author's thesis")}</h4>
                <p className="st-thesis">
                  {s.summary !== "" ? trText(s.summary) : tr("No thesis provided.")}
                </p>
                <h4>{tr("Trade parameters")}</h4>
                <dl className="st-params">
                  <dt>{tr("Direction")}</dt>
                  <dd>{s.side}</dd>
                  <dt>{tr("Entry")}</dt>
                  <dd>{fmtPrice(s.entry)}</dd>
                  <dt>{tr("Current")}</dt>
                  <dd>{fmtPrice(now)}</dd>
                  <dt>{tr("Distance")}</dt>
                  <dd>{dist === null ? "—" : `${signed(dist, 2)}%`}</dd>
                  {targets.map((t, i) => (
                    <FragmentRow
                      key={i}
                      label={targets.length > 1 ? `TP${i + 1}` : tr("Take profit")}
                      value={fmtPrice(t)}
                    />
                  ))}
                  <dt>{tr("Stop loss")}</dt>
                  <dd>{fmtPrice(s.sl)}</dd>
                  <dt>{tr("Risk : Reward")}</dt>
                  <dd>{fmtRR(rr)}</dd>
                </dl>
                {stats && (
                  <>
                    <h4>{tr("Author track record")}</h4>
                    <div className="st-metrics">
                      <Metric label={tr("trades")} value={String(stats.count)} />
                      <Metric
                        label={tr("% win")}
                        value={stats.winRate.toFixed(0)}
                        tone={stats.winRate >= 50 ? "bull" : "mid"}
                      />
                      <Metric label="W / L" value={`${stats.wins}W / ${stats.losses}L`} />
                      <Metric label="R" value={signed(stats.totalR, 1)} />
                    </div>
                  </>
                )}
              </div>
            ) : (
              <div className="st-detail__pane">
                <textarea
                  className="st-textarea"
                  value={draft}
                  placeholder={tr("Add your take…")}
                  onChange={(e) => setDraft(e.target.value)}
                />
                <div className="st-row">
                  <span className="st-dim">{tr("{n} chars", { n: draft.length })}</span>
                  <span className="st-grow" />
                  <Button size="sm" disabled={draft.trim() === ""} onClick={post}>
                    {tr("POST")}
                  </Button>
                </div>
                {postError && <div className="st-tone-bear">{tr(COULD_NOT_POST)}</div>}
                {comments !== null && comments.length === 0 && (
                  <div className="st-dim">{tr("No comments yet — be the first.")}</div>
                )}
                <ul className="st-comments">
                  {(comments ?? []).map((c) => (
                    <li key={c.id} className={c.pending ? "st-comment--pending" : undefined}>
                      <div className="st-row">
                        <Avatar seed={c.avatarSeed} name={c.author} />
                        <b>{c.author}</b>
                        {c.authorRole === "ADMIN" && <Badge tone="warn">{tr("admin")}</Badge>}
                        {c.pending && <span className="st-dim">{tr("sending…")}</span>}
                      </div>
                      <p className="st-comment__text">{c.text}</p>
                    </li>
                  ))}
                </ul>
              </div>
            )}
            <div className="st-verdict">
              <span className="st-dim">{tr("YOUR VERDICT")}</span>
              <span className="st-dim">{tr("{n} total votes", { n: votes })}</span>
              <div className="st-row">
                <button
                  type="button"
                  className={`st-vote${s.myVote === 1 ? " st-tone-bull st-vote--on" : ""}`}
                  aria-pressed={s.myVote === 1}
                  onClick={() => vote(1)}
                >
                  {tr("POSITIVE")} <span data-count="up">{s.reactions.up}</span>
                </button>
                <button
                  type="button"
                  className={`st-vote${s.myVote === -1 ? " st-tone-bear st-vote--on" : ""}`}
                  aria-pressed={s.myVote === -1}
                  onClick={() => vote(-1)}
                >
                  {tr("NEGATIVE")} <span data-count="down">{s.reactions.down}</span>
                </button>
              </div>
              <div className="st-bar">
                <span style={{ width: `${upPct}%` }} />
              </div>
            </div>
          </div>
        </div>
      </div>
      {editing && (
        <PublishSituationModal
          symbol={s.symbol}
          api={api}
          editing={{
            id: s.id,
            title: s.title,
            summary: s.summary,
            tags: s.tags,
            isPublic: s.isPublic,
          }}
          onClose={() => setEditing(false)}
          onPublished={(next) => {
            const merged = { ...s, ...next };
            setS(merged);
            p.onChanged(merged);
          }}
        />
      )}
    </Modal>
  );
}

function FragmentRow({ label, value }: { label: string; value: string }) {
  return (
    <>
      <dt>{label}</dt>
      <dd>{value}</dd>
    </>
  );
}
