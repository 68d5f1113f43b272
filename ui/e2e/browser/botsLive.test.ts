// End to end: a LIVE bot run from the bots section of the built pages in Chromium, relayed to the
// real core, against our service (halvern-service) trading at the testbed's Binance USD-M
// stand-in with the key the account keeps on the service. The run starts only after the trader
// confirms the key's account and the risk per trade; its limit entry rests at the venue with its
// closing stop beside it, fills as the market comes down, and the run's stop, confirmed as a
// flatten, leaves the venue with no order and no position.

import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { expect, it } from "vitest";
import { relayToPage } from "../relay/coreRelay";
import { endpointTable, endToEnd, startCoreIn } from "../relay/endToEnd";
import { signUp, startService } from "../relay/service";
import { standInAccount, startRecordedTestbed, type StandInAccount } from "../relay/testbed";

const SYMBOL = "BTCUSDT";
const KEY = "LIVEKEYaaaaaaaaaaaaaaaaaaaaaaaaaaaaZZ";
const SECRET = "LIVESECRETssssssssssssssssssssssssssss";
// One limit entry below the market with its stop 1 % under it, sized by the risk per trade.
const LIVE = `strategy "Live"

params:
    RISK_PCT = 0.5
        label = "Risk per trade, % of balance"
        min = 0.1
        max = 1.0

state:
    entered: float = 0.0

OnInit():
    Subscribe("BTCUSDT")
    SetBarTimeframe(M1)

OnBarClose():
    if entered == 0.0 and Position().size == 0.0 and PendingCount() == 0:
        entered = 1.0
        OpenManagedAt(LONG, 29900.0, 29600.0, RiskQty(29900.0, 29600.0, RISK_PCT), 1)
`;

let serviceOrigin = "";
let account: StandInAccount;
const e2e = endToEnd("ht-bots-live-e2e-", async (e) => {
  e.testbed = await startRecordedTestbed(e.endpoints);
  const [child, origin] = await startService(e.scratch, e.endpoints, [e.server.origin]);
  e.service = child;
  serviceOrigin = origin;
  e.origins["service.api"] = origin;
  e.origins["service.ws"] = origin.replace(/^http/, "ws");
  const table = endpointTable(e);
  account = standInAccount(table["binance.futures.rest"]!, KEY, SECRET);
  const withService = join(e.scratch, "core-endpoints.json");
  writeFileSync(withService, JSON.stringify({ ...table, "service.api": origin }));
  e.core = startCoreIn(e, withService);
});

const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });

interface Resting {
  orders: { type: string; price: string }[];
  algo: { orderType: string; triggerPrice: string }[];
}
const resting = async (): Promise<Resting> =>
  (await e2e.testbed.control({ op: "open_orders", symbol: SYMBOL })) as Resting;

