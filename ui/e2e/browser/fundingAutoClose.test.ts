// End to end on the offline demo's market, in real mode: the testbed runs a synthetic BTCUSDT
// and holds an account with a live long; the real core feeds the built pages, signed in to our
// service. With the funding auto-close set to 5 minutes and the stand-in's premium index saying
// longs pay in 4 minutes, the main window's guard closes the long through the core's flatten: a
// sell of the whole long at the stand-in, and the console line that says why.

import { createHmac, randomBytes } from "node:crypto";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import { seedStorage } from "./harness";
import { relayToPage } from "../relay/coreRelay";
import { endpointTable, endToEnd, startCoreWithKeyring } from "../relay/endToEnd";
import { signUp, startService } from "../relay/service";
import { standInAccount, startSyntheticTestbed, type StandInAccount } from "../relay/testbed";

const SYMBOL = "BTCUSDT";
const LADDER = "ladder";
const KEY = randomBytes(32).toString("hex");
const SECRET = randomBytes(32).toString("hex");
const WAIT = { timeout: 30_000, interval: 250 };

let rest: string;
let account: StandInAccount;
let serviceOrigin: string;

const e2e = endToEnd("ht-funding-e2e-", async (e) => {
  e.testbed = await startSyntheticTestbed(e.endpoints, [SYMBOL], 11, 4, e.server.origin);
  const table = endpointTable(e);
  rest = table["binance.futures.rest"]!;
  e.origins["binance.futures.rest"] = rest;
  e.origins["binance.spot.rest"] = table["binance.spot.rest"]!;
  account = standInAccount(rest, KEY, SECRET);
  const [child, origin] = await startService(join(e.scratch, "service"), e.endpoints, [
    e.server.origin,
  ]);
  e.service = child;
  serviceOrigin = origin;
  e.origins["service.api"] = origin;
  const endpoints = join(e.scratch, "core-endpoints.json");
  writeFileSync(endpoints, JSON.stringify({ ...table, "service.api": origin }));
  e.endpoints = endpoints;
  e.core = startCoreWithKeyring(e);
});

/** A signed order of the account's owner at the stand-in, outside the terminal. */
async function ownerPost(path: string, params: Record<string, string>): Promise<unknown> {
  const query = new URLSearchParams({ ...params, timestamp: String(Date.now()) }).toString();
  const signature = createHmac("sha256", SECRET).update(query).digest("hex");
  const res = await fetch(`${rest}${path}?${query}&signature=${signature}`, {
    method: "POST",
    headers: { "X-MBX-APIKEY": KEY },
  });
  if (!res.ok) throw new Error(`the stand-in refused ${path}: ${await res.text()}`);
  return res.json();
}

it("closes a long before funding that it would pay", async () => {
  await e2e.testbed.control({
    op: "add_account",
    api_key: KEY,
    secret: SECRET,
    futures_wallet: "10000",
  });
  expect(
    await e2e.core.invoke("set_api_keys", {
      apiKey: KEY,
      apiSecret: SECRET,
      testnet: false,
      symbol: SYMBOL,
    }),
  ).toEqual({ ok: null });
  const token = await signUp(serviceOrigin, "ann");
  await ownerPost("/fapi/v1/order", {
    symbol: SYMBOL,
    side: "BUY",
    type: "MARKET",
    quantity: "0.01",
  });
  await expect.poll(() => account.positionAmount(SYMBOL), WAIT).toBeCloseTo(0.01, 9);
  await e2e.testbed.control({
    op: "set_funding",
    symbol: SYMBOL,
    rate: "0.0001",
    next_funding_ms: Date.now() + 4 * 60_000,
  });

  const page = await e2e.browser.context.newPage();
  const lines: string[] = [];
  page.on("console", (m) => lines.push(m.text()));
  await relayToPage(page, e2e.core, {
    lock_status: { enabled: false, unlocked: true },
    get_session: { token, user: { id: 1, login: "ann" } },
  });
  await page.addInitScript({
    content: seedStorage({
      "ht.firstRunTips.seen.v1": "1",
      "ht.lastSymbol": SYMBOL,
      "ht.dockTree.v2": JSON.stringify({
        type: "stack",
        id: "A",
        panels: [LADDER],
        active: LADDER,
      }),
      "ht.panelSettings.v1": JSON.stringify({ trade: { autoCloseFundingMin: 5 } }),
    }),
  });
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator(".ht-ladder__fg").waitFor({ timeout: 20_000 });

  // The first check runs 15 s after start.
  await expect
    .poll(() => account.positionAmount(SYMBOL), { timeout: 45_000, interval: 500 })
    .toBe(0);
  const trades = (await account.signed("/fapi/v1/userTrades", { symbol: SYMBOL })) as {
    side: string;
    qty: string;
    orderId: number;
  }[];
  expect(trades.map((t) => [t.side, Number(t.qty)])).toEqual([
    ["BUY", 0.01],
    ["SELL", 0.01],
  ]);
  // The close went out as a reduce-only MARKET: it can never open the opposite side.
  const close = (await account.signed("/fapi/v1/order", {
    symbol: SYMBOL,
    orderId: String(trades[1]!.orderId),
  })) as { side: string; type: string; reduceOnly: boolean; status: string };
  expect([close.side, close.type, close.reduceOnly, close.status]).toEqual([
    "SELL",
    "MARKET",
    true,
    "FILLED",
  ]);
  await expect
    .poll(() => lines.filter((l) => l.startsWith("[fundingAutoClose] closed")), WAIT)
    .toEqual([`[fundingAutoClose] closed ${SYMBOL} — unfavorable funding in <5m`]);
  await page.close();
}, 150_000);
