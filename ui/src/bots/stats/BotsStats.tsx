// Statistics over every script, symbol and run the account ever had: overall and search tiles,
// the theoretical account, the tables by strategy and by symbol (each row opening its runs), and
// the recently closed trades, each of which opens on its chart. Loaded once per opening and on
// refresh; it does not follow the live channel.

import { lazy, Suspense, useCallback, useEffect, useState, type ReactNode } from "react";
import { Button, Input, Toggle, tr } from "@halvern/ui";
import { formatPnl, formatR } from "../../shared/format";
import { botsApi } from "../botsApi";
import { tradeSideColor, type BotStatsAgg, type BotStatsResponse } from "../botsTypes";
import { INSTANCE_STATE_COLORS } from "../scriptView";
import { TheoreticalAccountPanel } from "./TheoreticalAccountPanel";
import type { ChartTrade } from "./TradeChartModal";
import {
  activeSinceText,
  byActivity,
  instanceLabel,
  symbolRows,
  type InstanceRow,
} from "./statsView";

// The chart library loads with the first trade opened on its chart, not with the screen.
const TradeChartModal = lazy(() =>
  import("./TradeChartModal").then((m) => ({ default: m.TradeChartModal })),
);

export interface BotsStatsProps {
  onOpenInstance: (instanceId: string) => void;
}

const tone = (v: number) => (v >= 0 ? "var(--bull)" : "var(--bear)");
const money = (v: number) => `${formatPnl(v).text}$`;
const pct = (v: number) => `${Math.round(v)}%`;
const when = (iso: string | null) => (iso === null ? "—" : new Date(iso).toLocaleString());

function Tile({ label, value, color }: { label: string; value: string; color?: string }) {
  return (
    <div style={{ display: "grid", gap: 2, padding: 6, background: "var(--s2)", borderRadius: 4 }}>
      <span style={{ color: "var(--mid)", fontSize: 11 }}>{label}</span>
      <span data-tile={label} style={{ color }}>
        {value}
      </span>
    </div>
  );
}

interface TableRow extends BotStatsAgg {
  key: string;
  name: string;
  instances: number;
  runs: InstanceRow[];
}

function AggTable({
  rows,
  open,
  onToggle,
  onOpenInstance,
}: {
  rows: readonly TableRow[];
  open: string | null;
  onToggle: (key: string) => void;
  onOpenInstance: (id: string) => void;
}) {
  if (rows.length === 0) return <span style={{ color: "var(--low)" }}>{tr("no data")}</span>;
  const dimZero = (n: number) => (n === 0 ? "var(--low)" : undefined);
  return (
    <table style={{ width: "100%", fontSize: 12 }}>
      <thead>
        <tr>
          <th />
          <th>{tr("name")}</th>
          <th>{tr("inst.")}</th>
          <th>{tr("found")}</th>
          <th>{tr("trades")}</th>
          <th>{tr("winrate")}</th>
          <th>{tr("avg R")}</th>
          <th>{tr("total R")}</th>
          <th>{tr("PnL $")}</th>
        </tr>
      </thead>
      <tbody>
        {rows.flatMap((r) => {
          const closed = r.trades > 0;
          const lines: ReactNode[] = [
            <tr key={r.key} data-stats-row={r.key} onClick={() => onToggle(r.key)}>
              <td>{open === r.key ? "▾" : "▸"}</td>
              <td>{r.name}</td>
              <td style={{ color: dimZero(r.instances) }}>{r.instances}</td>
              <td style={{ color: dimZero(r.found) }}>{r.found}</td>
              <td style={{ color: dimZero(r.trades) }}>{r.trades}</td>
              <td>{closed ? pct(r.winRate) : "—"}</td>
              <td style={{ color: closed ? tone(r.avgR) : undefined }}>
                {closed ? formatR(r.avgR) : "—"}
              </td>
              <td style={{ color: closed ? tone(r.totalR) : undefined }}>
                {closed ? formatR(r.totalR) : "—"}
              </td>
              <td style={{ color: closed ? tone(r.pnlUsd) : undefined }}>
                {closed ? money(r.pnlUsd) : "—"}
              </td>
            </tr>,
          ];
          if (open === r.key) {
            for (const i of r.runs) {
              lines.push(
                <tr
                  key={`${r.key}/${i.instanceId}`}
                  data-stats-instance={i.instanceId}
                  onClick={() => onOpenInstance(i.instanceId)}
                >
                  <td />
                  <td colSpan={8}>
                    <span style={{ color: INSTANCE_STATE_COLORS[i.state] }}>● </span>
                    {instanceLabel(i, r.name)}
                  </td>
                </tr>,
              );
            }
          }
          return lines;
        })}
      </tbody>
    </table>
  );
}

