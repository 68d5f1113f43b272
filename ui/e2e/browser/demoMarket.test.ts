// End to end on the offline demo's market: the testbed runs a synthetic BTCUSDT, the real core
// subscribes to it for a ladder and a tape in the built pages, and within a few seconds the
// ladder paints a moving book (its best prices change from frame to frame), the tape lists prints
// at prices the ladder showed around, and the status bar says it is the demo market.

import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { startCore, relayToPage, type CoreProcess } from "../relay/coreRelay";
import { CORE_EXE, startSyntheticTestbed, type RecordedTestbed } from "../relay/testbed";
import { LADDER_TAP } from "../shared/ladderTap";
import { TAPE_TAP } from "../shared/tapeTap";
import { launchBrowser, servePages, type Browser, type PagesServer } from "./harness";

const SYMBOL = "BTCUSDT";
const LADDER = `ladder:${SYMBOL}:inst1`;

let scratch: string;
let testbed: RecordedTestbed;
let core: CoreProcess;
let server: PagesServer;
let browser: Browser;

beforeAll(async () => {
  scratch = mkdtempSync(join(tmpdir(), "ht-demo-e2e-"));
  const endpoints = join(scratch, "endpoints.json");
  // The pages ask the stand-ins for instrument specs as they would ask the venues.
  const origins: Record<string, string> = {};
  server = await servePages(origins);
  testbed = await startSyntheticTestbed(endpoints, [SYMBOL], 7, 4, server.origin);
  const table = JSON.parse(readFileSync(endpoints, "utf8")) as Record<string, string>;
  origins["binance.futures.rest"] = table["binance.futures.rest"]!;
  origins["binance.spot.rest"] = table["binance.spot.rest"]!;
  core = startCore(CORE_EXE, { ...process.env, HT_ENDPOINTS: endpoints, XDG_DATA_HOME: scratch });
  browser = await launchBrowser();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
  await core?.close();
  testbed?.child.kill("SIGTERM");
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const number = (text: string | null): number => Number((text ?? "").replace(/[\u2009,]/g, ""));

it("the ladder moves and the tape prints on the synthetic market", async () => {
  const page = await browser.context.newPage();
  await relayToPage(page, core, {
    lock_status: { enabled: false, unlocked: true },
    get_session: { token: "t-1", user: { id: 1 } },
  });
  await page.addInitScript({ content: LADDER_TAP });
  await page.addInitScript({ content: TAPE_TAP });
  const tree = {
    type: "split",
    id: "root",
    orientation: "row",
    sizes: [0.6, 0.4],
    children: [
      { type: "stack", id: "A", panels: [LADDER], active: LADDER },
      { type: "stack", id: "B", panels: ["tape"], active: "tape" },
    ],
  };
  await page.addInitScript({
    content: `if (!sessionStorage.getItem("seeded")) {
      sessionStorage.setItem("seeded", "1");
      localStorage.clear();
      localStorage.setItem("hr_lang", "en");
      localStorage.setItem("ht.dockTree.v2", ${JSON.stringify(JSON.stringify(tree))});
      localStorage.setItem("ht.tape.symbol.main", "${SYMBOL}");
      localStorage.setItem("ht.ladder.stepBySymbol", '{"${SYMBOL}":1}');
    }`,
  });
  await page.goto(`${server.origin}/index.html`);
  await page.locator(".ht-ladder__fg").waitFor({ timeout: 20_000 });
  await page.locator(".ht-tape__canvas").waitFor({ timeout: 20_000 });

  // A moving ladder: once the ladder knows the tick (0.1, from the stand-in's exchange info; its
  // first frames may group rows around an estimate), several different best bids, each below its
  // best ask.
  const fine = (p: { bid: string | null; ask: string | null }) =>
    p.bid !== null && p.ask !== null && p.bid.includes(".");
  await expect
    .poll(
      () =>
        page.evaluate(
          () =>
            new Set(
              window.__ladderTap.painted
                .filter((p) => p.bid !== null && p.ask !== null && p.bid.includes("."))
                .map((p) => p.bid),
            ).size,
        ),
      { timeout: 20_000, interval: 250 },
    )
    .toBeGreaterThanOrEqual(5);
  const books = (await page.evaluate(() => window.__ladderTap.painted)).filter(fine);
  for (const p of books) expect(number(p.bid)).toBeLessThan(number(p.ask));

  // A printing tape: rows with prices within the painted range.
  await expect
    .poll(() => page.evaluate(() => window.__tapeTap.rows.length), { timeout: 20_000 })
    .toBeGreaterThan(3);
  const rows = await page.evaluate(() => window.__tapeTap.rows);
  const low = Math.min(...books.map((p) => number(p.bid))) * 0.99;
  const high = Math.max(...books.map((p) => number(p.ask))) * 1.01;
  for (const r of rows) {
    expect(number(r.price)).toBeGreaterThan(low);
    expect(number(r.price)).toBeLessThan(high);
  }
  await expect
    .poll(() => page.getByTestId("demo-market").textContent(), { timeout: 5_000 })
    .toBe("DEMO MARKET");
  await page.close();
}, 90_000);
