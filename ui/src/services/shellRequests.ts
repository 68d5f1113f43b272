// The main window's requests to its shell: the screen to show, a symbol to focus and panels to
// bring forward. A request is a new object with the time as its nonce, so asking twice for the
// same panel still takes effect; one posted while the terminal is not mounted waits for it.

import type { SituationHint } from "./situation";
import type { TradeFocus } from "./tradeFocus";

export type Section = "terminal" | "situations" | "bots" | "history" | "replay" | "settings";

export interface PanelRequest {
  id: string | string[];
  nonce: number;
}

export interface SymbolRequest {
  symbol: string;
  nonce: number;
  situation?: SituationHint;
  trade?: TradeFocus;
}

export interface ShellRequests {
  section: Section;
  panelRequest: PanelRequest | null;
  symbolRequest: SymbolRequest | null;
}

let state: ShellRequests = { section: "terminal", panelRequest: null, symbolRequest: null };
const listeners = new Set<() => void>();

function set(next: Partial<ShellRequests>): void {
  state = { ...state, ...next };
  for (const l of [...listeners]) l();
}

export function getShellRequests(): ShellRequests {
  return state;
}

export function subscribeShellRequests(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function openSection(section: Section): void {
  set({ section });
}

export function openPanel(id: string | string[]): void {
  set({ section: "terminal", panelRequest: { id, nonce: Date.now() } });
}

export function focusSymbol(symbol: string): void {
  const nonce = Date.now();
  set({
    section: "terminal",
    symbolRequest: { symbol, nonce },
    panelRequest: { id: "chart", nonce },
  });
}

export function jumpToSituation(situation: SituationHint): void {
  const nonce = Date.now();
  set({
    section: "terminal",
    symbolRequest: { symbol: situation.symbol, nonce, situation },
    panelRequest: { id: ["ladder", "chart"], nonce },
  });
}

/** The journal's jump: the trade's symbol on the chart, over the trade's span with its entry and
 *  exit marked. */
export function jumpToTrade(trade: TradeFocus): void {
  const nonce = Date.now();
  set({
    section: "terminal",
    symbolRequest: { symbol: trade.symbol, nonce, trade },
    panelRequest: { id: "chart", nonce },
  });
}
