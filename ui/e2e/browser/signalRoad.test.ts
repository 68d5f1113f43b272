// End to end, a webhook signal: the testbed's Binance stand-in replays the recorded SUSHIUSDT
// book and holds an account; the real core (with a keyring of its own) runs the signal server
// the main window starts from its stored settings, and the built pages are relayed to it in
// Chromium. Requests are posted on raw loopback sockets, as a webhook sender would.
// - With a secret and orders allowed, {"symbol":"SUSHIUSDT","side":"buy"} reaches the stand-in
//   as one MARKET BUY of the draft quantity, and the dock shows the signal.
// - With orders off, the same signal only shows its notice.
// - A page of another origin posting to the server (a plain-text body, as any web page may send
//   without asking) raises nothing and places nothing.

import { createServer as createHttpServer, request } from "node:http";
import { createServer } from "node:net";
import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import { noteCommands, type SentCommand } from "../relay/coreRelay";
import { endToEnd, openRelayed } from "../relay/endToEnd";
import { LADDER_TAP } from "../shared/ladderTap";
import { setLadderSize } from "../shared/orderOverlay";
import type { StandInAccount } from "../relay/testbed";
import { routeFuturesToStandIn, startRecordedTrading } from "../relay/tradingStandIn";

const SYMBOL = "SUSHIUSDT";
const KEY = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
const SECRET = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
const HOOK_SECRET = "hook-7f3a-2c91-b8e4-55d0";
const WAIT = { timeout: 30_000, interval: 250 };
// One coin: above the exchange's minimum order of $5 at the recorded price.
const SIZE = 1;
const TREE = {
  type: "split",
  id: "root",
  orientation: "row",
  sizes: [0.6, 0.4],
  children: [
    { type: "stack", id: "A", panels: ["ladder"], active: "ladder" },
    { type: "stack", id: "B", panels: ["positions"], active: "positions" },
  ],
};

let rest: string;
let account: StandInAccount;
const calls: SentCommand[] = [];

const e2e = endToEnd("ht-signal-e2e-", async (e) => {
  ({ rest, account } = await startRecordedTrading(
    e,
    { symbol: SYMBOL, base: "SUSHI" },
    { key: KEY, secret: SECRET },
  ));
});

/** A loopback port that was free a moment ago. */
function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      server.close(() => resolve(typeof address === "object" && address ? address.port : 0));
    });
  });
}

/** Posts `body` as a webhook sender does (no browser headers); the reply's status, or 0 when
 *  nothing listens. */
function post(port: number, body: string, secret: string): Promise<number> {
  return new Promise((resolve) => {
    const req = request(
      {
        host: "127.0.0.1",
        port,
        method: "POST",
        path: "/hook",
        headers: { "Content-Type": "application/json", "X-Signal-Secret": secret },
      },
      (res) => {
        res.resume();
        res.on("end", () => resolve(res.statusCode ?? 0));
      },
    );
    req.on("error", () => resolve(0));
    req.end(body);
  });
}

/** A plain web page on an origin of its own, as any site the trader has open would be. */
function serveForeignPage(): Promise<{ origin: string; close: () => void }> {
  return new Promise((resolve) => {
    const server = createHttpServer((_req, res) => {
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end("<!doctype html><title>elsewhere</title>");
    });
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      resolve({ origin: `http://127.0.0.1:${port}`, close: () => server.close() });
    });
  });
}

const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd);

/** The main window with its dock on the coin, the signal server stored as `server`. */
async function openMain(server: object): Promise<Page> {
  const page = await openRelayed(
    e2e,
    {
      "ht.firstRunTips.seen.v1": "1",
      "ht.lastSymbol": SYMBOL,
      "ht.symbolTabs": JSON.stringify([SYMBOL]),
      "ht.dockTree.v2": JSON.stringify(TREE),
      "ht.ladder.overlayCollapsed": "0",
      "ht.slBasis": JSON.stringify({ mode: "pctPrice", value: 1 }),
      "ht.panelSettings.v1": JSON.stringify({ trade: { confirmMarket: false } }),
      "ht.signalServer.v1": JSON.stringify(server),
    },
    [LADDER_TAP],
    noteCommands(e2e.core, calls),
  );
  const filtersServed = await routeFuturesToStandIn(page, rest);
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator(".ht-ladder__fg").waitFor({ timeout: 20_000 });
  await expect.poll(filtersServed, WAIT).toBe(true);
  return page;
}

const toastTitles = (page: Page) => page.locator(".ht-toast__title").allTextContents();

it("places one market order from an allowed signal, only notifies otherwise, and ignores other origins", async () => {
  expect(
    await e2e.core.invoke("set_api_keys", {
      apiKey: KEY,
      apiSecret: SECRET,
      testnet: false,
      symbol: SYMBOL,
    }),
  ).toEqual({ ok: null });
  const port = await freePort();

  // Orders allowed behind a secret.
  const trading = await openMain({ enabled: true, port, secret: HOOK_SECRET, allowOrders: true });
  await setLadderSize(trading, SIZE);
  // The server listens once the page has started it: a wrong secret is refused.
  await expect.poll(() => post(port, "{}", "wrong"), WAIT).toBe(401);
  const buy = JSON.stringify({ symbol: SYMBOL, side: "buy" });
  expect(await post(port, buy, HOOK_SECRET)).toBe(200);
  await expect.poll(() => account.positionAmount(SYMBOL), WAIT).toBeCloseTo(SIZE, 9);
  expect(sent("place_order")).toHaveLength(1);
  expect(sent("place_order")[0]?.args).toMatchObject({
    symbol: SYMBOL,
    side: "BUY",
    orderType: "MARKET",
    qty: SIZE,
  });
  await expect.poll(() => toastTitles(trading), WAIT).toContain("Signal: signal");
  await trading.close();

  // Orders off, no secret: the same signal is a notice only.
  const noticing = await openMain({ enabled: true, port, secret: "", allowOrders: false });
  await setLadderSize(noticing, SIZE);
  await expect
    .poll(() => post(port, JSON.stringify({ symbol: SYMBOL, message: "ping" }), ""), WAIT)
    .toBe(200);
  await expect.poll(() => toastTitles(noticing), WAIT).toContain("Signal: ping");
  expect(await post(port, buy, "")).toBe(200);
  await expect.poll(() => toastTitles(noticing), WAIT).toContain("Signal: signal");

  // Another origin's page posts a plain-text body: the server refuses it before reading it as a
  // signal, so nothing shows and nothing is placed.
  const foreign = await serveForeignPage();
  const other = await e2e.browser.context.newPage();
  await other.goto(`${foreign.origin}/`);
  const delivered = await other.evaluate(async (target) => {
    await fetch(target, {
      method: "POST",
      mode: "no-cors",
      headers: { "Content-Type": "text/plain" },
      body: JSON.stringify({ symbol: "SUSHIUSDT", side: "buy", message: "from a web page" }),
    });
    return true;
  }, `http://127.0.0.1:${port}/hook`);
  expect(delivered).toBe(true);
  await other.close();
  foreign.close();
  // A last signal from the sender: once it shows, the page's request would have shown before it.
  expect(await post(port, JSON.stringify({ symbol: SYMBOL, message: "last" }), "")).toBe(200);
  await expect.poll(() => toastTitles(noticing), WAIT).toContain("Signal: last");
  expect(await toastTitles(noticing)).not.toContain("Signal: from a web page");
  expect(sent("place_order")).toHaveLength(1);
  expect(await account.positionAmount(SYMBOL)).toBeCloseTo(SIZE, 9);
  await noticing.close();
}, 180_000);
