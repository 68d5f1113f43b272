// The outside origins the pages request directly. The core puts its endpoint table's origins into
// every document it serves (meta "ht-origins"), so tests and the offline demo point the pages at
// their stand-ins the same way as the core; the page never picks an origin itself. Without the
// element (unit tests, pages served by a plain file server) the real hosts apply.

const DEFAULTS = {
  "binance.futures.rest": "https://fapi.binance.com",
  "binance.spot.rest": "https://api.binance.com",
  "service.api": "https://api.halvern.io",
  "service.site": "https://halvern.io",
  "service.ws": "wss://api.halvern.io",
} as const;

export type OriginName = keyof typeof DEFAULTS;

/** The origins named by a document's "ht-origins" element; unknown or malformed entries keep their default. */
export function readOrigins(doc: Document | undefined): Record<OriginName, string> {
  const origins: Record<OriginName, string> = { ...DEFAULTS };
  const text = doc?.querySelector('meta[name="ht-origins"]')?.getAttribute("content");
  if (!text) return origins;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return origins;
  }
  if (typeof parsed !== "object" || parsed === null) return origins;
  for (const name of Object.keys(DEFAULTS) as OriginName[]) {
    const value = (parsed as Record<string, unknown>)[name];
    if (typeof value === "string" && /^(https?|wss?):\/\/[^/?#\s]+$/.test(value)) {
      origins[name] = value;
    }
  }
  return origins;
}

/** Whether an origin's host is this computer: 127.0.0.0/8, localhost or [::1]. */
export function isLoopbackOrigin(origin: string): boolean {
  let host: string;
  try {
    host = new URL(origin).hostname;
  } catch {
    return false;
  }
  return host === "localhost" || host === "[::1]" || /^127(\.\d{1,3}){3}$/.test(host);
}

const origins = readOrigins(typeof document === "undefined" ? undefined : document);

export const BINANCE_FUTURES_REST = origins["binance.futures.rest"];
export const BINANCE_SPOT_REST = origins["binance.spot.rest"];
export const API_ORIGIN = origins["service.api"];
/** The maker's web site (not its API): the market scanner streams from here. */
export const SITE_ORIGIN = origins["service.site"];
/** The exchanges are stand-ins on this computer (the offline demo market), not the venues. */
export const DEMO_MARKET = isLoopbackOrigin(BINANCE_FUTURES_REST);

/** The host a key kept on the service must allow in its IP list: the service origin's host, or
 *  null when the service runs on this computer, where the exchange sees this computer's public
 *  address (which the pages cannot read) and never a loopback one. */
export function serviceHostToAllow(origin: string = API_ORIGIN): string | null {
  if (isLoopbackOrigin(origin)) return null;
  try {
    return new URL(origin).hostname;
  } catch {
    return null;
  }
}

/** The websocket form of an origin: https becomes wss, http becomes ws. */
export function wsOrigin(origin: string): string {
  return origin.replace(/^http(s?):/, "ws$1:");
}
