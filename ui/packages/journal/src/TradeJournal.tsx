// The trade journal screen over the shared journal on the maker's service: the open positions and
// the closed trades with filters, the selected trade's detail with executions, tags and notes, the
// P&L calendar, the tag statistics, the CSV export and the sync action. Its service access, sync
// and open positions come from the host, so the same screen runs in the terminal and on the site.

import { Suspense, lazy, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { tr } from "@halvern/ui";
import "./journal.css";
import {
  PERIODS,
  POSITION_META_KEY,
  SERVICE_META_KEY,
  STATUSES,
  csvFileName,
  figures,
  filterTrades,
  knownTags,
  loadRows,
  mergeTrades,
  patchBody,
  periodSince,
  readMeta,
  toCsv,
  writeMeta,
  type Api,
  type JournalRow,
  type MetaStore,
  type PositionRisk,
  type StatusFilter,
  type Trade,
} from "./model";
import { CalendarView } from "./CalendarView";
import { TagStatsView } from "./TagStatsView";
import { TradeDetail } from "./TradeDetail";
import { TradeList } from "./TradeList";

export interface TradeJournalProps {
  /** Service access: a path with its query, and the method and an object body. */
  api: Api;
  /** The host's sync; null when it has none (then `syncLabel` says why). */
  onSync: ((setMessage: (message: string) => void) => Promise<unknown>) | null;
  syncHint?: string;
  syncLabel?: string;
  openPositions: readonly PositionRisk[];
  onJump?: (symbol: string, trade: Trade) => void;
  /** The venue's REST origin the trade chart asks for candles. */
  fapiBase?: string;
  storage?: Storage;
}

// The chart library comes with the first trade shown, not with the screen's code.
const JournalChart = lazy(() =>
  import("./chart/JournalChart").then((m) => ({ default: m.JournalChart })),
);

type View = "trades" | "calendar" | "tags";
const viewLabel = (view: View): string =>
  view === "trades" ? tr("Trades") : view === "calendar" ? tr("Calendar") : tr("Tag Analytics");
const VIEWS: readonly View[] = ["trades", "calendar", "tags"];

function statusLabel(status: (typeof STATUSES)[number]): string {
  switch (status) {
    case "ALL":
      return tr("ALL");
    case "OPEN":
      return tr("OPEN");
    case "CLOSED":
      return tr("CLOSED");
    case "WIN":
      return tr("WIN");
    case "LOSS":
      return tr("LOSS");
  }
}

const hhmm = (d: Date) =>
  d.toLocaleTimeString("en-GB", { hour: "2-digit", minute: "2-digit", hour12: false });

function download(text: string, name: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: "text/csv;charset=utf-8" }));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export function TradeJournal({
  api,
  onSync,
  syncHint,
  syncLabel,
  openPositions,
  onJump,
  fapiBase,
  storage = localStorage,
}: TradeJournalProps) {
  const [rows, setRows] = useState<JournalRow[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [lastLoad, setLastLoad] = useState<string | null>(null);
  const [serviceMeta, setServiceMeta] = useState<MetaStore>(() =>
    readMeta(storage, SERVICE_META_KEY),
  );
  const [positionMeta, setPositionMeta] = useState<MetaStore>(() =>
    readMeta(storage, POSITION_META_KEY),
  );
  const [view, setView] = useState<View>("trades");
  const [status, setStatus] = useState<StatusFilter>("ALL");
  const [tag, setTag] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [period, setPeriod] = useState(0);
  const [since, setSince] = useState<number | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  // The sync (when asked) and every page; the screen starts in the loading state, so the load
  // at mount needs no marking.
  const load = useCallback(
    async (syncFirst: boolean) => {
      try {
        if (syncFirst && onSync) {
          await onSync((m) => {
            if (alive.current) setMessage(m);
          });
        }
        const loaded = await loadRows(api);
        if (!alive.current) return;
        setRows(loaded);
        setLastLoad(hhmm(new Date()));
      } catch (e) {
        if (alive.current) setError(e instanceof Error && e.message ? e.message : "Load error");
      } finally {
        if (alive.current) setLoading(false);
      }
    },
    [api, onSync],
  );

  const runSync = (syncFirst: boolean) => {
    setLoading(true);
    setError(null);
    setMessage(null);
    void load(syncFirst);
  };

  // Loaded once at mount; later loads are the trader's. `load` sets state only after its first
  // await, never during the effect itself.
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void load(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const trades = useMemo(
    () => mergeTrades(rows, openPositions, serviceMeta, positionMeta),
    [rows, openPositions, serviceMeta, positionMeta],
  );
  const filtered = useMemo(
    () => filterTrades(trades, { status, tag, search, since }),
    [trades, status, tag, search, since],
  );
  const figs = useMemo(() => figures(trades), [trades]);
  const allTags = useMemo(() => knownTags(trades, serviceMeta), [trades, serviceMeta]);
  const current = filtered.find((t) => t.id === selected) ?? filtered[0] ?? null;

  const cyclePeriod = () => {
    const next = (period + 1) % PERIODS.length;
    setPeriod(next);
    setSince(periodSince(PERIODS[next]!, Date.now()));
  };

  const updateTrade = (t: Trade, tags: string[], note: string) => {
    const stored = tags.filter((x) => x !== t.side);
    if (t.status === "open") {
      const next = { ...positionMeta, [t.id]: { tags: stored, note } };
      setPositionMeta(next);
      writeMeta(storage, POSITION_META_KEY, next);
      return;
    }
    const body = patchBody(t, tags, note);
    const next = { ...serviceMeta, [t.id]: { tags: stored, note } };
    setServiceMeta(next);
    writeMeta(storage, SERVICE_META_KEY, next);
    // The shown row follows at once; the service's own copy is what every place reads.
    setRows((list) =>
      list.map((r) =>
        r.extId === t.id
          ? {
              ...r,
              ...(body.tags !== undefined ? { tags: body.tags } : {}),
              ...(body.note !== undefined ? { note: body.note } : {}),
            }
          : r,
      ),
    );
    if (body.tags === undefined && body.note === undefined) return;
    api("/trades/" + encodeURIComponent(t.id), { method: "PATCH", body }).catch(() => {});
  };

  const pick = (t: Trade) => {
    setSelected(t.id);
    setView("trades");
  };

  return (
    <div className="hj">
      <header className="hj-head">
        <div className="hj-title">
          <h2>{tr("Trade Journal")}</h2>
          <span className="hj-sub">
            {tr("{n} trades · {closed} closed · winrate {pct}%", {
              n: trades.length,
              closed: figs.closed,
              pct: figs.winRate.toFixed(0),
            })}
            {rows.length > 0 && ` · ${tr("{n} in your journal", { n: rows.length })}`}
            {figs.paper > 0 && ` · ${tr("{n} paper, outside these figures", { n: figs.paper })}`}
          </span>
        </div>
        <div className="hj-tabs" role="tablist">
          {VIEWS.map((id) => (
            <button
              key={id}
              role="tab"
              aria-selected={view === id}
              className={view === id ? "hj-tab hj-tab--on" : "hj-tab"}
              onClick={() => setView(id)}
            >
              {viewLabel(id)}
            </button>
          ))}
        </div>
        <div className="hj-state">
          {loading ? (
            <span className="hj-loading">
              <span className="hj-spinner" aria-hidden />
              {message ?? tr("Syncing…")}
            </span>
          ) : error !== null ? (
            <button className="hj-btn hj-btn--bear" title={error} onClick={() => runSync(false)}>
              ⚠ {tr("Error · Retry")}
            </button>
          ) : rows.length > 0 ? (
            <span className="hj-ok">
              ✓ {tr("{n} positions", { n: rows.length })} {lastLoad}
            </span>
          ) : (
            <button className="hj-btn" onClick={() => runSync(false)}>
              ↻ {tr("Load")}
            </button>
          )}
          {error !== null && <span className="hj-error">{error}</span>}
          {onSync ? (
            <button
              className="hj-btn hj-btn--acc"
              title={syncHint}
              disabled={loading}
              onClick={() => runSync(true)}
            >
              ↻ {tr("Sync Binance")}
            </button>
          ) : (
            syncLabel && <span className="hj-hint">{syncLabel}</span>
          )}
          {filtered.length > 0 && (
            <button
              className="hj-btn"
              title={tr("Export the current trade selection to CSV")}
              onClick={() => download(toCsv(filtered), csvFileName(new Date()))}
            >
              ⇩ CSV
            </button>
          )}
        </div>
        <div className="hj-figs">
          <span title={tr("The shown trades' realized PnL before fees and funding")}>
            {tr("REALIZED BEFORE FEES")}{" "}
            <b className={figs.realized >= 0 ? "hj-up" : "hj-down"}>
              {(figs.realized >= 0 ? "+" : "") + figs.realized.toFixed(2)} $
            </b>
          </span>
          <span>
            {tr("WINS")} <b className="hj-up">{figs.wins}</b>
          </span>
          <span>
            {tr("LOSSES")} <b className="hj-down">{figs.losses}</b>
          </span>
        </div>
      </header>

      {view === "trades" && (
        <div className="hj-body">
          <aside className="hj-list">
            <div className="hj-filters">
              <input
                className="hj-search"
                placeholder={tr("Search symbol…")}
                value={search}
                onChange={(e) => setSearch(e.target.value)}
              />
              <div className="hj-status">
                {STATUSES.map((s) => (
                  <button
                    key={s}
                    className={status === s ? "hj-chip hj-chip--on" : "hj-chip"}
                    onClick={() => setStatus(s)}
                  >
                    {statusLabel(s)}
                  </button>
                ))}
              </div>
              <div className="hj-status">
                {tag !== null && (
                  <button className="hj-chip hj-chip--on" onClick={() => setTag(null)}>
                    {tr("TAG:")} {tag} ×
                  </button>
                )}
                <button className="hj-chip hj-period" onClick={cyclePeriod} title={tr("Period")}>
                  {PERIODS[period]!.label === "All" ? tr("All") : PERIODS[period]!.label} ·{" "}
                  {filtered.length}
                </button>
              </div>
            </div>
            {loading && <div className="hj-empty">{message ?? tr("Loading history…")}</div>}
            <TradeList
              trades={filtered}
              selectedId={current?.id ?? null}
              onSelect={setSelected}
              onTag={setTag}
            >
              {filtered.length === 0 && !loading && (
                <div className="hj-empty">{tr("No trades match the filter.")}</div>
              )}
            </TradeList>
          </aside>
          <section className="hj-detail">
            {current ? (
              <TradeDetail
                key={current.id}
                trade={current}
                knownTags={allTags}
                onChange={(tags, note) => updateTrade(current, tags, note)}
                onJump={onJump}
                chart={
                  <Suspense fallback={<div className="hj-chart" />}>
                    <JournalChart trade={current} fapiBase={fapiBase} />
                  </Suspense>
                }
              />
            ) : (
              <div className="hj-empty hj-empty--big">{tr("SELECT A TRADE")}</div>
            )}
          </section>
        </div>
      )}
      {view === "calendar" && <CalendarView trades={trades} onPick={pick} />}
      {view === "tags" && (
        <TagStatsView
          trades={trades}
          onTag={(t) => {
            setTag(t);
            setView("trades");
          }}
        />
      )}
    </div>
  );
}
