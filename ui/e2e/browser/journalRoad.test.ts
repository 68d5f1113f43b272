// End to end, a closed trade's road into the journal: the testbed's Binance stand-in replays the
// recorded SUSHIUSDT book and holds an account, the real core (with a keyring of its own) is
// relayed to the built pages in Chromium, signed in to our service (halvern-service). M on the
// ladder buys at market with its stop; the mark rises half way to the first target and X closes
// the position at the stand-in. The core's `tradeClosed` reaches the main window, which stores
// exactly one journal row at the service: the closing fill's price, quantity and realized profit
// with the R of the stop the page sent. The History section lists that row with its figures, and
// its "Sync Binance" brings in the position folded from the stand-in's fills, once.

import { join } from "node:path";
import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import { noteCommands, relayToPage, type SentCommand } from "../relay/coreRelay";
import { SIGNED_IN, endToEnd } from "../relay/endToEnd";
import { signUp, startService } from "../relay/service";
import type { StandInAccount } from "../relay/testbed";
import { routeFuturesToStandIn, startRecordedTrading } from "../relay/tradingStandIn";
import { LADDER_TAP } from "../shared/ladderTap";
import { setLadderSize } from "../shared/orderOverlay";
import { seedStorage } from "./harness";

const SYMBOL = "SUSHIUSDT";
const PANEL = `ladder:${SYMBOL}:inst1`;
const KEY = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
const SECRET = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
const WAIT = { timeout: 30_000, interval: 250 };
const SIZE = 10;
// A stop 1 % from the entry: the first target rests 1 R above it.
const SL_PCT = 1;

let rest = "";
let account: StandInAccount;
let serviceOrigin = "";
const calls: SentCommand[] = [];

const e2e = endToEnd("ht-journal-road-e2e-", async (e) => {
  ({ rest, account } = await startRecordedTrading(
    e,
    { symbol: SYMBOL, base: "SUSHI" },
    { key: KEY, secret: SECRET },
  ));
  const [child, origin] = await startService(join(e.scratch, "service"), e.endpoints, [
    e.server.origin,
  ]);
  e.service = child;
  serviceOrigin = origin;
  e.origins["service.api"] = origin;
});

interface StoredRow {
  extId: string;
  symbol: string;
  side: string;
  entry: number;
  exit: number;
  sizeUsd: number;
  pnlUsd: number;
  pnlPct: number;
  openTime: number | null;
  closeTime: number;
  holdSec: number | null;
  rMultiple: number | null;
  tags: string;
}

async function journal(token: string): Promise<StoredRow[]> {
  const res = await fetch(`${serviceOrigin}/trades?days=365&limit=200`, {
    headers: { Authorization: `Bearer ${token}` },
  });
  expect(res.status).toBe(200);
  return ((await res.json()) as { trades: StoredRow[] }).trades;
}

async function openLadder(token: string): Promise<[Page, () => boolean]> {
  const page = await e2e.browser.context.newPage();
  await relayToPage(page, noteCommands(e2e.core, calls), {
    ...SIGNED_IN,
    get_session: { token, user: { id: 1, nickname: "Ann" } },
  });
  await page.addInitScript({ content: LADDER_TAP });
  await page.addInitScript({
    content: seedStorage({
      "ht.firstRunTips.seen.v1": "1",
      "ht.dockTree.v2": JSON.stringify({
        type: "stack",
        id: "A",
        panels: [PANEL],
        active: PANEL,
      }),
      "ht.ladder.stepBySymbol": JSON.stringify({ [SYMBOL]: 10 }),
      "ht.slBasis": JSON.stringify({ mode: "pctPrice", value: SL_PCT }),
      "ht.panelSettings.v1": JSON.stringify({
        trade: { confirmMarket: false, confirmFlatten: true },
      }),
    }),
  });
  const filtersServed = await routeFuturesToStandIn(page, rest);
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator(".ht-dock").waitFor({ timeout: 20_000 });
  return [page, filtersServed];
}

