// The service's closed footprint minutes, one store for the page.

import type { FpMinute } from "./footprintMath";
import { finiteRows, isFiniteNumber, MinuteHistory } from "./minuteHistory";

/** A service minute {t, b, o, h, l, c, r}, or null when it cannot be read; bad rows are dropped. */
export function parseFpMinute(raw: unknown): FpMinute | null {
  if (typeof raw !== "object" || raw === null) return null;
  const m = raw as Record<string, unknown>;
  const { t, b, o, h, l, c } = m;
  if (!isFiniteNumber(t) || !isFiniteNumber(b) || !(b > 0)) return null;
  if (![o, h, l, c].every(isFiniteNumber)) return null;
  const rows = finiteRows(m.r, 3) as [number, number, number][];
  return { t, bin: b, o: o as number, h: h as number, l: l as number, c: c as number, rows };
}

export const fpHistory = new MinuteHistory<FpMinute>("/market/fp-minutes/", parseFpMinute);

export function touchFpHistory(venue: string, symbol: string, needFrom: number): number {
  return fpHistory.touch(venue, symbol, needFrom);
}

export function fpHistoryMinute(
  venue: string,
  symbol: string,
  minute: number,
): FpMinute | undefined {
  return fpHistory.minute(venue, symbol, minute);
}

export function onFpHistory(listener: () => void): () => void {
  return fpHistory.onChange(listener);
}
