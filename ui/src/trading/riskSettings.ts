// The risk settings kept in local storage: the leverage a symbol opens with, the opt-in of the
// service's drawdown watcher, and the default stop basis from which every automatic stop,
// stop preview and maximum-loss cap of the order entry is worked out.

import { PANEL_SETTINGS_KEY } from "../prefs/panelSettings";

export const DEFAULT_LEVERAGE_KEY = "ht.defaultLeverage";
export const TRADE_GUARD_KEY = "ht.tradeGuardEnabled";
export const SL_BASIS_KEY = "ht.slBasis";

const DEFAULT_LEVERAGE = 20;

/** What the value of the default stop means: percent of price, dollars lost at the stop,
 *  percent of the balance lost at the stop, or percent of the position's own notional. */
export type SlBasisMode = "pctPrice" | "usd" | "pctBalance" | "pctPosition";
const SL_BASIS_MODES: readonly SlBasisMode[] = ["pctPrice", "usd", "pctBalance", "pctPosition"];

export interface SlBasisSettings {
  mode: SlBasisMode;
  value: number;
}

export const DEFAULT_SL_BASIS: Readonly<SlBasisSettings> = Object.freeze({
  mode: "pctPrice",
  value: 0.5,
});

function readItem(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeItem(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A private mode or a full quota: the value is lost with the window, nothing else breaks.
  }
}

const wholeLeverage = (n: number): number => Math.max(1, Math.round(n));

export function loadDefaultLeverage(): number {
  const stored = readItem(DEFAULT_LEVERAGE_KEY);
  const n = stored === null ? NaN : Number(stored);
  if (!Number.isFinite(n) || n === 0) return DEFAULT_LEVERAGE;
  return wholeLeverage(n);
}

export function saveDefaultLeverage(leverage: number): void {
  writeItem(DEFAULT_LEVERAGE_KEY, String(wholeLeverage(leverage)));
}

export function loadTradeGuardEnabled(): boolean {
  return readItem(TRADE_GUARD_KEY) === "1";
}

export function saveTradeGuardEnabled(on: boolean): void {
  writeItem(TRADE_GUARD_KEY, on ? "1" : "0");
}

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

const positive = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;

/** The stop percent that older builds kept as the trade setting `defaultSlPct`. */
function legacySlPct(): number | null {
  try {
    const panels: unknown = JSON.parse(readItem(PANEL_SETTINGS_KEY) ?? "null");
    const pct = isObject(panels) && isObject(panels.trade) ? panels.trade.defaultSlPct : null;
    return positive(pct) ? pct : null;
  } catch {
    return null;
  }
}

export function loadSlBasis(): SlBasisSettings {
  const stored = readItem(SL_BASIS_KEY);
  if (stored === null) {
    const pct = legacySlPct();
    return pct === null ? { ...DEFAULT_SL_BASIS } : { mode: "pctPrice", value: pct };
  }
  let raw: unknown;
  try {
    raw = JSON.parse(stored);
  } catch {
    return { ...DEFAULT_SL_BASIS };
  }
  if (!isObject(raw)) return { ...DEFAULT_SL_BASIS };
  const mode = SL_BASIS_MODES.find((m) => m === raw.mode) ?? "pctPrice";
  return { mode, value: positive(raw.value) ? raw.value : DEFAULT_SL_BASIS.value };
}

const slBasisListeners = new Set<() => void>();

function notifySlBasis(): void {
  for (const listener of [...slBasisListeners]) listener();
}

export function saveSlBasis(basis: SlBasisSettings): void {
  writeItem(SL_BASIS_KEY, JSON.stringify({ mode: basis.mode, value: basis.value }));
  notifySlBasis();
}

export function subscribeSlBasis(listener: () => void): () => void {
  slBasisListeners.add(listener);
  return () => slBasisListeners.delete(listener);
}

// The settings window is a window of its own: a basis saved there reaches the ladders and
// charts of the other windows through the storage notification.
if (typeof window !== "undefined") {
  window.addEventListener("storage", (e) => {
    if (e.key === SL_BASIS_KEY || e.key === null) notifySlBasis();
  });
}

/** The basis a preview can use before any quantity exists: the three risk modes need the
 *  quantity they are meant to help produce, so they fall back to 0.5 % of price. */
export function previewSlBasis(basis: SlBasisSettings): SlBasisSettings {
  return basis.mode === "pctPrice" ? basis : { ...DEFAULT_SL_BASIS };
}

/** The stop distance in price units, always positive, or null when it cannot be worked out
 *  (the caller then leaves the stop unset). */
export function autoSlDistance(
  basis: SlBasisSettings,
  qty: number,
  price: number,
  balance: number | null,
): number | null {
  if (!(price > 0)) return null;
  if (basis.mode === "pctPrice") {
    const dist = (price * basis.value) / 100;
    return dist > 0 ? dist : null;
  }
  if (!(qty > 0)) return null;
  let riskUsd: number;
  switch (basis.mode) {
    case "usd":
      riskUsd = basis.value;
      break;
    case "pctBalance":
      riskUsd = ((balance ?? 0) * basis.value) / 100;
      break;
    case "pctPosition":
      riskUsd = (qty * price * basis.value) / 100;
      break;
  }
  return riskUsd > 0 ? riskUsd / qty : null;
}
