// The account window's plain data: the account record, the track-record numbers, the preset
// avatars, the venue marks and the storage-place texts of the key cards.

import { tr } from "@halvern/ui";
import { serviceHostToAllow } from "../shared/origins";

export interface Avatar {
  kind: string | null;
  id: string | null;
  url: string | null;
}

export interface Me {
  id: string;
  nickname: string;
  role: string;
  avatar: Avatar | null;
  method: string | null;
  telegram: string | null;
  email: string | null;
}

export interface AccountStats {
  count: number;
  wins: number;
  losses: number;
  winRate: number;
  avgPnlPct: number;
}

/** The track record of closed rows: nothing for none; a zero result counts as neither win nor
 *  loss. */
export function statsFromTrades(
  rows: readonly { pnlUsd: number; pnlPct: number }[],
): AccountStats | null {
  if (rows.length === 0) return null;
  const wins = rows.filter((r) => r.pnlUsd > 0).length;
  const losses = rows.filter((r) => r.pnlUsd < 0).length;
  const avg = rows.reduce((sum, r) => sum + r.pnlPct, 0) / rows.length;
  return {
    count: rows.length,
    wins,
    losses,
    winRate: (wins / rows.length) * 100,
    avgPnlPct: avg,
  };
}

/** The paper account's closed trades as track-record rows; a trade without a positive entry or
 *  size has no percentage and counts 0 %. */
export function statsFromPaper(
  closed: readonly { pnl: number; entry: number; qty: number }[],
): AccountStats | null {
  return statsFromTrades(
    closed.map((t) => ({
      pnlUsd: t.pnl,
      pnlPct: t.entry > 0 && t.qty > 0 ? (t.pnl / (t.entry * t.qty)) * 100 : 0,
    })),
  );
}

/** A read of a service reply into `Me`; fields of the wrong kind count as unset. */
export function readMe(value: unknown): Me | null {
  const user = (value as { user?: unknown } | null)?.user;
  if (typeof user !== "object" || user === null) return null;
  const u = user as Record<string, unknown>;
  const text = (v: unknown): string | null => (typeof v === "string" ? v : null);
  if (text(u.id) === null) return null;
  const a = typeof u.avatar === "object" && u.avatar !== null ? (u.avatar as Avatar) : null;
  return {
    id: text(u.id) ?? "",
    nickname: text(u.nickname) ?? "",
    role: text(u.role) ?? "",
    avatar: a ? { kind: text(a.kind), id: text(a.id), url: text(a.url) } : null,
    method: text(u.method),
    telegram: text(u.telegram),
    email: text(u.email),
  };
}

export interface PresetAvatar {
  name: string;
  hue1: number;
  hue2: number;
  glyph: string;
}

export const PRESET_AVATARS: readonly PresetAvatar[] = [
  { name: "mint", hue1: 162, hue2: 200, glyph: "◇" },
  { name: "amber", hue1: 38, hue2: 18, glyph: "▲" },
  { name: "azure", hue1: 215, hue2: 250, glyph: "○" },
  { name: "rose", hue1: 348, hue2: 320, glyph: "●" },
  { name: "iris", hue1: 270, hue2: 305, glyph: "▰" },
];

export function presetAvatar(name: string | null | undefined): PresetAvatar {
  return PRESET_AVATARS.find((p) => p.name === name) ?? (PRESET_AVATARS[0] as PresetAvatar);
}

export function presetBackground(p: PresetAvatar): string {
  return `linear-gradient(135deg, hsla(${p.hue1}, 60%, 55%, 0.55), hsla(${p.hue2}, 65%, 45%, 0.55))`;
}

export const VENUE_MARK: Readonly<Record<string, string>> = {
  binance: "BNB",
  bybit: "BYB",
  okx: "OKX",
  bitget: "BGT",
};

export function venueMark(id: string, label: string): string {
  return VENUE_MARK[id] ?? label.slice(0, 3).toUpperCase();
}

export const VENUE_SUB: Readonly<Record<string, string>> = {
  binance: "USDT-M futures",
  bybit: "USDT perpetuals",
  okx: "USDT swaps",
  bitget: "USDT futures",
  hyperliquid: "Perpetuals",
};

/** Where the service reaches the venues from: the host of the endpoint table's service entry, or
 *  null when the service runs on this computer (the venues then see this computer's address). */
const SERVER_IP: string | null = serviceHostToAllow();

export type KeyWhere = "local" | "server";

export function keyWhereLabel(where: KeyWhere): string {
  return where === "local"
    ? tr("This computer (terminal, your IP)")
    : SERVER_IP === null
      ? tr("Server (site & bots, running on this computer: your IP)")
      : tr("Server (site & bots, IP {ip})", { ip: SERVER_IP });
}

export function serverIpNote(venue: string): string {
  if (SERVER_IP === null) {
    return tr(
      "Our service runs on this computer, so {v} sees this computer's public IP address for the site and bots too: allow that address in this key’s trusted IPs.",
      { v: venue },
    );
  }
  return tr(
    "Add {ip} to this key’s trusted IPs on {v} first — the site and bots trade from our server. Keys used only in the terminal trade from YOUR IP.",
    { ip: SERVER_IP, v: venue },
  );
}

/** The signed average with two decimals and "%". */
export function signedPct(value: number): string {
  return `${value >= 0 ? "+" : "−"}${Math.abs(value).toFixed(2)}%`;
}
