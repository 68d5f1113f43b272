// One run as its view holds it: the log, trades, equity, state and halts the service sent, and
// the figures the terminal works out from the trades it has. The live frames of the bot channel
// fold in here so the view and its pop-out window follow them the same way.

import { tr } from "@halvern/ui";
import type { BotInstance, BotTrade, BotsWsMsg, EntryHalt, InstanceState } from "../botsTypes";

export const LOG_LIMIT = 500;

export interface LogLine {
  ts: number;
  text: string;
}

export interface EquityPoint {
  ts: number;
  equityR: number;
}

export interface InstanceLive {
  log: LogLine[];
  trades: BotTrade[];
  equity: EquityPoint[];
  state: InstanceState;
  halts: EntryHalt[];
}

export function initialLive(instance: BotInstance): InstanceLive {
  return {
    log: [],
    trades: [],
    equity: [],
    state: instance.state,
    halts: instance.haltState ?? [],
  };
}

/** Folds one frame of this run into its view; frames of other runs change nothing. A log line
 *  that arrives while the log is paused is dropped, not held back for later. */
export function applyFrame(
  live: InstanceLive,
  msg: BotsWsMsg,
  instance: Pick<BotInstance, "id" | "symbol">,
  paused: boolean,
  now: number,
): InstanceLive {
  if (msg.instanceId !== instance.id) return live;
  switch (msg.type) {
    case "bot_log": {
      if (paused) return live;
      const log = [...live.log, { ts: msg.ts, text: msg.text }];
      return { ...live, log: log.length > LOG_LIMIT ? log.slice(log.length - LOG_LIMIT) : log };
    }
    case "bot_trade": {
      const opened: BotTrade = {
        id: `${instance.id}-${now}`,
        symbol: instance.symbol,
        side: msg.side,
        entry: msg.price,
        exit: null,
        qty: msg.qty,
        sl: 0,
        pnlR: null,
        status: "OPEN",
        openTs: new Date(now).toISOString(),
      };
      return { ...live, trades: [opened, ...live.trades] };
    }
    case "bot_equity":
      return { ...live, equity: [...live.equity, { ts: msg.ts, equityR: msg.equityR }] };
    case "bot_halt":
      return { ...live, halts: msg.halts };
    case "bot_state":
      return { ...live, state: msg.state };
  }
}

export interface InstanceStats {
  closed: number;
  open: number;
  winRate: number | null;
  avgR: number | null;
  totalR: number;
  maxDrawdownR: number;
}

/** Closed trades are those with a result in R; the drawdown walks them in list order from a
 *  peak of 0. */
export function instanceStats(trades: readonly BotTrade[]): InstanceStats {
  const results = trades.flatMap((t) => (t.pnlR === null ? [] : [t.pnlR]));
  let sum = 0;
  let peak = 0;
  let maxDrawdownR = 0;
  for (const r of results) {
    sum += r;
    peak = Math.max(peak, sum);
    maxDrawdownR = Math.max(maxDrawdownR, peak - sum);
  }
  const closed = results.length;
  return {
    closed,
    open: trades.length - closed,
    winRate: closed === 0 ? null : results.filter((r) => r > 0).length / closed,
    avgR: closed === 0 ? null : sum / closed,
    totalR: sum,
    maxDrawdownR,
  };
}

/** The trades tile: closed count, and the open ones beside it. */
export function tradesTileText(stats: Pick<InstanceStats, "closed" | "open">): string {
  return stats.open > 0
    ? `${stats.closed} ${tr("(+{n} open)", { n: stats.open })}`
    : String(stats.closed);
}

export function logLineColor(text: string): string {
  const t = text.toUpperCase();
  if (t.startsWith("FILL")) return "var(--bull)";
  if (t.startsWith("ORDER")) return "var(--warn)";
  if (t.startsWith("WARN")) return "var(--bear)";
  return "var(--low)";
}