export function BotsStats({ onOpenInstance }: BotsStatsProps) {
  const [stats, setStats] = useState<BotStatsResponse | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [filter, setFilter] = useState("");
  const [activeOnly, setActiveOnly] = useState(false);
  const [openScript, setOpenScript] = useState<string | null>(null);
  const [openSymbol, setOpenSymbol] = useState<string | null>(null);
  const [chartTrade, setChartTrade] = useState<ChartTrade | null>(null);
  const [now, setNow] = useState(() => Date.now());

  const load = useCallback(() => {
    setLoading(true);
    botsApi.getBotStats(50).then(
      (reply) => {
        setStats(reply);
        setError(null);
        setLoading(false);
        setNow(Date.now());
      },
      (e: unknown) => {
        setError(e instanceof Error ? e.message : String(e));
        setLoading(false);
      },
    );
  }, []);
  // The first load, once per opening.
  // eslint-disable-next-line react-hooks/set-state-in-effect
  useEffect(() => load(), [load]);

  if (stats === null) {
    if (error !== null)
      return (
        <div style={{ padding: 8, display: "flex", gap: 8, alignItems: "center" }}>
          <span style={{ color: "var(--bear)" }}>{tr("error: {message}", { message: error })}</span>
          <Button size="sm" onClick={load}>
            {tr("retry")}
          </Button>
        </div>
      );
    return <div style={{ padding: 8 }}>{tr("loading stats…")}</div>;
  }

  const o = stats.overall;
  const closed = o.trades > 0;
  const scripts: TableRow[] = byActivity(stats.byScript).map((r) => ({
    ...r,
    key: r.scriptId,
    name: r.scriptName,
    runs: stats.byInstance.filter((i) => i.scriptId === r.scriptId),
  }));
  const shownSymbols = symbolRows(stats, filter, activeOnly);
  const symbols: TableRow[] = shownSymbols.map((r) => ({
    ...r,
    key: r.symbol,
    name: r.symbol,
    runs: stats.byInstance.filter((i) => i.symbol === r.symbol),
  }));
  const symbolCount =
    filter.trim() === ""
      ? tr("By symbol ({n})", { n: symbols.length })
      : tr("By symbol ({n} of {total})", { n: symbols.length, total: stats.bySymbol.length });
  const toggle = (current: string | null, set: (k: string | null) => void) => (key: string) =>
    set(current === key ? null : key);

  return (
    <div data-bots-stats style={{ display: "grid", gap: 10, padding: 8, overflow: "auto" }}>
      <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
        <strong>{tr("Bot stats — all symbols, all strategies")}</strong>
        <span style={{ flex: 1 }} />
        {error !== null && (
          <span style={{ color: "var(--bear)" }}>{tr("error: {message}", { message: error })}</span>
        )}
        <Button size="sm" variant="ghost" disabled={loading} onClick={load}>
          {loading ? tr("refreshing…") : tr("refresh")}
        </Button>
      </div>
      <div style={{ display: "grid", gridTemplateColumns: "repeat(7, 1fr)", gap: 6 }}>
        <Tile label={tr("instances")} value={String(stats.byInstance.length)} />
        <Tile label={tr("total found")} value={String(o.found)} />
        <Tile label={tr("closed trades")} value={String(o.trades)} />
        <Tile label={tr("win rate")} value={closed ? pct(o.winRate) : "—"} />
        <Tile
          label={tr("avg R")}
          value={closed ? formatR(o.avgR) : "—"}
          color={closed ? tone(o.avgR) : undefined}
        />
        <Tile label={tr("total R")} value={formatR(o.totalR)} color={tone(o.totalR)} />
        <Tile label={tr("PnL $")} value={money(o.pnlUsd)} color={tone(o.pnlUsd)} />
      </div>
      <div style={{ display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: 6 }}>
        <Tile
          label={tr("search active since")}
          value={activeSinceText(stats.search.activeSince, now)}
        />
        <Tile label={tr("found in 24h")} value={String(stats.search.foundLast24h)} />
        <Tile label={tr("found in 1h")} value={String(stats.search.foundLast1h)} />
      </div>
      <TheoreticalAccountPanel />
      <strong>{tr("By strategy ({n})", { n: scripts.length })}</strong>
      <AggTable
        rows={scripts}
        open={openScript}
        onToggle={toggle(openScript, setOpenScript)}
        onOpenInstance={onOpenInstance}
      />
      <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
        <strong>{symbolCount}</strong>
        <Input
          mono
          aria-label={tr("filter, e.g. BTC")}
          placeholder={tr("filter, e.g. BTC")}
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
        />
        <span>{tr("active only")}</span>
        <Toggle checked={activeOnly} onChange={setActiveOnly} label={tr("active only")} />
      </div>
      <div style={{ maxHeight: 360, overflow: "auto" }}>
        <AggTable
          rows={symbols}
          open={openSymbol}
          onToggle={toggle(openSymbol, setOpenSymbol)}
          onOpenInstance={onOpenInstance}
        />
      </div>
      <strong>{tr("Recently closed trades ({n})", { n: stats.recentTrades.length })}</strong>
      {stats.recentTrades.length === 0 ? (
        <span style={{ color: "var(--low)" }}>
          {tr("no trade has closed yet — the table fills once the first position hits SL/TP")}
        </span>
      ) : (
        <table style={{ width: "100%", fontSize: 12 }}>
          <thead>
            <tr>
              <th>{tr("symbol")}</th>
              <th>{tr("strategy")}</th>
              <th>{tr("side")}</th>
              <th>{tr("entry")}</th>
              <th>R</th>
              <th>{tr("PnL $")}</th>
              <th>{tr("closed")}</th>
            </tr>
          </thead>
          <tbody>
            {stats.recentTrades.map((t) => (
              <tr
                key={t.id}
                data-recent-trade={t.id}
                title={tr("open on chart")}
                onClick={() => setChartTrade(t)}
              >
                <td>{t.symbol}</td>
                <td>{t.scriptName}</td>
                <td style={{ color: tradeSideColor(t.side) }}>{t.side}</td>
                <td>{t.entry}</td>
                <td style={{ color: t.pnlR === null ? undefined : tone(t.pnlR) }}>
                  {t.pnlR === null ? "—" : formatR(t.pnlR)}
                </td>
                <td style={{ color: t.pnlUsd === null ? undefined : tone(t.pnlUsd) }}>
                  {t.pnlUsd === null ? "—" : money(t.pnlUsd)}
                </td>
                <td>{when(t.closeTs)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {chartTrade && (
        <Suspense fallback={null}>
          <TradeChartModal trade={chartTrade} onClose={() => setChartTrade(null)} />
        </Suspense>
      )}
    </div>
  );
}
