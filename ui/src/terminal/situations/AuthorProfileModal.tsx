// An author's track record: statistics over the whole history (the service's), and the results
// in pages of ten; a row opens its idea.

import { useEffect, useState } from "react";
import { Badge, Button, Modal, Spinner, tr } from "@halvern/ui";
import type { AuthorResultRow, AuthorStats, SituationsApi } from "./api";
import { PAGE } from "./model";
import { Metric, short, signed } from "./parts";

export interface AuthorProfileModalProps {
  authorId: string;
  name: string;
  isBot: boolean;
  api: SituationsApi;
  onClose: () => void;
  onOpenSituation?: (id: string) => void;
}

export function AuthorProfileModal(p: AuthorProfileModalProps) {
  const [rows, setRows] = useState<AuthorResultRow[] | null>(null);
  const [stats, setStats] = useState<AuthorStats | null>(null);
  const [hasMore, setHasMore] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const { api, authorId } = p;

  useEffect(() => {
    let alive = true;
    api.authorResults(authorId, PAGE, 0).then(
      (r) => {
        if (!alive) return;
        setRows(r.results);
        setStats(r.stats);
        setHasMore(r.hasMore);
      },
      () => alive && setError(tr("Could not load profile")),
    );
    return () => {
      alive = false;
    };
  }, [api, authorId]);

  const more = () => {
    const offset = rows?.length ?? 0;
    setBusy(true);
    api.authorResults(authorId, PAGE, offset).then(
      (r) => {
        setRows((old) => [...(old ?? []), ...r.results]);
        setHasMore(r.hasMore);
        setBusy(false);
      },
      () => {
        setError(tr("Could not load more"));
        setBusy(false);
      },
    );
  };

  return (
    <Modal
      title={
        <span>
          {p.name} {p.isBot && <Badge tone="info">SYSTEM</Badge>}
        </span>
      }
      onClose={p.onClose}
      width={460}
    >
      {rows === null && error === null && (
        <div className="st-loading">
          <Spinner /> {tr("Loading track record…")}
        </div>
      )}
      {rows !== null &&
        (stats && stats.count > 0 ? (
          <div className="st-metrics">
            <Metric label={tr("TRADES")} value={String(stats.count)} />
            <Metric
              label={tr("WIN RATE")}
              value={`${stats.winRate.toFixed(0)}%`}
              tone={stats.winRate >= 50 ? "bull" : "mid"}
            />
            <Metric label="W / L" value={`${stats.wins} / ${stats.losses}`} />
            <Metric
              label={tr("TOTAL R")}
              value={signed(stats.totalR, 1)}
              tone={stats.totalR >= 0 ? "bull" : "bear"}
            />
          </div>
        ) : (
          <div className="st-dim">
            {tr("No closed situations yet — results appear here once price plays out.")}
          </div>
        ))}
      {rows && rows.length > 0 && (
        <ul className="st-results">
          {rows.map((r) => {
            const v = r.realizedR ?? r.pnlPct;
            const tone = v === null ? "mid" : v >= 0 ? "bull" : "bear";
            return (
              <li key={r.id}>
                <button
                  type="button"
                  className="st-result"
                  onClick={() => p.onOpenSituation?.(r.id)}
                >
                  <span>{short(r.symbol)}</span>
                  <span>{r.side}</span>
                  <span>{r.result ?? r.status}</span>
                  <span className={`st-tone-${tone}`}>
                    {r.realizedR === null ? "—" : `${signed(r.realizedR, 2)}R`}
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {hasMore && (
        <Button size="sm" disabled={busy} onClick={more}>
          {busy ? tr("Loading…") : tr("Load 10 more")}
        </Button>
      )}
      {error && <div className="st-tone-bear">{error}</div>}
    </Modal>
  );
}
