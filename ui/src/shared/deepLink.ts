// Links of the program's URL scheme, as the core forwards them in the `deep-link` event:
// halvern://symbol/BTCUSDT?tf=5m&layout=focus. The main window acts on what this reader reads.
//
// The text is read by hand rather than with the page's URL parser, because engines disagree on
// URLs of a scheme they do not know: Node puts "symbol" in the host, while the engine the program
// ships with (Chromium 102) leaves the host empty and keeps "//symbol/BTCUSDT" as the path. Read
// by hand, every engine sees the same link.

import { isChartInterval } from "./timeframes";

export const HALVERN_SCHEME = "halvern";

export interface HalvernLink {
  kind: "symbol";
  symbol: string;
  tf?: string;
  layout?: string;
}

/** A link as read: the link, or why it cannot be opened. */
export type LinkReading = { ok: true; link: HalvernLink } | { ok: false; error: string };

const SYMBOL = /^[A-Z0-9]{2,20}$/;

// Percent-escapes decoded; null for a malformed escape.
function decoded(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

// The first value of each key of a query ("a=1&b=2"), "+" read as a blank as forms write it.
function queryValues(query: string): Map<string, string> | null {
  const values = new Map<string, string>();
  for (const pair of query.split("&")) {
    if (pair === "") continue;
    const eq = pair.indexOf("=");
    const key = decoded((eq < 0 ? pair : pair.slice(0, eq)).replace(/\+/g, " "));
    const value = decoded((eq < 0 ? "" : pair.slice(eq + 1)).replace(/\+/g, " "));
    if (key === null || value === null) return null;
    if (!values.has(key)) values.set(key, value);
  }
  return values;
}

function refused(error: string): LinkReading {
  return { ok: false, error };
}

/** Reads a link of the form halvern://symbol/{symbol}[?tf={interval}][&layout={name}]: the scheme
 *  in any case, one or more slashes before the kind, the kind "symbol" as written, then the
 *  symbol (percent-decoded, upper-cased, 2 to 20 letters or digits; later segments ignored) and
 *  the optional chart interval (kept only when the chart knows it) and layout scenario name. It
 *  never throws. */
export function readHalvernLink(text: string): LinkReading {
  const colon = text.indexOf(":");
  if (colon < 0 || text.slice(0, colon).toLowerCase() !== HALVERN_SCHEME) {
    return refused(`not a ${HALVERN_SCHEME} link: ${text}`);
  }
  const rest = text.slice(colon + 1).split("#")[0] as string;
  const mark = rest.indexOf("?");
  const path = mark < 0 ? rest : rest.slice(0, mark);
  const query = mark < 0 ? "" : rest.slice(mark + 1);

  if (!path.startsWith("/")) return refused(`the link names no kind: ${text}`);
  const segments = path.replace(/^\/+/, "").split("/");
  const kind = segments[0] as string;
  if (kind !== "symbol") return refused(`unknown link kind "${kind}": only "symbol" links open`);
  const segment = segments.slice(1).find((s) => s !== "") ?? "";
  const raw = decoded(segment);
  if (raw === null) return refused(`malformed escape in the link's symbol: ${segment}`);
  const symbol = raw.toUpperCase();
  if (!SYMBOL.test(symbol)) {
    return refused(`invalid symbol "${raw}": 2 to 20 letters A-Z or digits 0-9`);
  }

  const values = queryValues(query);
  if (values === null) return refused(`malformed escape in the link's query: ${query}`);
  const link: HalvernLink = { kind: "symbol", symbol };
  // Links come from any web page: an interval the chart does not know is left out, and the
  // link still opens its coin.
  const tf = values.get("tf");
  if (tf && isChartInterval(tf)) link.tf = tf;
  const layout = values.get("layout");
  if (layout) link.layout = layout;
  return { ok: true, link };
}
