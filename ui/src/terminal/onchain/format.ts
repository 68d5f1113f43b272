// The on-chain screens' number and label rules, shared by the market page and the coin panel so a
// dollar figure, a percentage or a coin reads the same in both. Missing values print "—": the
// service leaves out what its providers did not answer, and a 0 in its place would be a lie.

const MINUS = "\u2212";
export const DASH = "—";

function present(v: number | null | undefined): v is number {
  return typeof v === "number" && Number.isFinite(v);
}

/** Dollars in B, M, K or whole units; `signed` writes "+" for 0 and above. */
export function fmtUsd(v: number | null | undefined, signed = false): string {
  if (!present(v)) return DASH;
  const sign = v < 0 ? MINUS : signed ? "+" : "";
  const a = Math.abs(v);
  let body: string;
  if (a >= 1e9) body = `${(a / 1e9).toFixed(2)}B`;
  else if (a >= 1e6) body = `${(a / 1e6).toFixed(2)}M`;
  else if (a >= 1e3) body = `${(a / 1e3).toFixed(1)}K`;
  else body = String(Math.round(a));
  return `${sign}$${body}`;
}

/** A plain amount in T, B, M, K or whole units, the sign following the value. */
export function fmtNum(v: number | null | undefined): string {
  if (!present(v)) return DASH;
  const a = Math.abs(v);
  let body: string;
  if (a >= 1e12) body = `${(a / 1e12).toFixed(2)}T`;
  else if (a >= 1e9) body = `${(a / 1e9).toFixed(2)}B`;
  else if (a >= 1e6) body = `${(a / 1e6).toFixed(2)}M`;
  else if (a >= 1e3) body = `${(a / 1e3).toFixed(1)}K`;
  else body = String(Math.round(a));
  return (v < 0 && body !== "0" ? MINUS : "") + body;
}

/** A signed percentage: "+" for 0 and above. */
export function fmtPct(v: number | null | undefined, dp = 1): string {
  if (!present(v)) return DASH;
  const body = Math.abs(v).toFixed(dp);
  const zero = Number(body) === 0;
  return `${v < 0 && !zero ? MINUS : "+"}${body}%`;
}

/** A price with the decimals its size needs. */
export function fmtPx(v: number | null | undefined): string {
  if (!present(v)) return DASH;
  const a = Math.abs(v);
  const dp = a >= 1000 ? 1 : a >= 1 ? 3 : a >= 0.01 ? 5 : 8;
  return v.toFixed(dp).replace("-", MINUS);
}

export function baseOf(symbol: string): string {
  return symbol.endsWith("USDT") ? symbol.slice(0, -4) : symbol;
}

/** A wallet address as its first 6 and last 4 characters. */
export function shortAddr(addr: string | null | undefined): string {
  if (!addr) return DASH;
  return addr.length > 12 ? `${addr.slice(0, 6)}…${addr.slice(-4)}` : addr;
}

/** The icon set's name of a coin: the base in lower case without a "1000" or "1000000"
 *  multiplier; empty when nothing usable is left (the letter badge then stands in). */
export function iconName(symbol: string): string {
  const name = baseOf(symbol.trim().toUpperCase())
    .replace(/^1000000|^1000/, "")
    .toLowerCase();
  // Only letters and digits ever reach the icon address.
  return /^[a-z0-9]+$/.test(name) ? name : "";
}

export type Tone = "bull" | "bear" | "warn" | "low" | "acc" | "mid";

/** The colour of a signed figure: low when missing, else bull, bear or mid at 0. */
export function signTone(v: number | null | undefined): Tone {
  if (!present(v)) return "low";
  return v > 0 ? "bull" : v < 0 ? "bear" : "mid";
}

/** The score's colour and badge: bull from +10, bear at −10 and below, the accent between. */
export function scoreTone(score: number): { tone: Tone; badge: "bull" | "bear" | "info" } {
  if (score >= 10) return { tone: "bull", badge: "bull" };
  if (score <= -10) return { tone: "bear", badge: "bear" };
  return { tone: "acc", badge: "info" };
}

const DAY_MS = 86_400_000;

/** Days from `openedAt` to an unlock: "today" for 0 (or a date already past), else "{d}d". */
export function unlockDays(date: number, openedAt: number): string {
  const days = Math.max(0, Math.round((date - openedAt) / DAY_MS));
  return days === 0 ? "today" : `${days}d`;
}

/** An unlock's colour by its share of the circulating supply. */
export function unlockTone(pctOfCirc: number | null | undefined): Tone {
  if (!present(pctOfCirc)) return "low";
  return pctOfCirc >= 5 ? "bear" : pctOfCirc >= 1 ? "warn" : "bull";
}

/** What the circulating share says of the emission still to come. */
export function emissionText(pctCirc: number): string {
  if (pctCirc < 50) return "heavy future emission";
  if (pctCirc < 85) return "moderate emission left";
  return "mostly diluted already";
}

/** The circulating bar's width in percent: full when unknown, never past 100. */
export function circBarPct(pctCirc: number | null | undefined): number {
  if (!present(pctCirc)) return 100;
  return Math.min(100, Math.max(0, pctCirc));
}

/** A supply delta's colour: a growing supply dilutes (bear), a shrinking one is bull. */
export function supplyDeltaTone(pct: number | null | undefined): Tone {
  if (!present(pct)) return "low";
  return pct > 0.01 ? "bear" : pct < -0.01 ? "bull" : "mid";
}

export { present };
