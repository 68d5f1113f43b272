// End to end: the testbed replays the recorded USD-M stream at its recorded pace, the real core
// subscribes to SUSHIUSDT there for a tape pinned to that coin in the built pages, the testbed
// sends the coin's recorded prints on the trade stream the core reads (the recording holds them
// as aggTrade events, a stream the core does not subscribe to), and
// - the tape's last paint lists the recorded prints newest first, merged as the tape merges them;
// - the core's clusterUpdate events, folded into the page's cluster model, hold per minute and price
//   bin exactly the summed buy and sell volume of the recorded prints.

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { ClusterModel, parseBucket } from "../../src/terminal/cluster/clusterModel";
import { filterAndAggregate } from "../../src/terminal/tape/tapeRows";
import { startCore, relayToPage, type CoreProcess } from "../relay/coreRelay";
import { CORE_EXE, startRecordedTestbed, type RecordedTestbed } from "../relay/testbed";
import { recordedTrades } from "../shared/recorded";
import { TAPE_TAP } from "../shared/tapeTap";
import { launchBrowser, servePages, type Browser, type PagesServer } from "./harness";

const SYMBOL = "SUSHIUSDT";
/** The core's bin width when the subscriber names none. */
const BIN_SIZE = 0.1;

let scratch: string;
let testbed: RecordedTestbed;
let core: CoreProcess;
let server: PagesServer;
let browser: Browser;

beforeAll(async () => {
  scratch = mkdtempSync(join(tmpdir(), "ht-tape-e2e-"));
  const endpoints = join(scratch, "endpoints.json");
  testbed = await startRecordedTestbed(endpoints);
  core = startCore(CORE_EXE, { ...process.env, HT_ENDPOINTS: endpoints, XDG_DATA_HOME: scratch });
  server = await servePages();
  browser = await launchBrowser();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
  await core?.close();
  testbed?.child.kill("SIGTERM");
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const number = (text: string | null): number => Number((text ?? "").replace(/\u2009/g, ""));

it("the tape shows the recorded prints in order and the footprint sums them per minute and bin", async () => {
  const model = new ClusterModel();
  let bookSeen = false;
  core.onEvent((event, payload) => {
    if (event === "bookSnapshot") bookSeen = true;
    // As the page's subscriber applies its own coin's buckets (a feed of the other recorded
    // coins may run in the same core).
    const p = payload as { symbol?: string; candles?: unknown[] };
    if (event !== "clusterUpdate" || p.symbol !== SYMBOL) return;
    model.applyBatch((p.candles ?? []).map(parseBucket).filter((c) => c !== null));
  });
  const page = await browser.context.newPage();
  await relayToPage(page, core, {
    lock_status: { enabled: false, unlocked: true },
    get_session: { token: "t-1", user: { id: 1 } },
  });
  await page.addInitScript({ content: TAPE_TAP });
  await page.addInitScript({
    content: `if (!sessionStorage.getItem("seeded")) {
      sessionStorage.setItem("seeded", "1");
      localStorage.clear();
      localStorage.setItem("hr_lang", "en");
      localStorage.setItem("ht.dockTree.v2", ${JSON.stringify(
        JSON.stringify({ type: "stack", id: "A", panels: ["tape"], active: "tape" }),
      )});
      localStorage.setItem("ht.tape.symbol.main", "${SYMBOL}");
    }`,
  });
  await page.goto(`${server.origin}/index.html`);
  await page.locator(".ht-tape__canvas").waitFor({ timeout: 20_000 });

  const trades = recordedTrades(SYMBOL);
  // Once the core's feed is live (its first book), the prints go out in their recorded order.
  await expect.poll(() => bookSeen, { timeout: 20_000 }).toBe(true);
  for (const t of trades) {
    await testbed.control({
      op: "publish",
      product: "futures",
      stream: `${SYMBOL.toLowerCase()}@trade`,
      data: {
        e: "trade",
        E: t.ts,
        T: t.ts,
        s: SYMBOL,
        t: t.id,
        p: t.priceText,
        q: t.qtyText,
        X: "MARKET",
        m: t.isBuyerMaker,
      },
    });
  }
  const want = filterAndAggregate(trades, 0, 0, "price");
  const newest = want[0]!;
  // The recording lasts about 30 s: wait until the newest recorded print tops the tape.
  await expect
    .poll(
      async () => {
        const rows = await page.evaluate(() => window.__tapeTap.rows);
        return rows.length === 0 ? null : [number(rows[0]!.price), number(rows[0]!.qty)];
      },
      { timeout: 50_000, interval: 500 },
    )
    .toEqual([newest.price, Number(newest.qty.toFixed(3))]);

  const painted = await page.evaluate(() => window.__tapeTap.rows);
  expect(painted.length).toBeGreaterThanOrEqual(Math.min(want.length, 20));
  expect(painted.map((r) => [number(r.price), number(r.qty)])).toEqual(
    want.slice(0, painted.length).map((r) => [r.price, Number(r.qty.toFixed(3))]),
  );

  // The footprint: per minute and bin, the recorded buy and sell volume.
  const sums = new Map<string, { buy: number; sell: number }>();
  for (const t of trades) {
    const minute = Math.floor(t.ts / 60_000) * 60;
    const key = `${minute}|${Math.round(t.price / BIN_SIZE)}`;
    const cell = sums.get(key) ?? { buy: 0, sell: 0 };
    if (t.isBuyerMaker) cell.sell += t.qty;
    else cell.buy += t.qty;
    sums.set(key, cell);
  }
  await expect
    .poll(() => model.candles.reduce((n, c) => n + Object.keys(c.clusters).length, 0), {
      timeout: 10_000,
      interval: 200,
    })
    .toBe(sums.size);
  const held = new Map<string, { buy: number; sell: number }>();
  for (const c of model.candles) {
    expect(c.bin_size).toBe(BIN_SIZE);
    for (const [bin, v] of Object.entries(c.clusters)) {
      held.set(`${c.bucket_start}|${bin}`, { buy: v.buy_vol, sell: v.sell_vol });
    }
  }
  expect([...held.keys()].sort()).toEqual([...sums.keys()].sort());
  for (const [key, cell] of sums) {
    expect(held.get(key)!.buy, key).toBeCloseTo(cell.buy, 9);
    expect(held.get(key)!.sell, key).toBeCloseTo(cell.sell, 9);
  }
  await page.close();
}, 90_000);
