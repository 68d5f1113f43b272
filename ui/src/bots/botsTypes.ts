// The records the bot service returns, as the terminal reads them.

import type { BotGraphModel } from "./graphModel";
import type { RulesModel } from "./rulesModel";

export type ScriptStatus = "DRAFT" | "COMPILED" | "VERIFYING" | "CERTIFIED" | "REJECTED";

export interface CompileError {
  code: string;
  message: string;
  line?: number;
  col?: number;
}

/** One property the verifier found violated. */
export interface ReportItem {
  code: string;
  goal: string;
  line: number;
  col: number;
  scenario: string;
}

export type ScriptReport = CompileError[] | ReportItem[];

export function isReportItems(report: ScriptReport | null | undefined): report is ReportItem[] {
  if (!Array.isArray(report) || report.length === 0) return false;
  const first: unknown = report[0];
  return typeof first === "object" && first !== null && "goal" in first;
}

export interface ValidationReport {
  source: "replay" | "paper";
  symbol: string;
  windowDays: number;
  trades: number;
  winRate: number;
  avgR: number;
  profitFactor: number | null;
  maxDrawdownR: number;
  generatedAt: string;
  fullyCovered?: boolean;
  barsReplayed?: number;
}

export interface BotScript {
  id: string;
  name: string;
  source: string;
  /** The editor model the source was printed from; null for a hand-written code bot. */
  builderJson: BotGraphModel | RulesModel | null | unknown;
  version: number;
  astHash: string | null;
  status: ScriptStatus;
  report: ScriptReport | null;
  createdAt: string;
  updatedAt: string;
  bookRequired: boolean;
  validationReport: ValidationReport | null;
  validationPendingSince: string | null;
  validationSymbol: string | null;
}

export interface BotTemplate {
  id: string;
  name: string;
  source: string;
}

export type InstanceMode = "PAPER" | "LIVE";
export type InstanceState = "STOPPED" | "RUNNING" | "ERROR" | "HALTED_RISK";

export interface EntryHalt {
  kind: string;
  reason: string;
}

export interface BotInstance {
  id: string;
  scriptId: string;
  symbol: string;
  mode: InstanceMode;
  keyId: string | null;
  params: Record<string, number>;
  state: InstanceState;
  stateMsg: string | null;
  startedAt: string | null;
  stoppedAt: string | null;
  haltState?: EntryHalt[] | null;
  scriptVersion?: number | null;
}

export interface BotKey {
  id: string;
  exchange: string;
  label: string;
  testnet: boolean;
  createdAt: string;
  keyHint?: string;
}

export const ACCOUNT_LABELS: ReadonlySet<string> = new Set(["account", "terminal", "site"]);

/** The user's own account key for its exchange: an account label on a real (not test) network. */
export function isAccountKey(key: Pick<BotKey, "label" | "testnet">): boolean {
  return ACCOUNT_LABELS.has(key.label) && !key.testnet;
}

/** A bot trade's side by its direction: long in the bull colour, short in the bear one; a word
 *  that names neither is shown plain rather than as a loss. */
export function tradeSideColor(side: string): string | undefined {
  if (side === "LONG") return "var(--bull)";
  if (side === "SHORT") return "var(--bear)";
  return undefined;
}

export interface BotTrade {
  id: string;
  symbol: string;
  side: string;
  entry: number;
  exit: number | null;
  qty: number;
  sl: number;
  pnlR: number | null;
  status: string;
  openTs: string;
}

export interface BotStatsAgg {
  found: number;
  trades: number;
  wins: number;
  losses: number;
  winRate: number;
  avgR: number;
  totalR: number;
  pnlUsd: number;
}

export interface BotStatsResponse {
  overall: BotStatsAgg;
  byScript: (BotStatsAgg & { scriptId: string; scriptName: string; instances: number })[];
  bySymbol: (BotStatsAgg & { symbol: string; instances: number })[];
  byInstance: (BotStatsAgg & {
    instanceId: string;
    scriptId: string;
    scriptName: string;
    symbol: string;
    mode: InstanceMode;
    state: InstanceState;
    startedAt: string | null;
    stoppedAt: string | null;
  })[];
  recentTrades: {
    id: string;
    instanceId: string;
    scriptName: string;
    symbol: string;
    side: string;
    entry: number;
    qty: number;
    pnlUsd: number | null;
    pnlR: number | null;
    openTs: string;
    closeTs: string | null;
  }[];
  search: { activeSince: string | null; foundLast24h: number; foundLast1h: number };
}

export interface TradeChartResponse {
  ok: boolean;
  hasLevels: boolean;
  fullyCovered: boolean;
  entry: number;
  sl: number;
  tps: { price: number; weight: number; hit: boolean }[];
  side: "LONG" | "SHORT";
  openTs: number;
  closeTs: number;
  closeReason: string | null;
  pnlR: number;
  candles: { t: number; o: number; h: number; l: number; c: number; v: number }[];
  hits: { tp1Ts: number | null; tp2Ts: number | null; tp3Ts: number | null } | null;
  slPath: { ts: number; price: number }[];
  reconciled?: boolean;
}

export interface TheoreticalPnlResponse {
  ok: boolean;
  startBudget: number;
  riskPct: number;
  finalEquity: number;
  totalReturnPct: number;
  tradesConsidered: number;
  tradesAccepted: number;
  tradesSkippedBudget: number;
  tradesSkippedEntryMissed: number;
  trades: {
    id: string;
    instanceId: string;
    symbol: string;
    side: string;
    entry: number;
    realEntryTs: number;
    theoreticalEntryTs: number;
    entryFallback: boolean;
    closeTs: number;
    closeReason: string;
    pnlR: number;
    equityAtEntry: number;
    riskUsd: number;
    theoreticalPnlUsd: number;
  }[];
  skippedBudget: {
    id: string;
    symbol: string;
    side: string;
    openTs: number;
    wouldRiskUsd: number;
    lockedAtTheTime: number;
    equityAtTheTime: number;
  }[];
  skippedEntryMissed: {
    id: string;
    symbol: string;
    side: string;
    entry: number;
    realOpenTs: number;
    cancelledAt: number;
  }[];
  equityCurve: { ts: number | null; equity: number }[];
}

/** A declared parameter of a certified script: the kit's parameter form reads the same record. */
export type { ParamMeta } from "@halvern/ui";

export type AiStatus = "CERTIFIED" | "INFEASIBLE" | "FAILED" | "REFUSED" | "CORE_DOWN" | "ERROR";

export interface AiResult {
  id?: string;
  status?: AiStatus;
  name?: string;
  summary?: string;
  source?: string;
  message?: string;
  problems?: string[];
}

export interface ValidationStatus {
  ready: boolean;
  pending?: boolean;
  daysElapsed?: number;
  daysRequired?: number;
  report?: ValidationReport;
}

// Live frames of "/bots-ws", tagged by type.
export interface BotStateMsg {
  type: "bot_state";
  instanceId: string;
  state: InstanceState;
  stateMsg: string | null;
}
export interface BotLogMsg {
  type: "bot_log";
  instanceId: string;
  ts: number;
  text: string;
}
export interface BotTradeMsg {
  type: "bot_trade";
  instanceId: string;
  side: string;
  price: number;
  qty: number;
  feeUsd: number;
}
export interface BotEquityMsg {
  type: "bot_equity";
  instanceId: string;
  ts: number;
  equityR: number;
}
export interface BotHaltMsg {
  type: "bot_halt";
  instanceId: string;
  halts: EntryHalt[];
}
export type BotsWsMsg = BotStateMsg | BotLogMsg | BotTradeMsg | BotEquityMsg | BotHaltMsg;
