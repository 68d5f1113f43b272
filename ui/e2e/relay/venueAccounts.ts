// Accounts held by the OKX, Bybit and Bitget stand-ins, reached as their owners reach them: GET
// requests signed as each venue's documentation prescribes. A test reads back what rests at the
// venue through them.

import { createHmac } from "node:crypto";

export interface VenueKeys {
  key: string;
  secret: string;
  /** OKX and Bitget only. */
  passphrase?: string;
}

const hmac = (secret: string, text: string) => createHmac("sha256", secret).update(text);

/** The answer of a signed GET of `path` (with its query) at the venue's REST origin. */
export async function signedGet(
  venue: "okx" | "bybit" | "bitget",
  origin: string,
  keys: VenueKeys,
  path: string,
  query: Record<string, string>,
): Promise<unknown> {
  const search = new URLSearchParams(query).toString();
  const target = search === "" ? path : `${path}?${search}`;
  const now = Date.now();
  let headers: Record<string, string>;
  if (venue === "bybit") {
    // https://bybit-exchange.github.io/docs/v5/guide: timestamp + key + recv_window + query.
    const stamp = String(now);
    const window = "5000";
    headers = {
      "X-BAPI-API-KEY": keys.key,
      "X-BAPI-TIMESTAMP": stamp,
      "X-BAPI-RECV-WINDOW": window,
      "X-BAPI-SIGN": hmac(keys.secret, `${stamp}${keys.key}${window}${search}`).digest("hex"),
    };
  } else if (venue === "okx") {
    // https://www.okx.com/docs-v5/en/#overview-rest-authentication: ISO time + method + path.
    const stamp = new Date(now).toISOString();
    headers = {
      "OK-ACCESS-KEY": keys.key,
      "OK-ACCESS-PASSPHRASE": keys.passphrase ?? "",
      "OK-ACCESS-TIMESTAMP": stamp,
      "OK-ACCESS-SIGN": hmac(keys.secret, `${stamp}GET${target}`).digest("base64"),
    };
  } else {
    // https://www.bitget.com/api-doc/common/signature: ms time + method + path "?" query.
    const stamp = String(now);
    headers = {
      "ACCESS-KEY": keys.key,
      "ACCESS-PASSPHRASE": keys.passphrase ?? "",
      "ACCESS-TIMESTAMP": stamp,
      "ACCESS-SIGN": hmac(keys.secret, `${stamp}GET${target}`).digest("base64"),
      locale: "en-US",
    };
  }
  const res = await fetch(`${origin}${target}`, { headers });
  return res.json();
}
