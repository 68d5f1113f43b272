// End to end, the journal road of a venue without an account stream: the testbed's Bybit stand-in
// runs the synthetic ETHUSDT and holds an account, the real core (with a keyring of its own) opens
// and closes a position there, and the built pages in Chromium, signed in to our service
// (halvern-service), show a Bybit ladder of the coin. The ladder's 3 s position poll lists the
// venue's closed trade every time; the window stores it at the service once, however many polls
// and whichever panel brings it. A window whose service answers the post with 404 asks once and
// leaves it.

import { join } from "node:path";
import type { Page } from "playwright-core";
import { expect, it } from "vitest";
import { noteCommands, relayToPage, type SentCommand } from "../relay/coreRelay";
import { SIGNED_IN, endToEnd, endpointTable, startCoreWithKeyring } from "../relay/endToEnd";
import { signUp, startService } from "../relay/service";
import { startSyntheticTestbed } from "../relay/testbed";
import { seedStorage } from "./harness";

const COIN = "ETHUSDT"; // about 3 000 on the synthetic market
const PANEL = `ladder:${COIN}:inst1`;
const BYBIT = { key: "BYBITkey9q8w7e6r", secret: "SECRETbybitT5y4u3i2o1p" };
const WAIT = { timeout: 30_000, interval: 250 };
// Polls a window must have made before its posts are counted: more than enough to repeat one.
const POLLS = 4;

let serviceOrigin = "";
const calls: SentCommand[] = [];

const e2e = endToEnd("ht-venue-journal-e2e-", async (e) => {
  e.testbed = await startSyntheticTestbed(e.endpoints, [COIN], 11, 1, e.server.origin);
  await e.testbed.control({
    op: "bybit_add_account",
    api_key: BYBIT.key,
    secret: BYBIT.secret,
    wallet: "10000",
  });
  // The synthetic coin streams on Bybit's public socket; its trading side is listed here.
  await e.testbed.control({
    op: "add_symbol",
    product: "bybit",
    symbol: COIN,
    base: "ETH",
    tick: "0.01",
    step: "0.01",
  });
  await e.testbed.control({ op: "set_mark", product: "bybit", symbol: COIN, price: "3000" });
  // The pages read the coins' universe from the venue before they ask for the listings.
  const table = endpointTable(e);
  e.origins["binance.futures.rest"] = table["binance.futures.rest"]!;
  e.origins["binance.spot.rest"] = table["binance.spot.rest"]!;
  const [child, origin] = await startService(join(e.scratch, "service"), e.endpoints, [
    e.server.origin,
  ]);
  e.service = child;
  serviceOrigin = origin;
  e.origins["service.api"] = origin;
  e.core = startCoreWithKeyring(e);
});

async function journal(token: string): Promise<{ extId: string; tags: string; pnlUsd: number }[]> {
  const res = await fetch(`${serviceOrigin}/trades?days=365&limit=200`, {
    headers: { Authorization: `Bearer ${token}` },
  });
  expect(res.status).toBe(200);
  return ((await res.json()) as { trades: { extId: string; tags: string; pnlUsd: number }[] })
    .trades;
}

/** The core's answer, or the test fails with its error. */
async function ask(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const answer = await e2e.core.invoke(cmd, args);
  if ("err" in answer) throw new Error(`${cmd}: ${answer.err}`);
  return answer.ok;
}

/** A window with the coin's Bybit ladder, signed in as `token`, recording its journal posts and
 *  the core's `venue_position` answers. */
async function openWindow(token: string, journalAnswer?: number) {
  const page: Page = await e2e.browser.context.newPage();
  await relayToPage(page, noteCommands(e2e.core, calls), {
    ...SIGNED_IN,
    get_session: { token, user: { id: 1, nickname: "Ann" } },
  });
  await page.addInitScript({
    content: seedStorage({
      "ht.firstRunTips.seen.v1": "1",
      "ht.dockTree.v2": JSON.stringify({ type: "stack", id: "A", panels: [PANEL], active: PANEL }),
      "ht.symbolVenue.v1": JSON.stringify({ [COIN]: "bybit" }),
    }),
  });
  const posts: string[] = [];
  const warnings: string[] = [];
  page.on("console", (m) => {
    if (m.type() === "warning" && m.text().startsWith("[journal]")) warnings.push(m.text());
  });
  await page.route(
    (url) => url.origin === serviceOrigin,
    async (route) => {
      const req = route.request();
      const path = new URL(req.url()).pathname;
      if (path === "/market/venues") {
        // The coin is listed on Bybit.
        await route.fulfill({ json: { venues: {}, listings: { [COIN]: ["bybit"] } } });
        return;
      }
      if (req.method() === "POST" && path === "/trades") {
        posts.push(req.postData() ?? "");
        if (journalAnswer !== undefined) {
          await route.fulfill({ status: journalAnswer, json: { error: "not here" } });
          return;
        }
      }
      await route.continue();
    },
  );
  const pollsBefore = calls.filter((c) => c.cmd === "venue_position").length;
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator(".ht-dock").waitFor({ timeout: 20_000 });
  const polls = () => calls.filter((c) => c.cmd === "venue_position").length - pollsBefore;
  return { page, posts, warnings, polls };
}

it("stores a Bybit close once across many polls, and asks a 404 route once", async () => {
  const token = await signUp(serviceOrigin, "bybit");
  expect(
    await ask("set_venue_api_keys", {
      venue: "bybit",
      apiKey: BYBIT.key,
      apiSecret: BYBIT.secret,
      testnet: false,
    }),
  ).toBeNull();

  // A long opened and closed at the venue through the core.
  await ask("place_order", {
    symbol: COIN,
    side: "BUY",
    orderType: "MARKET",
    price: null,
    qty: 0.1,
    sl: null,
    tp: null,
    qtyStep: 0.01,
    priceTick: 0.01,
    currentPositionUsd: 0,
    // For the risk gate's notional: the synthetic market's neighbourhood is enough.
    markPrice: 3000,
    venue: "bybit",
  });
  await ask("flatten", { symbol: COIN, venue: "bybit" });
  const snapshot = (await ask("venue_position", { symbol: COIN, venue: "bybit" })) as {
    closed: { extId: string }[];
  };
  expect(snapshot.closed).toHaveLength(1);
  const extId = snapshot.closed[0]!.extId;

  const first = await openWindow(token);
  await expect.poll(first.polls, WAIT).toBeGreaterThanOrEqual(POLLS);
  await expect.poll(() => journal(token), WAIT).toHaveLength(1);
  expect(first.posts).toHaveLength(1);
  const [row] = await journal(token);
  expect(row).toMatchObject({ extId, tags: "bybit" });
  expect(first.warnings).toEqual([]);
  await first.page.close();

  // A window whose service has no journal: one post, one warning, however many polls.
  const second = await openWindow(token, 404);
  await expect.poll(second.polls, WAIT).toBeGreaterThanOrEqual(POLLS);
  expect(second.posts).toHaveLength(1);
  expect(second.warnings).toHaveLength(1);
  expect(second.warnings[0]).toContain(extId);
  await second.page.close();
  expect(await journal(token)).toHaveLength(1);
}, 120_000);
