// The statistics view's rules over the service's figures: how long the search has been active,
// the order and filter of the tables, and which runs a table row lists under it.

import type { BotStatsAgg, BotStatsResponse, InstanceState } from "../botsTypes";

/** "<1m" under a minute, "{m}m" under an hour, else "{h}h {m}m"; "—" with no start. */
export function activeSinceText(activeSince: string | null, now: number): string {
  if (activeSince === null) return "—";
  const start = Date.parse(activeSince);
  if (!Number.isFinite(start)) return "—";
  const minutes = Math.floor(Math.max(0, now - start) / 60_000);
  if (minutes < 1) return "<1m";
  if (minutes < 60) return `${minutes}m`;
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

type Row = BotStatsAgg & { instances: number };

/** Most closed trades first, then most runs. */
export function byActivity<T extends Row>(rows: readonly T[]): T[] {
  return [...rows].sort((a, b) => b.trades - a.trades || b.instances - a.instances);
}

const ACTIVE: ReadonlySet<InstanceState> = new Set(["RUNNING", "ERROR", "HALTED_RISK"]);

/** The symbol table's rows: the typed text upper-cased must be part of the symbol; "active
 *  only" keeps symbols with a run RUNNING, in ERROR or HALTED_RISK. */
export function symbolRows(
  stats: Pick<BotStatsResponse, "bySymbol" | "byInstance">,
  filter: string,
  activeOnly: boolean,
): BotStatsResponse["bySymbol"] {
  const needle = filter.trim().toUpperCase();
  const active = new Set(stats.byInstance.filter((i) => ACTIVE.has(i.state)).map((i) => i.symbol));
  return byActivity(
    stats.bySymbol.filter(
      (r) => r.symbol.includes(needle) && (!activeOnly || active.has(r.symbol)),
    ),
  );
}

export type InstanceRow = BotStatsResponse["byInstance"][number];

/** What a run under a table row is called: the symbol when the row is not that symbol, then the
 *  script's name when the row is not that script, else the mode. */
export function instanceLabel(i: InstanceRow, rowName: string): string {
  const symbol = i.symbol !== rowName ? `${i.symbol} · ` : "";
  return symbol + (i.scriptName !== rowName ? i.scriptName : i.mode);
}
