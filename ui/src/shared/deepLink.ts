// Links of the program's URL scheme, as the core forwards them in the `deep-link` event:
// halvern://symbol/BTCUSDT?tf=5m&layout=scalp. The main window acts on what this parser reads.

export const HALVERN_SCHEME = "halvern";

export interface HalvernLink {
  kind: "symbol";
  symbol: string;
  tf?: string;
  layout?: string;
}

const SYMBOL = /^[A-Z0-9]{2,20}$/;

// The link as this system reads it, or null for any text it cannot read (it never throws).
export function parseHalvernLink(url: string): HalvernLink | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol !== `${HALVERN_SCHEME}:`) return null;

  // The kind is the host ("halvern://symbol/...") or, with an empty host, the first path segment
  // ("halvern:///symbol/..."). The host is compared as written: "SYMBOL" is no kind.
  const host = parsed.hostname;
  const kind = host !== "" ? host : (parsed.pathname.replace(/^\/+/, "").split("/")[0] ?? "");
  if (kind !== "symbol") return null;

  const remainder =
    host !== "" ? parsed.pathname : "/" + parsed.pathname.split("/").slice(2).join("/");
  const segment = remainder.replace(/^\/+/, "").split("/")[0] ?? "";
  let symbol: string;
  try {
    symbol = decodeURIComponent(segment).toUpperCase();
  } catch {
    return null;
  }
  if (!SYMBOL.test(symbol)) return null;

  const link: HalvernLink = { kind: "symbol", symbol };
  const tf = parsed.searchParams.get("tf");
  if (tf) link.tf = tf;
  const layout = parsed.searchParams.get("layout");
  if (layout) link.layout = layout;
  return link;
}