it("starts a LIVE run only once confirmed, trades with its stop at the venue and stops it flat", async () => {
  await e2e.testbed.control({
    op: "add_symbol",
    product: "futures",
    symbol: SYMBOL,
    base: "BTC",
    quote: "USDT",
    tick: "0.1",
    step: "0.001",
  });
  await e2e.testbed.control({ op: "set_mark", product: "futures", symbol: SYMBOL, price: "30000" });
  await e2e.testbed.control({
    op: "add_account",
    api_key: KEY,
    secret: SECRET,
    futures_wallet: "10000",
  });
  const token = await signUp(serviceOrigin, "lia");
  const send = async (method: string, path: string, body?: object) => {
    const res = await fetch(serviceOrigin + path, {
      method,
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    expect(res.status, `${method} ${path}`).toBe(200);
    return (await res.json()) as Record<string, unknown>;
  };
  await send("POST", "/bot-keys", {
    label: "main",
    apiKey: KEY,
    apiSecret: SECRET,
    exchange: "BINANCE",
    testnet: false,
  });
  const script = await send("POST", "/bots", { name: "Live", source: LIVE });
  const scriptId = String(script.id);
  expect((await send("POST", `/bots/${scriptId}/compile`)).status).toBe("CERTIFIED");
  // The script's 7-day paper test, as it ends a week after it began.
  const week = JSON.stringify({
    source: "paper",
    symbol: SYMBOL,
    windowDays: 7,
    trades: 3,
    winRate: 66.7,
    avgR: 0.5,
    profitFactor: 2,
    maxDrawdownR: 1,
    generatedAt: new Date().toISOString(),
  });
  execFileSync("sqlite3", [
    join(e2e.scratch, "bots.sqlite3"),
    `INSERT INTO bot_validations SELECT account_id, id, version, '${SYMBOL}', 'week', ` +
      `${Date.now() - 8 * 86_400_000}, '${week}' FROM bot_scripts WHERE id = '${scriptId}'`,
  ]);

  const page = await e2e.browser.context.newPage();
  await relayToPage(page, e2e.core, {
    lock_status: { enabled: false, unlocked: true },
    get_session: { token, user: { id: 1, login: "lia" } },
  });
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator('[data-rail-id="bots"]').click({ timeout: 20_000 });
  await page.locator(`[data-script="${scriptId}"]`).click({ timeout: 10_000 });
  await page.getByRole("button", { name: "Mode", exact: true }).click();
  await page.getByRole("option", { name: "LIVE", exact: true }).click();
  await page.getByRole("button", { name: "Key", exact: true }).click({ timeout: 10_000 });
  await page.getByRole("option", { name: "main", exact: true }).click();
  const run = button(page, "run");
  await expect.poll(() => run.isEnabled(), { timeout: 10_000 }).toBe(true);

  // Declined: nothing is created or started.
  const dialog = page.getByRole("dialog");
  const confirmation =
    "The bot will trade real money on BTCUSDT with the account “main”. Risk per trade: 0.5%. " +
    "Every entry goes out with its stop; stop closes the run's position at market.";
  await run.click();
  await expect.poll(() => dialog.textContent(), { timeout: 10_000 }).toContain(confirmation);
  await button(page, "Cancel").click();
  expect(await send("GET", "/bot-instances")).toEqual([]);

  await run.click();
  await button(page, "Start LIVE").click();
  const row = page.locator("[data-instance]");
  await expect.poll(() => row.textContent(), { timeout: 10_000 }).toContain("RUNNING");
  expect(await row.textContent()).toContain(`${SYMBOL} · LIVE`);

  // The run's feed must not fall silent, or its entries halt: the stand-in prints at the mark.
  let trade = 0;
  let price = "30000.0";
  const print = () =>
    e2e.testbed.control({
      op: "publish",
      product: "futures",
      stream: "btcusdt@trade",
      data: { e: "trade", E: Date.now(), s: SYMBOL, t: ++trade, p: price, q: "0.5", T: Date.now() },
    });
  const tape = setInterval(() => void print(), 1000);
  try {
    // At the next closed minute the entry rests at the venue, its stop beside it.
    await expect
      .poll(async () => (await resting()).orders.map((o) => [o.type, Number(o.price)]), {
        timeout: 150_000,
        interval: 1000,
      })
      .toEqual([["LIMIT", 29900]]);
    expect((await resting()).algo.map((a) => [a.orderType, Number(a.triggerPrice)])).toEqual([
      ["STOP_MARKET", 29600],
    ]);

    // The market comes down to the entry: a long at the venue.
    price = "29850.0";
    await e2e.testbed.control({
      op: "set_mark",
      product: "futures",
      symbol: SYMBOL,
      price: "29850",
    });
    await expect
      .poll(() => account.positionAmount(SYMBOL), { timeout: 30_000, interval: 500 })
      .toBeGreaterThan(0);

    // The run's stop, confirmed as the flatten it is: nothing of the run is left at the venue.
    await row.click();
    await button(page, "stop").click({ timeout: 10_000 });
    await expect
      .poll(() => dialog.textContent(), { timeout: 10_000 })
      .toContain("Stop cancels the run's orders on BTCUSDT and closes its position at market.");
    await button(page, "Stop and close").click();
    await expect
      .poll(() => account.positionAmount(SYMBOL), { timeout: 30_000, interval: 500 })
      .toBe(0);
    await expect
      .poll(
        async () => {
          const left = await resting();
          return left.orders.length + left.algo.length;
        },
        { timeout: 30_000, interval: 500 },
      )
      .toBe(0);
    await expect
      .poll(() => page.locator("[data-instance-title]").textContent(), { timeout: 10_000 })
      .toBe(`${SYMBOL} · LIVE · STOPPED`);
  } finally {
    clearInterval(tape);
  }
}, 300_000);
