// End to end: the testbed replays the recorded USD-M stream at its recorded pace, the real core
// (halvern-core) subscribes to SUSHIUSDT there and is relayed to the built pages in Chromium, and
// whenever the page's ladder paints a book whose update id is that of a recorded bookTicker
// frame, its best bid and best ask rows show that frame's prices.

import type { ChildProcess } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { startCore, relayToPage, type CoreProcess } from "../relay/coreRelay";
import { LADDER_TAP, type PaintedBest } from "../shared/ladderTap";
import { recordedBookEvents, recordedTickers } from "../shared/recorded";
import { CORE_EXE, startRecordedTestbed } from "../relay/testbed";
import { launchBrowser, servePages, type Browser, type PagesServer } from "./harness";

const SYMBOL = "SUSHIUSDT";
const PANEL = `ladder:${SYMBOL}:inst1`;

let scratch: string;
let testbed: ChildProcess;
let core: CoreProcess;
let server: PagesServer;
let browser: Browser;

beforeAll(async () => {
  scratch = mkdtempSync(join(tmpdir(), "ht-ladder-e2e-"));
  const endpoints = join(scratch, "endpoints.json");
  testbed = (await startRecordedTestbed(endpoints)).child;
  expect(JSON.parse(readFileSync(endpoints, "utf8"))["binance.futures.ws"]).toMatch(
    /^ws:\/\/127\.0\.0\.1:/,
  );
  core = startCore(CORE_EXE, { ...process.env, HT_ENDPOINTS: endpoints, XDG_DATA_HOME: scratch });
  server = await servePages();
  browser = await launchBrowser();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
  await core?.close();
  testbed?.kill("SIGTERM");
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

it("the ladder's best bid and ask rows show the recorded bookTicker prices at the same update ids", async () => {
  const page = await browser.context.newPage();
  await relayToPage(page, core, {
    lock_status: { enabled: false, unlocked: true },
    get_session: { token: "t-1", user: { id: 1 } },
  });
  await page.addInitScript({ content: LADDER_TAP });
  await page.addInitScript({
    content: `if (!sessionStorage.getItem("seeded")) {
      sessionStorage.setItem("seeded", "1");
      localStorage.clear();
      localStorage.setItem("hr_lang", "en");
      localStorage.setItem("ht.dockTree.v2", ${JSON.stringify(
        JSON.stringify({ type: "stack", id: "A", panels: [PANEL], active: PANEL }),
      )});
      localStorage.setItem("ht.ladder.stepBySymbol", '{"SUSHIUSDT":1}');
    }`,
  });
  await page.goto(`${server.origin}/index.html`);
  await page.locator(".ht-ladder__fg").waitFor({ timeout: 20_000 });

  // The recording lasts about 30 s; wait until the page has painted its last depth update.
  const events = recordedBookEvents(SYMBOL);
  const lastSeq = events[events.length - 1]?.payload.seq ?? 0;
  await expect
    .poll(() => page.evaluate(() => window.__ladderTap.painted.at(-1)?.seq ?? 0), {
      timeout: 50_000,
      interval: 500,
    })
    .toBeGreaterThanOrEqual(lastSeq);

  const painted: PaintedBest[] = await page.evaluate(() => window.__ladderTap.painted);
  const tickers = recordedTickers(SYMBOL);
  const met = new Set<number>();
  for (const p of painted) {
    const ticker = p.seq === null ? undefined : tickers.get(p.seq);
    if (!ticker || p.seq === null) continue;
    met.add(p.seq);
    expect({ seq: p.seq, bid: Number(p.bid), ask: Number(p.ask) }).toEqual({
      seq: p.seq,
      bid: ticker.bid,
      ask: ticker.ask,
    });
  }
  // The recording holds 12 meetings of a depth update and a bookTicker after the snapshot; the
  // core emits one book event per 50 ms tick, so a tick that merged two frames can hide one.
  expect(met.size).toBeGreaterThanOrEqual(10);
  await page.close();
}, 90_000);