it("stores one journal row for a position closed at the stand-in, with its R, and lists it", async () => {
  const token = await signUp(serviceOrigin, "road");
  expect(
    await e2e.core.invoke("set_api_keys", {
      apiKey: KEY,
      apiSecret: SECRET,
      testnet: false,
      symbol: SYMBOL,
    }),
  ).toEqual({ ok: null });
  const [page, filtersServed] = await openLadder(token);
  const fg = page.locator(".ht-ladder__fg");
  await fg.waitFor({ timeout: 20_000 });
  await expect.poll(filtersServed, WAIT).toBe(true);
  await setLadderSize(page, SIZE);
  const box = await fg.boundingBox();
  if (!box) throw new Error("no ladder");
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.locator("body").focus();

  // M: a market buy with its stop.
  await page.keyboard.press("m");
  await expect.poll(() => account.positionAmount(SYMBOL), WAIT).toBeCloseTo(SIZE, 9);
  const entry = calls.find((c) => c.cmd === "place_order")?.args as Record<string, number>;
  expect(entry).toMatchObject({ side: "BUY", orderType: "MARKET", qty: SIZE });
  expect(entry.sl).toBeLessThan(entry.markPrice);
  await expect.poll(() => page.locator(".ht-posbar").getAttribute("data-side"), WAIT).toBe("LONG");

  // The mark rises half a stop's distance above the fill, short of the first target; X closes.
  type Fill = { price: string; qty: string; realizedPnl: string; side: string; time: number };
  const fills = async () =>
    (await account.signed("/fapi/v1/userTrades", { symbol: SYMBOL })) as Fill[];
  const opened = Number((await fills())[0]?.price);
  const exitMark = opened + (entry.markPrice - entry.sl) / 2;
  await e2e.testbed.control({
    op: "set_mark",
    product: "futures",
    symbol: SYMBOL,
    price: exitMark.toFixed(4),
  });
  await page.keyboard.press("x");
  const confirm = page.getByRole("button", { name: "Close position", exact: true });
  await confirm.waitFor({ timeout: 10_000 });
  await confirm.click();
  await expect.poll(() => account.positionAmount(SYMBOL), WAIT).toBe(0);
  const closing = (await fills()).filter((f) => Number(f.realizedPnl) !== 0);
  expect(closing).toHaveLength(1);
  const close = closing[0]!;
  const rp = Number(close.realizedPnl);
  expect(rp).toBeGreaterThan(0);

  // Exactly one row, the closing fill's, as the main window built it.
  await expect.poll(async () => (await journal(token)).length, WAIT).toBe(1);
  const [row] = await journal(token);
  const exit = Number(close.price);
  const qty = Number(close.qty);
  expect(row).toMatchObject({ symbol: SYMBOL, side: "LONG", tags: "terminal", exit, pnlUsd: rp });
  expect(row!.extId).toBe(`t-${SYMBOL}-${row!.closeTime}-${Math.round(rp * 100)}`);
  expect(row!.entry).toBeCloseTo(exit - rp / qty, 9);
  expect(row!.sizeUsd).toBeCloseTo(qty * exit, 9);
  expect(row!.pnlPct).toBeCloseTo((rp / (qty * exit)) * 100, 9);
  // R from the entry reference and the stop the page sent with the order.
  expect(row!.rMultiple).toBeCloseTo((exit - entry.markPrice) / (entry.markPrice - entry.sl), 9);
  expect(row!.openTime).not.toBeNull();
  expect(row!.openTime!).toBeLessThanOrEqual(row!.closeTime);
  expect(row!.holdSec).toBe(Math.max(0, Math.round((row!.closeTime - row!.openTime!) / 1000)));

  // The History section lists it with its figures.
  await page.locator('.ht-rail__btn[data-rail-id="history"]').click({ timeout: 20_000 });
  const rows = page.locator(".hj-row");
  await expect.poll(() => rows.count(), WAIT).toBe(1);
  const detail = page.locator(".hj-detail");
  const r = row!.rMultiple!;
  await expect
    .poll(() => detail.textContent(), WAIT)
    .toContain(`${r >= 0 ? "+" : ""}${r.toFixed(2)}R`);
  expect(await rows.first().textContent()).toContain(`+${rp.toFixed(2)} $`);
  // However long the screen took, the close was stored once.
  expect(await journal(token)).toHaveLength(1);

  // "Sync Binance" with the key on this machine: the first sync reads the stand-in's income from
  // 2020 up to now through the core and posts the position folded from its two fills.
  const posts: string[] = [];
  page.on("request", (req) => {
    if (req.method() === "POST" && new URL(req.url()).pathname === "/trades") {
      posts.push(req.postData() ?? "");
    }
  });
  const sync = page.getByRole("button", { name: "↻ Sync Binance" });
  const synced = async () => {
    const reloaded = page.waitForResponse(
      (res) => res.request().method() === "GET" && new URL(res.url()).pathname === "/trades",
    );
    await sync.click();
    await reloaded;
  };
  // The main window's look for missed closes at start reads the income too, and the title row
  // reads today's result by its income types: only the syncs' reads count here.
  const fromSync = calls.length;
  const syncIncome = () =>
    calls
      .slice(fromSync)
      .filter((c) => c.cmd === "binance_income" && c.args.incomeType === undefined);
  await synced();
  const income = syncIncome();
  expect(income).toHaveLength(1);
  expect(income[0]?.args).toMatchObject({ startTime: Date.UTC(2020, 0, 1) });
  expect(income[0]?.args.endTime).toBeGreaterThan(row!.closeTime);
  await expect.poll(() => rows.count(), WAIT).toBe(2);
  const folded = (await journal(token)).find((t) => t.tags === "binance");
  expect(folded).toMatchObject({ symbol: SYMBOL, side: "LONG", exit });
  expect(folded!.extId).toMatch(new RegExp(`^bnc_${SYMBOL}_\\d+$`));
  expect(posts).toHaveLength(1);
  // The venue's fills know no stop: the folded position takes the one the terminal recorded with
  // its entry (on the live row of its close) and is measured in it.
  expect(folded!.rMultiple).toBeCloseTo(
    (folded!.exit - folded!.entry) / (folded!.entry - entry.sl),
    9,
  );

  // A second sync finds nothing new and posts nothing.
  await synced();
  expect(syncIncome()).toHaveLength(2);
  expect(posts).toHaveLength(1);
  expect(await journal(token)).toHaveLength(2);
  await page.close();
}, 120_000);
