// The recorded Binance stand-in set up for trading one coin through the real core: the coin
// listed at its recorded tick with the venue's usual lot step of 0.001, an account with a futures
// wallet of 1,000, and the core started with its own keyring.

import type { Page } from "playwright-core";
import { endpointTable, startCoreWithKeyring, type EndToEnd } from "./endToEnd";
import { standInAccount, startRecordedTestbed, type StandInAccount } from "./testbed";

export async function startRecordedTrading(
  e: EndToEnd,
  coin: { symbol: string; base: string },
  keys: { key: string; secret: string },
): Promise<{ rest: string; account: StandInAccount }> {
  e.testbed = await startRecordedTestbed(e.endpoints);
  const rest = endpointTable(e)["binance.futures.rest"]!;
  const info = (await (await fetch(`${rest}/fapi/v1/exchangeInfo`)).json()) as {
    symbols: { symbol: string; filters: { filterType: string; tickSize?: string }[] }[];
  };
  const tick = info.symbols
    .find((s) => s.symbol === coin.symbol)
    ?.filters.find((f) => f.filterType === "PRICE_FILTER")?.tickSize;
  await e.testbed.control({
    op: "add_symbol",
    product: "futures",
    symbol: coin.symbol,
    base: coin.base,
    tick,
    step: "0.001",
  });
  await e.testbed.control({
    op: "add_account",
    api_key: keys.key,
    secret: keys.secret,
    futures_wallet: "1000",
  });
  e.core = startCoreWithKeyring(e);
  return { rest, account: standInAccount(rest, keys.key, keys.secret) };
}

/** Sends the page's requests to Binance futures to the stand-in at `rest`: the pages read a
 *  coin's filters from the venue directly. The returned function says whether the filters have
 *  been served yet (a click before that is refused). */
export async function routeFuturesToStandIn(page: Page, rest: string): Promise<() => boolean> {
  let filtersServed = false;
  await page.route(
    (url) => url.hostname === "fapi.binance.com",
    async (route) => {
      const url = new URL(route.request().url());
      const res = await fetch(`${rest}${url.pathname}${url.search}`);
      await route.fulfill({ status: res.status, body: await res.text() });
      if (url.pathname === "/fapi/v1/exchangeInfo") filtersServed = true;
    },
  );
  return () => filtersServed;
}
