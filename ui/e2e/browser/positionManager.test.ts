// End to end on the offline demo's market, in real mode: the testbed runs a synthetic BTCUSDT
// and holds an account with a live long and its stop; the real core feeds the built pages,
// signed in to our service, which keeps the account's Binance key. The ladder offers the
// position to the Position Manager; the dialog hands it over with the take-profit ladder, the
// ladder rests at the stand-in as reduce-only limits, and once the market has run two R the
// chip reports the service's break-even and trail steps. The base chart beside the ladder offers
// the same chip on its entry line and, with the terminal's R-step trail set, draws no trail
// projection while the service runs the position. Stopped through the chip, the service forgets
// the position and the orders stay, and the chart projects the terminal's trail again.

import { createHmac, randomBytes } from "node:crypto";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import { seedStorage } from "./harness";
import { relayToPage } from "../relay/coreRelay";
import { endpointTable, endToEnd, startCoreWithKeyring } from "../relay/endToEnd";
import { startService } from "../relay/service";
import { standInAccount, startSyntheticTestbed, type StandInAccount } from "../relay/testbed";

const SYMBOL = "BTCUSDT";
// The base ladder: it trades through the dock's session, which the position guard follows.
const LADDER = "ladder";
// The base chart: the same session, so the same guard state.
const CHART = "chart";
const KEY = randomBytes(32).toString("hex");
const SECRET = randomBytes(32).toString("hex");
const WAIT = { timeout: 30_000, interval: 250 };
const HAND_OVER = "Hand this position to the Position Manager (kept by the server, 24/7)";

let rest: string;
let account: StandInAccount;
let serviceOrigin: string;

