// The five dollar presets of the order overlay, shared with the number hotkeys of the same dock.
// The key holds dollars only: a coin quantity depends on the price at the moment of the click.

import { useSyncExternalStore } from "react";
import { presetUsdToQty } from "./positionSizing";

export const ORDER_PRESETS_KEY = "ht.order.presetsUsd";
export const DEFAULT_ORDER_PRESETS: readonly number[] = Object.freeze([10, 25, 50, 100, 250]);
const PRESET_COUNT = 5;

const valid = (v: unknown): v is number[] =>
  Array.isArray(v) &&
  v.length === PRESET_COUNT &&
  v.every((n) => typeof n === "number" && Number.isFinite(n) && n > 0);

/** The stored presets; anything but exactly five numbers above 0 reads as the defaults. */
export function loadOrderPresets(): number[] {
  try {
    const raw: unknown = JSON.parse(localStorage.getItem(ORDER_PRESETS_KEY) ?? "null");
    if (valid(raw)) return [...raw];
  } catch {
    // Bad JSON or unreadable storage reads as the defaults.
  }
  return [...DEFAULT_ORDER_PRESETS];
}

/** Stores the whole list; a failed write keeps the list for this page only. */
export function saveOrderPresets(presets: readonly number[]): void {
  try {
    localStorage.setItem(ORDER_PRESETS_KEY, JSON.stringify(presets));
  } catch {
    // The caller keeps the list in memory.
  }
}

/** The first preset whose quantity at the price equals the draft's within half a lot step, or
 *  -1; none without a price. */
export function highlightedPreset(
  presets: readonly number[],
  price: number | null,
  step: number,
  draftQty: number,
): number {
  if (price === null || !(price > 0)) return -1;
  return presets.findIndex(
    (usd) => Math.abs(presetUsdToQty(usd, price, step) - draftQty) < step / 2,
  );
}

/** What a preset sends at the price once its quantity is rounded to the lot step, when that is
 *  more than 10 % off the preset ("$25 → $60"); null when it is near enough or there is no price.
 *  The trader sees it before the order goes. */
export function presetNotionalHint(usd: number, price: number | null, step: number): string | null {
  if (price === null || !(price > 0) || !(usd > 0)) return null;
  const sent = presetUsdToQty(usd, price, step) * price;
  if (Math.abs(sent - usd) <= usd * 0.1) return null;
  return `${usdText(usd)} → ${usdText(sent)}`;
}

const usdText = (usd: number): string => `$${Number(usd.toFixed(usd < 10 ? 2 : 0))}`;

// One list per window: every ladder of the dock and the number hotkeys read the same presets.
let current: number[] | null = null;
const listeners = new Set<() => void>();

/** The window's presets now, for readers outside a redraw (the number hotkeys). */
export function getOrderPresets(): number[] {
  current ??= loadOrderPresets();
  return current;
}

/** Replaces the window's presets and stores them. */
export function setOrderPresets(presets: readonly number[]): void {
  current = [...presets];
  saveOrderPresets(current);
  for (const l of [...listeners]) l();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The window's presets, redrawn on every change. */
export function useOrderPresets(): number[] {
  return useSyncExternalStore(subscribe, getOrderPresets);
}
