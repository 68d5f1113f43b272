// The terminal's whole contract with the bot service's routes: one typed operation per route, all
// through the pages' service client (origin, bearer token, ApiError on an error status). Members
// not given are left out of a body; ids go into paths encoded.

import { api } from "../services/api";
import type {
  AiResult,
  BotInstance,
  BotKey,
  BotScript,
  BotStatsResponse,
  BotTemplate,
  BotTrade,
  InstanceMode,
  ParamMeta,
  ScriptReport,
  ScriptStatus,
  TheoreticalPnlResponse,
  TradeChartResponse,
  ValidationStatus,
} from "./botsTypes";

const seg = encodeURIComponent;

function get<T>(path: string): Promise<T> {
  return api(path) as Promise<T>;
}

function send<T>(method: string, path: string, body?: object): Promise<T> {
  const init: RequestInit = { method };
  if (body !== undefined) init.body = JSON.stringify(body);
  return api(path, init) as Promise<T>;
}

export interface ScriptPatch {
  name?: string;
  source?: string;
  builderJson?: unknown;
}

export interface CompileReply {
  status: ScriptStatus;
  report: ScriptReport | null;
}

export interface CreateInstanceArgs {
  scriptId: string;
  symbol: string;
  mode: InstanceMode;
  keyId?: string;
  params?: Record<string, number>;
}

/** What the trader confirmed before a LIVE start: the key's label and the run's RISK_PCT (null
 *  for a script that declares none). */
export interface LiveConfirmation {
  account: string;
  riskPct: number | null;
}

export const botsApi = {
  listScripts: () => get<BotScript[]>("/bots"),
  getScript: (id: string) => get<BotScript>(`/bots/${seg(id)}`),
  createScript: (name: string, source?: string, builderJson?: unknown) =>
    send<BotScript>("POST", "/bots", { name, source, builderJson }),
  updateScript: (id: string, patch: ScriptPatch) =>
    send<BotScript>("PUT", `/bots/${seg(id)}`, patch),
  compileScript: (id: string) => send<CompileReply>("POST", `/bots/${seg(id)}/compile`),
  listTemplates: () => get<BotTemplate[]>("/bots/templates"),
  getScriptParams: (scriptId: string) =>
    get<{ params: ParamMeta[] | null }>(`/bots/${seg(scriptId)}/params`),
  startValidationWait: (id: string, symbol: string) =>
    send<{ validationPendingSince: string; validationSymbol: string; daysRequired: number }>(
      "POST",
      `/bots/${seg(id)}/validation/start-wait`,
      { symbol },
    ),
  getValidationStatus: (id: string) => get<ValidationStatus>(`/bots/${seg(id)}/validation-status`),

  listKeys: () => get<BotKey[]>("/bot-keys"),
  addKey: (
    label: string,
    apiKey: string,
    apiSecret: string,
    exchange = "BINANCE",
    testnet = false,
    passphrase?: string,
  ) =>
    send<{ id: string }>("POST", "/bot-keys", {
      label,
      apiKey,
      apiSecret,
      exchange,
      testnet,
      passphrase,
    }),
  deleteKey: (id: string) => send<{ ok: true }>("DELETE", `/bot-keys/${seg(id)}`),
  testKey: (id: string) =>
    send<{ ok: true; balanceUsd: number }>("POST", `/bot-keys/${seg(id)}/test`),
  putAccountKey: (apiKey: string, apiSecret: string, exchange = "BINANCE") =>
    send<{ id: string; balanceUsd: number }>("PUT", "/account-key", {
      exchange,
      apiKey,
      apiSecret,
    }),
  deleteAccountKey: (exchange = "BINANCE") =>
    send<{ ok: true }>("DELETE", `/account-key/${seg(exchange)}`),

  listInstances: () => get<BotInstance[]>("/bot-instances"),
  createInstance: ({ scriptId, symbol, mode, keyId, params }: CreateInstanceArgs) =>
    send<BotInstance>("POST", "/bot-instances", {
      scriptId,
      symbol,
      mode,
      keyId,
      params: params ?? {},
    }),
  /** A LIVE start carries the trader's confirmation of the key's account and the risk per trade;
   *  the service refuses a LIVE start without it. */
  startInstance: (id: string, confirm?: LiveConfirmation) =>
    send<BotInstance>(
      "POST",
      `/bot-instances/${seg(id)}/start`,
      confirm === undefined ? undefined : { confirm },
    ),
  stopInstance: (id: string) => send<BotInstance>("POST", `/bot-instances/${seg(id)}/stop`),
  getTrades: (id: string, limit = 50) =>
    get<BotTrade[]>(`/bot-instances/${seg(id)}/trades?limit=${seg(String(limit))}`),
  getEquity: (id: string) =>
    get<{ ts: number; equityR: number }[]>(`/bot-instances/${seg(id)}/equity`),
  getTradeChart: (instanceId: string, tradeId: string) =>
    get<TradeChartResponse>(`/bot-instances/${seg(instanceId)}/trades/${seg(tradeId)}/chart`),
  getBotStats: (limit = 50) =>
    get<BotStatsResponse>(`/bot-instances/stats?limit=${seg(String(limit))}`),
  getTheoreticalPnl: (startBudget = 1000, riskPct = 2) =>
    get<TheoreticalPnlResponse>(
      `/bot-instances/theoretical-pnl?startBudget=${seg(String(startBudget))}&riskPct=${seg(String(riskPct))}`,
    ),

  /** Runs the service's model, compile and verifier; source comes back only when certified. */
  generateWithAi: (description: string) =>
    send<AiResult>("POST", "/ai/generate", { description: description.trim() }),
};
