// A minute of the offline demo as a trader first sees it: the synthetic market on the stand-ins,
// our service signed in, the real core with a stand-in account's key, and the main window in its
// first-start layout. Every request the pages make is counted; the minute fails on any answer of
// 400 to 499 to a request of the pages, and on any request that ended aborted (the browser's
// net::ERR_ABORTED): the pages abort nothing in a quiet minute, so each one is a request started
// for nothing. The counts per path are printed, so that a page that starts polling shows here.

import { randomBytes } from "node:crypto";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Request } from "playwright-core";
import { expect, it } from "vitest";
import { seedStorage } from "./harness";
import { relayToPage } from "../relay/coreRelay";
import { endpointTable, endToEnd, startCoreWithKeyring } from "../relay/endToEnd";
import { signUp, startService } from "../relay/service";
import { startSyntheticTestbed } from "../relay/testbed";

const SYMBOLS = ["BTCUSDT", "ETHUSDT", "SOLUSDT"];
const KEY = randomBytes(32).toString("hex");
const SECRET = randomBytes(32).toString("hex");
const MINUTE_MS = 60_000;

let serviceOrigin: string;

const e2e = endToEnd("ht-demo-requests-", async (e) => {
  e.testbed = await startSyntheticTestbed(e.endpoints, SYMBOLS, 5, 1, e.server.origin);
  const table = endpointTable(e);
  for (const name of ["binance.futures.rest", "binance.spot.rest"]) e.origins[name] = table[name]!;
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

interface Seen {
  method: string;
  url: string;
  outcome: string;
  body: string | null;
}

it("a minute of the demo: no refused request and none aborted", async () => {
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
      symbol: SYMBOLS[0],
    }),
  ).toEqual({ ok: null });
  const token = await signUp(serviceOrigin, "dana");

  const page = await e2e.browser.context.newPage();
  const seen: Seen[] = [];
  const note = (req: Request, outcome: string) => {
    // The pages' own documents and scripts are not what this minute is about.
    if (req.url().startsWith(e2e.server.origin)) return;
    seen.push({ method: req.method(), url: req.url(), outcome, body: req.postData() });
  };
  page.on("response", (res) => note(res.request(), String(res.status())));
  page.on("requestfailed", (req) => note(req, req.failure()?.errorText ?? "failed"));
  await relayToPage(page, e2e.core, {
    lock_status: { enabled: false, unlocked: true },
    get_session: { token, user: { id: 1, login: "dana" } },
  });
  await page.addInitScript({ content: seedStorage({ "ht.firstRunTips.seen.v1": "1" }) });
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator(".ht-topbar__right").waitFor({ timeout: 30_000 });
  // The minute itself: the pages run on their own while the market moves.
  await page.waitForTimeout(MINUTE_MS);

  const byPath = new Map<string, number>();
  for (const s of seen) {
    const key = `${s.method} ${new URL(s.url).pathname}`;
    byPath.set(key, (byPath.get(key) ?? 0) + 1);
  }
  console.log(
    "requests in a minute of the demo:\n" +
      [...byPath].map(([path, n]) => `  ${String(n).padStart(4)} ${path}`).join("\n"),
  );
  const refused = seen.filter((s) => /^4\d\d$/.test(s.outcome));
  const aborted = seen.filter((s) => s.outcome === "net::ERR_ABORTED");
  expect(refused.map((s) => `${s.method} ${s.url} ${s.outcome}`)).toEqual([]);
  expect(aborted.map((s) => `${s.method} ${s.url}`)).toEqual([]);
  // The risk state reaches the service once per change, not once per poll and event.
  const guard = seen.filter(
    (s) => s.method === "POST" && new URL(s.url).pathname === "/trade-guard/risk-state",
  );
  expect(guard.length).toBeGreaterThan(0);
  const repeated = guard.filter((s, i) => i > 0 && s.body === guard[i - 1]!.body);
  expect(repeated.map((s) => s.body)).toEqual([]);
  expect(seen.length).toBeGreaterThan(0);
  await page.close();
}, 180_000);
