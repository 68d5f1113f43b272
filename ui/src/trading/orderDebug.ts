// The order debug log: every order command's arguments, the Binance REST calls it makes and its
// answer, written to the copyable diagnostic log while Settings → System → Diagnostics has the
// order switch on.

import { debugEnabled, debugLine } from "../shared/debugLog";
import { binanceRequestPlan } from "./orderRequestModel";

const LOGGED = new Set([
  "place_order",
  "modify_sl",
  "modify_tp",
  "modify_limit",
  "flatten",
  "close_partial",
  "cancel_all",
  "cancel_order",
]);

const logging = (command: string) => LOGGED.has(command) && debugEnabled("orders");

export function logOrderRequest(
  command: string,
  args: Record<string, unknown>,
  paper: boolean,
  venue: string,
): void {
  if (!logging(command)) return;
  debugLine(`[order] ${paper ? "PAPER — would send" : "LIVE"} ${command} (${venue})`, args);
  // As the core chooses: an empty venue is Binance USD-M futures.
  if (venue !== "" && venue.toLowerCase() !== "binance") {
    debugLine(`[order] the ${venue} requests are built in the core's exchange modules`);
    return;
  }
  for (const c of binanceRequestPlan(command, args)) {
    const note = c.when === undefined ? "" : ` — ${c.when}`;
    debugLine(`[order] ${c.method} ${c.path}${note}`, c.params);
  }
}

export function logOrderResult(command: string, ok: boolean, value: unknown): void {
  if (!logging(command)) return;
  debugLine(`[order] ${ok ? "OK" : "FAILED"} ${command}`, value);
}
