// End to end on the offline demo's market: the testbed runs a synthetic BTCUSDT, the real core
// (with a keyring of its own) subscribes to it for a ladder and a tape in the built pages, and
// - within a few seconds the ladder paints a moving book (its best prices change from frame to
//   frame), the tape lists prints at prices the ladder showed around, and the status bar says it
//   is the demo market;
// - with a stand-in account's key stored, a click in the armed ladder's bid zone places a BUY
//   LIMIT with its stop; the test moves the market through the control route until it trades
//   through the limit, and the ladder's position card shows the long with its stop-loss, which
//   rests at the stand-in.

import { createHmac, randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";
import { startCore, relayToPage, type CoreProcess } from "../relay/coreRelay";
import { CORE_EXE, startSyntheticTestbed, type RecordedTestbed } from "../relay/testbed";
import { LADDER_TAP } from "../shared/ladderTap";
import { TAPE_TAP } from "../shared/tapeTap";
import { launchBrowser, servePages, type Browser, type PagesServer } from "./harness";

const SYMBOL = "BTCUSDT";
const LADDER = `ladder:${SYMBOL}:inst1`;
const KEYRING_SESSION = new URL("../../../scripts/keyring-session", import.meta.url).pathname;
const KEY = randomBytes(32).toString("hex");
const SECRET = randomBytes(32).toString("hex");
const WAIT = { timeout: 30_000, interval: 250 };

let scratch: string;
let testbed: RecordedTestbed;
let core: CoreProcess;
let server: PagesServer;
let browser: Browser;
let rest: string;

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
  rest = table["binance.futures.rest"]!;
  core = startCore(KEYRING_SESSION, { ...process.env, HT_ENDPOINTS: endpoints }, [CORE_EXE]);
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

/** A signed request to the stand-in, as the account's owner would make it. */
async function signed(path: string, params: Record<string, string> = {}): Promise<unknown> {
  const query = new URLSearchParams({ ...params, timestamp: String(Date.now()) }).toString();
  const signature = createHmac("sha256", SECRET).update(query).digest("hex");
  const res = await fetch(`${rest}${path}?${query}&signature=${signature}`, {
    headers: { "X-MBX-APIKEY": KEY },
  });
  return res.json();
}

async function positionAmount(): Promise<number> {
  const rows = (await signed("/fapi/v2/positionRisk", { symbol: SYMBOL })) as {
    symbol: string;
    positionAmt: string;
  }[];
  return Number(rows.find((r) => r.symbol === SYMBOL)?.positionAmt ?? 0);
}

/** The y (canvas px) and price of the third bid row of the newest grid frame. */
async function bidRow(page: Page): Promise<{ y: number; price: number } | null> {
  return page.evaluate(() => {
    const tap = window.__ladderTap;
    const f = tap.frames[tap.ids[tap.ids.length - 1] ?? ""];
    if (!f) return null;
    const rows = f.rows as { priceText: string; priceHi: { bid: boolean } }[];
    const first = rows.findIndex((r) => r.priceHi.bid);
    const row = rows[first + 2];
    if (first < 0 || !row || !row.priceText.includes(".")) return null;
    return { y: (first + 2) * 20 + 10, price: Number(row.priceText.replace(/[^0-9.]/g, "")) };
  });
}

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

it("a ladder entry fills as the market trades through it, and the position shows with its stop", async () => {
  await testbed.control({
    op: "add_account",
    api_key: KEY,
    secret: SECRET,
    futures_wallet: "10000",
  });
  const stored = await core.invoke("set_api_keys", {
    apiKey: KEY,
    apiSecret: SECRET,
    testnet: false,
    symbol: SYMBOL,
  });
  expect(stored).toEqual({ ok: null });

  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const page = await browser.context.newPage();
  await relayToPage(
    page,
    {
      ...core,
      invoke: (cmd, args) => {
        calls.push({ cmd, args });
        return core.invoke(cmd, args);
      },
    },
    {
      lock_status: { enabled: false, unlocked: true },
      get_session: { token: "t-1", user: { id: 1 } },
    },
  );
  await page.addInitScript({ content: LADDER_TAP });
  await page.addInitScript({
    content: `if (!sessionStorage.getItem("seeded")) {
      sessionStorage.setItem("seeded", "1");
      localStorage.clear();
      localStorage.setItem("hr_lang", "en");
      localStorage.setItem("ht.firstRunTips.seen.v1", "1");
      localStorage.setItem("ht.dockTree.v2", ${JSON.stringify(
        JSON.stringify({ type: "stack", id: "A", panels: [LADDER], active: LADDER }),
      )});
      localStorage.setItem("ht.ladder.stepBySymbol", '{"${SYMBOL}":1}');
      localStorage.setItem("ht.slBasis", '{"mode":"pctPrice","value":0.1}');
      localStorage.setItem(
        "ht.panelSettings.v1",
        JSON.stringify({ trade: { oneClickArm: true, oneClickArmTimeoutSec: 60 } }),
      );
    }`,
  });
  await page.goto(`${server.origin}/index.html`);
  await page.locator(".ht-ladder__fg").waitFor({ timeout: 20_000 });
  // Rows at the coin's tick: its filters have reached the page (a click before would be refused).
  await expect.poll(() => bidRow(page), WAIT).not.toBeNull();
  await page.getByRole("button", { name: "ARM" }).click();
  const { y } = (await bidRow(page)) as { y: number; price: number };
  const box = await page.locator(".ht-ladder__fg").boundingBox();
  if (!box) throw new Error("no ladder");
  await page.mouse.click(box.x + box.width - 150, box.y + y);

  await expect.poll(() => calls.filter((c) => c.cmd === "place_order").length, WAIT).toBe(1);
  const order = calls.find((c) => c.cmd === "place_order")?.args as Record<string, number>;
  expect(order).toMatchObject({ symbol: SYMBOL, side: "BUY", orderType: "LIMIT" });
  expect(order.sl).toBeLessThan(order.price);

  // The market heads down through the limit price, to a third of the way to the stop.
  await testbed.control({
    op: "move_market",
    product: "futures",
    symbol: SYMBOL,
    price: (order.price - (order.price - order.sl) / 3).toFixed(1),
  });
  await expect.poll(positionAmount, WAIT).toBeGreaterThan(0);

  const card = page.locator(".ht-posbar");
  await expect.poll(() => card.getAttribute("data-side"), WAIT).toBe("LONG");
  await expect
    .poll(() => card.locator(".ht-posbar__cell--sl").getAttribute("title"), WAIT)
    .toMatch(/^SL: /);
  const stops = async () =>
    (
      (await signed("/fapi/v1/openAlgoOrders", { symbol: SYMBOL })) as { orderType: string }[]
    ).filter((o) => o.orderType === "STOP_MARKET").length;
  await expect.poll(stops, WAIT).toBe(1);
  await page.close();
}, 120_000);
