// The one road by which a trading command leaves a panel: the router picks paper account or core
// and adds the venue, and the gateway around it writes the order debug log and plays the
// command's outcome sound. The window's order stores use the same announcement around their own
// plainer routing.

import { tr } from "@halvern/ui";
import { playOrderSound } from "../../services/soundPlayback";
import { invoke } from "../../shared/ipc";
import { TRADABLE_VENUES } from "../../shared/venues";
import { logOrderRequest, logOrderResult } from "../orderDebug";

/** The commands the router checks against the venue; reads and `modify_limit` pass unchecked. */
export const ORDER_COMMANDS: ReadonlySet<string> = new Set([
  "place_order",
  "cancel_order",
  "cancel_all",
  "flatten",
  "close_partial",
  "modify_sl",
  "modify_tp",
  "set_leverage",
]);

export interface RouteContext {
  paper: boolean;
  /** The coin's feed venue at the time of the call. */
  venue: string;
  /** Whether the stored Binance key may trade spot (cached by its owner). */
  spotAllowed: () => Promise<boolean>;
  /** The paper account's daily-loss lock: a reason when it blocks, "" when it blocks without
   *  one, null when it lets the order through. */
  paperLossBlock: () => string | null;
  /** The paper account's command shim, answering as the core would. */
  paperInvoke: (command: string, args: Record<string, unknown>) => Promise<unknown>;
}

/** Routes one command: paper account, refusal, or the core with the venue put first (a venue
 *  the caller passed wins). */
export async function tradeInvokeRaw(
  command: string,
  args: Record<string, unknown>,
  ctx: RouteContext,
): Promise<unknown> {
  if (ctx.paper) {
    if (command === "place_order") {
      const block = ctx.paperLossBlock();
      if (block !== null) throw block === "" ? tr("paper daily loss limit reached") : block;
    }
    return ctx.paperInvoke(command, args);
  }
  const venue = ctx.venue;
  if (ORDER_COMMANDS.has(command)) {
    if (venue === "binance-spot") {
      if (!(await ctx.spotAllowed()))
        throw tr(
          'This Binance API key is not allowed to trade spot — enable "Spot & Margin Trading" for it on Binance',
        );
    } else if (!(TRADABLE_VENUES as readonly string[]).includes(venue)) {
      throw tr("{v} is read-only in this build — switch this coin's exchange back to trade it", {
        v: venue.toUpperCase(),
      });
    }
  }
  return invoke(command, { venue, ...args });
}

/** The notification that tells the trader an order action was refused, with the refusal's own
 *  text: every refused action reaches the trader, never only the console. */
export function refusalNote(
  command: string,
  symbol: string,
  error: unknown,
): { kind: "reject"; title: string; detail: string; symbol: string } {
  const titles: Record<string, string> = {
    cancel_order: tr("Could not cancel the order"),
    cancel_all: tr("Could not cancel the orders"),
    flatten: tr("Could not close the position"),
    close_partial: tr("Could not close part of the position"),
  };
  return {
    kind: "reject",
    title: titles[command] ?? tr("Order action refused"),
    detail: String(error),
    symbol,
  };
}

/** Runs a routed command between its debug lines, and (unless silent) plays its outcome. */
export async function announced(
  command: string,
  args: Record<string, unknown>,
  meta: { paper: boolean; venue: string; silent?: boolean },
  send: () => Promise<unknown>,
): Promise<unknown> {
  const logged = "symbol" in args ? { symbol: args.symbol, ...args } : args;
  logOrderRequest(command, logged, meta.paper, meta.venue);
  let reply: unknown;
  try {
    reply = await send();
  } catch (error) {
    logOrderResult(command, false, error);
    if (!meta.silent) playOrderSound(command, args, false);
    throw error;
  }
  logOrderResult(command, true, reply);
  if (!meta.silent) playOrderSound(command, args, true);
  return reply;
}