const e2e = endToEnd("ht-pm-e2e-", async (e) => {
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

async function signedUp(login: string): Promise<string> {
  const res = await fetch(`${serviceOrigin}/login`, {
    method: "POST",
    redirect: "manual",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body:
      "callback=" +
      encodeURIComponent("http://127.0.0.1:5999/callback") +
      `&state=s&action=create&login=${login}&password=secret1`,
  });
  const token = /token=([^&]+)/.exec(res.headers.get("location") ?? "")?.[1];
  if (!token) throw new Error(`no account: ${res.status}`);
  return decodeURIComponent(token);
}

async function service(token: string, method: string, path: string, body?: unknown) {
  const res = await fetch(`${serviceOrigin}${path}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${await res.text()}`);
  return res.json() as Promise<unknown>;
}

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

it("hands a live long to the Position Manager from the ladder and stops it again", async () => {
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
  const token = await signedUp("ann");
  await service(token, "PUT", "/account-key", {
    exchange: "BINANCE",
    apiKey: KEY,
    apiSecret: SECRET,
  });

  // A long of 0.01 with its stop 1 % under the entry: one R is 1 %.
  await ownerPost("/fapi/v1/order", {
    symbol: SYMBOL,
    side: "BUY",
    type: "MARKET",
    quantity: "0.01",
  });
  await expect.poll(() => account.positionAmount(SYMBOL), WAIT).toBeCloseTo(0.01, 9);
  const rows = (await account.signed("/fapi/v2/positionRisk", { symbol: SYMBOL })) as {
    entryPrice: string;
  }[];
  const entry = Number(rows[0]!.entryPrice);
  const stop = Math.round(entry * 0.99 * 10) / 10;
  await ownerPost("/fapi/v1/algoOrder", {
    algoType: "CONDITIONAL",
    symbol: SYMBOL,
    side: "SELL",
    type: "STOP_MARKET",
    triggerPrice: stop.toFixed(1),
    closePosition: "true",
  });

  const page = await e2e.browser.context.newPage();
  const relay = await relayToPage(page, e2e.core, {
    lock_status: { enabled: false, unlocked: true },
    get_session: { token, user: { id: 1, login: "ann" } },
  });
  await page.addInitScript({
    content: seedStorage({
      "ht.firstRunTips.seen.v1": "1",
      "ht.lastSymbol": SYMBOL,
      "ht.dockTree.v2": JSON.stringify({
        type: "split",
        id: "root",
        orientation: "row",
        children: [
          { type: "stack", id: "A", panels: [LADDER], active: LADDER },
          { type: "stack", id: "B", panels: [CHART], active: CHART },
        ],
        sizes: [0.4, 0.6],
      }),
      // The terminal's own R-step trail, which the chart projects while it runs the position.
      "ht.panelSettings.v1": JSON.stringify({ trade: { autoTrailStepR: 1 } }),
    }),
  });
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator(".ht-ladder__fg").waitFor({ timeout: 20_000 });

  const chip = page.getByTestId("position-manager-chip");
  await expect.poll(() => chip.getAttribute("title"), WAIT).toBe(HAND_OVER);
  // The chart's entry line carries the same chip with the same tip.
  const chartChip = page.locator('.ht-posblock [data-line="entry"] .ht-posblock__manage');
  await expect.poll(() => chartChip.locator("title").textContent(), WAIT).toBe(HAND_OVER);
  await chip.click();
  await expect
    .poll(() => page.locator(".ht-modal__title").textContent(), WAIT)
    .toBe(`Position Manager · ${SYMBOL}`);
  await page.getByLabel("Trail every, R").fill("0.5");
  await page.getByLabel("Take-profit ladder").check();
  await page.getByRole("button", { name: "Manage", exact: true }).click();
  await expect.poll(() => page.locator(".ht-modal").count(), WAIT).toBe(0);

  // The ladder rests at the stand-in: reduce-only sells at 1.5, 3 and 5 R from the stop.
  const ladder = async () =>
    ((await account.signed("/fapi/v1/openOrders", { symbol: SYMBOL })) as { price: string }[])
      .map((o) => Number(o.price))
      .sort((a, b) => a - b);
  const r = entry - stop;
  // Each rung is the nearest tick (0.1) to its price; a rung exactly half a tick between two
  // may go either way with the float sums, so it is checked to within half a tick.
  const rungs = [stop + 1.5 * r, stop + 3 * r, stop + 5 * r];
  await expect
    .poll(
      async () => (await ladder()).map((p, i) => Math.abs(p - (rungs[i] ?? NaN)) <= 0.05 + 1e-6),
      WAIT,
    )
    .toEqual([true, true, true]);
  await expect
    .poll(() => chip.getAttribute("title"), WAIT)
    .toBe("Position Manager on: BE at 1R, trail every 0.5R, 3 takes. Click to stop.");

  // The core's first picture of the account's conditional orders with a stop past the entry:
  // the stop the service moved, as the core hands it to the page.
  let movedStopSent = false;
  e2e.core.onEvent((event, payload) => {
    if (event !== "algoOrdersUpdate" || typeof payload !== "object" || payload === null) return;
    const orders = (payload as { orders?: unknown }).orders;
    if (!Array.isArray(orders)) return;
    movedStopSent ||= (orders as { orderType?: string; triggerPrice?: number }[]).some(
      (o) => o.orderType === "STOP_MARKET" && Number(o.triggerPrice) > entry,
    );
  });

  // Two R up: break-even is done and the trail stands at 2R once the service says so.
  await e2e.testbed.control({
    op: "move_market",
    product: "futures",
    symbol: SYMBOL,
    price: (entry + 2.2 * r).toFixed(1),
  });
  await expect
    .poll(() => chip.getAttribute("title"), { timeout: 45_000, interval: 500 })
    .toBe(
      "Position Manager on: BE at 1R (done), trail every 0.5R (at 2R), 3 takes. Click to stop.",
    );
  await expect
    .poll(() => chartChip.locator("title").textContent(), WAIT)
    .toBe(
      "Position Manager on: BE at 1R (done), trail every 0.5R (at 2R), 3 takes. Click to stop.",
    );
  expect(await chartChip.getAttribute("class")).toContain("ht-posblock__manage--on");
  // 2.2 R with the terminal's trail at 1 R would project a line at 1 R: not while handed over.
  // The chart shows the stop the service moved past the entry once it has the print that moved
  // it, which is what a projection would be drawn from. The service's chip is read from the
  // service, the stop comes through the core: on a loaded machine the running market keeps
  // the page's events tens of seconds behind the core, so the chart is asked once the page has
  // been handed the core's picture with the moved stop.
  await expect.poll(() => movedStopSent, WAIT).toBe(true);
  await relay.caughtUp();
  const chartStop = page.locator('.ht-posblock [data-line="sl"]');
  await expect
    .poll(async () => Number(await chartStop.getAttribute("data-price")), WAIT)
    .toBeGreaterThan(entry);
  const projection = page.locator(".ht-posblock__trail");
  expect(await projection.count()).toBe(0);

  // Stopped through the chip's question: the service forgets it, its orders stay.
  await chip.click();
  await page.getByRole("button", { name: "Confirm", exact: true }).click();
  await expect.poll(() => chip.getAttribute("title"), WAIT).toBe(HAND_OVER);
  const managed = (await service(token, "GET", `/position-guard/manage?symbol=${SYMBOL}`)) as {
    managed: unknown[];
  };
  expect(managed.managed).toEqual([]);
  // Back with the terminal: the chart projects its trail at 1 R above the entry again.
  await expect.poll(() => projection.count(), WAIT).toBe(1);
  await page.close();
  // Under heavy load the page's wait for the core's events takes minutes; idle, under one.
}, 300_000);
