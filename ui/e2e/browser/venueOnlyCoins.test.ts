// End to end on the coins Binance does not list, as the offline demo runs them: the testbed's
// synthetic OKBUSDT trades on OKX alone, MNTUSDT on Bybit alone and BGBUSDT on Bitget alone; our
// service (halvern-service) names each coin's venue from the stand-ins' instrument lists; the real
// core (with a keyring of its own) holds a key for each venue. Each coin opens in the built pages
// on its own venue, with no card in its place: its ladder paints the venue's book and its tape
// the venue's prints, a click in the armed ladder's bid zone buys with a stop and targets, and once
// the venue's market trades through the entry the stop and the further targets rest at that
// venue's stand-in, read back with the account's own signed requests.

import { join } from "node:path";
import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import { noteCommands, relayToPage, type SentCommand } from "../relay/coreRelay";
import { endToEnd, endpointTable, SIGNED_IN, startCoreWithKeyring } from "../relay/endToEnd";
import { seedStorage } from "./harness";
import { signUp, startService } from "../relay/service";
import { startSyntheticTestbed } from "../relay/testbed";
import { signedGet, type VenueKeys } from "../relay/venueAccounts";
import { bidRow, buyAtBidRow, LADDER_TAP } from "../shared/ladderTap";
import { TAPE_TAP } from "../shared/tapeTap";

type Venue = "okx" | "bybit" | "bitget";

interface Coin {
  symbol: string;
  venue: Venue;
  /** The venue's name of the instrument. */
  instrument: string;
  /** Where the synthetic market starts. */
  price: number;
  keys: VenueKeys;
}

const COINS: Coin[] = [
  {
    symbol: "OKBUSDT",
    venue: "okx",
    instrument: "OKB-USDT-SWAP",
    price: 50,
    keys: { key: "OKXkey7h6g5f4d", secret: "SECRETokxA1s2d3f4g", passphrase: "okx-pass-9" },
  },
  {
    symbol: "MNTUSDT",
    venue: "bybit",
    instrument: "MNTUSDT",
    price: 1,
    keys: { key: "BYBITkey3e4r5t6y", secret: "SECRETbybitZ1x2c3v4" },
  },
  {
    symbol: "BGBUSDT",
    venue: "bitget",
    instrument: "BGBUSDT",
    price: 5,
    keys: { key: "BITGETkey8u7y6t5", secret: "SECRETbitgetQ9w8e7r", passphrase: "bg-pass-3" },
  },
];
const WAIT = { timeout: 30_000, interval: 250 };

let table: Record<string, string> = {};
/** The session of an account on our service: the pages sign out on a token it does not know. */
let token = "";

const e2e = endToEnd("ht-venue-only-e2e-", async (e) => {
  // BTCUSDT keeps Binance's own list from being empty, as it never is.
  const symbols = ["BTCUSDT", ...COINS.map((c) => c.symbol)];
  e.testbed = await startSyntheticTestbed(e.endpoints, symbols, 7, 4, e.server.origin);
  for (const c of COINS) {
    const { key, secret, passphrase } = c.keys;
    const account = { api_key: key, secret, wallet: "10000" };
    await e.testbed.control(
      c.venue === "bybit"
        ? { op: "bybit_add_account", ...account }
        : { op: `${c.venue}_add_account`, ...account, passphrase },
    );
  }
  table = endpointTable(e);
  // The pages read the coins' universe from Binance, and each coin's venue from our service.
  e.origins["binance.futures.rest"] = table["binance.futures.rest"]!;
  e.origins["binance.spot.rest"] = table["binance.spot.rest"]!;
  const [child, origin] = await startService(join(e.scratch, "service"), e.endpoints, [
    e.server.origin,
  ]);
  e.service = child;
  e.origins["service.api"] = origin;
  token = await signUp(origin, "venues");
  e.core = startCoreWithKeyring(e);
  for (const c of COINS) {
    const stored = await e.core.invoke("set_venue_api_keys", {
      venue: c.venue,
      apiKey: c.keys.key,
      apiSecret: c.keys.secret,
      passphrase: c.keys.passphrase ?? null,
      testnet: false,
    });
    expect(stored).toEqual({ ok: null });
  }
});

const number = (text: string | null): number => Number((text ?? "").replace(/[\u2009,]/g, ""));

// Every notification the page shows, kept after it leaves the screen.
const TOAST_LOG = `
  window.__toastsSeen = [];
  new MutationObserver(() => {
    for (const t of document.querySelectorAll(".ht-toast")) {
      if (!window.__toastsSeen.includes(t.textContent)) window.__toastsSeen.push(t.textContent);
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
`;

/** A wait that, when it fails, also says what the page's notifications said: a click that placed
 *  nothing, or a position the panel never showed, is explained there when the page knows why. */
async function sayingToasts(page: Page, wait: Promise<unknown>): Promise<void> {
  try {
    await wait;
  } catch (e) {
    const seen = await page.evaluate(() => (window as { __toastsSeen?: string[] }).__toastsSeen);
    throw new Error(`${String(e)}\nthe page's notifications: ${JSON.stringify(seen)}`, {
      cause: e,
    });
  }
}

/** The stop resting at the coin's venue for its position, as the venue lists it; null if none. */
async function restingStop(c: Coin): Promise<number | null> {
  const origin = table[`${c.venue}.rest`]!;
  if (c.venue === "okx") {
    const answer = (await signedGet("okx", origin, c.keys, "/api/v5/trade/orders-algo-pending", {
      ordType: "conditional,oco",
      instId: c.instrument,
    })) as { data?: { slTriggerPx: string }[] };
    const stop = answer.data?.find((a) => a.slTriggerPx !== "");
    return stop ? Number(stop.slTriggerPx) : null;
  }
  if (c.venue === "bybit") {
    const answer = (await signedGet("bybit", origin, c.keys, "/v5/position/list", {
      category: "linear",
      symbol: c.instrument,
    })) as { result?: { list?: { size: string; stopLoss: string }[] } };
    const position = answer.result?.list?.find((p) => Number(p.size) > 0);
    return position && Number(position.stopLoss) > 0 ? Number(position.stopLoss) : null;
  }
  const answer = (await signedGet(
    "bitget",
    origin,
    c.keys,
    "/api/v2/mix/order/orders-plan-pending",
    {
      symbol: c.instrument,
      productType: "USDT-FUTURES",
      planType: "profit_loss",
    },
  )) as { data?: { entrustedList: { planType: string; triggerPrice: string }[] | null } };
  const stop = answer.data?.entrustedList?.find((p) => p.planType === "pos_loss");
  return stop ? Number(stop.triggerPrice) : null;
}

/** The prices of this program's further take-profit legs resting at the coin's venue (reduce-only
 *  limits whose client ids end in "tp<n>"), as the venue lists its pending orders. */
async function restingTargets(c: Coin): Promise<number[]> {
  const origin = table[`${c.venue}.rest`]!;
  let rows: { id: string; price: string; reduceOnly: boolean }[];
  if (c.venue === "okx") {
    const answer = (await signedGet("okx", origin, c.keys, "/api/v5/trade/orders-pending", {
      instType: "SWAP",
      instId: c.instrument,
    })) as { data?: { clOrdId: string; px: string; reduceOnly: string }[] };
    rows = (answer.data ?? []).map((o) => ({
      id: o.clOrdId,
      price: o.px,
      reduceOnly: o.reduceOnly === "true",
    }));
  } else if (c.venue === "bybit") {
    const answer = (await signedGet("bybit", origin, c.keys, "/v5/order/realtime", {
      category: "linear",
      symbol: c.instrument,
    })) as { result?: { list?: { orderLinkId: string; price: string; reduceOnly: boolean }[] } };
    rows = (answer.result?.list ?? []).map((o) => ({
      id: o.orderLinkId,
      price: o.price,
      reduceOnly: o.reduceOnly,
    }));
  } else {
    const answer = (await signedGet("bitget", origin, c.keys, "/api/v2/mix/order/orders-pending", {
      symbol: c.instrument,
      productType: "USDT-FUTURES",
    })) as {
      data?: { entrustedList: { clientOid: string; price: string; reduceOnly: string }[] | null };
    };
    rows = (answer.data?.entrustedList ?? []).map((o) => ({
      id: o.clientOid,
      price: o.price,
      reduceOnly: o.reduceOnly === "YES",
    }));
  }
  return rows
    .filter((o) => o.reduceOnly && /tp\d+$/.test(o.id))
    .map((o) => Number(o.price))
    .sort((a, b) => a - b);
}

it.each(COINS)(
  "$symbol opens on $venue alone and trades from its ladder with its stop and targets resting there",
  async (c) => {
    const ladder = `ladder:${c.symbol}:inst1`;
    const tree = {
      type: "split",
      id: "root",
      orientation: "row",
      sizes: [0.6, 0.4],
      children: [
        { type: "stack", id: "A", panels: [ladder], active: ladder },
        { type: "stack", id: "B", panels: ["tape"], active: "tape" },
      ],
    };
    const calls: SentCommand[] = [];
    const page = await e2e.browser.context.newPage();
    await relayToPage(page, noteCommands(e2e.core, calls), {
      ...SIGNED_IN,
      get_session: { token, user: { id: 1 } },
    });
    for (const content of [LADDER_TAP, TAPE_TAP, TOAST_LOG]) await page.addInitScript({ content });
    await page.addInitScript({
      content: seedStorage({
        "ht.firstRunTips.seen.v1": "1",
        "ht.dockTree.v2": JSON.stringify(tree),
        "ht.tape.symbol.main": c.symbol,
        "ht.ladder.stepBySymbol": JSON.stringify({ [c.symbol]: 1 }),
        "ht.slBasis": '{"mode":"pctPrice","value":0.5}',
        "ht.panelSettings.v1": JSON.stringify({
          trade: { oneClickArm: true, oneClickArmTimeoutSec: 60 },
        }),
      }),
    });
    await page.goto(`${e2e.server.origin}/index.html`);
    await page.locator(".ht-ladder__fg").waitFor({ timeout: 20_000 });

    // The core streams the coin from its venue, and nothing takes the ladder's place.
    await expect
      .poll(
        () =>
          calls.some(
            (x) =>
              x.cmd === "subscribe_symbol" &&
              x.args.symbol === c.symbol &&
              x.args.venue === c.venue,
          ),
        WAIT,
      )
      .toBe(true);
    expect(await page.getByText(" trades on ", { exact: false }).count()).toBe(0);
    expect(await page.locator(".ht-terminal__strip").count()).toBe(0);

    // The ladder paints the venue's book at the coin's tick, around its price, and the tape its
    // prints there.
    const near = (p: number) => p > c.price * 0.8 && p < c.price * 1.2;
    await expect.poll(async () => (await bidRow(page, 2, true))?.price ?? 0, WAIT).toSatisfy(near);
    await expect
      .poll(() => page.evaluate(() => window.__tapeTap.rows.map((r) => r.price)), WAIT)
      .toSatisfy((prices: string[]) => prices.length > 3 && prices.every((p) => near(number(p))));

    // $50 a click: the default size, 0.01 of a coin, is below the minimum order of a coin
    // priced at a dollar.
    await page.getByTitle("Show position size").click();
    const preset = page.locator(".ht-ovl__preset", { hasText: "$50" });
    await expect.poll(() => preset.isEnabled(), WAIT).toBe(true);
    await preset.click();
    await sayingToasts(
      page,
      buyAtBidRow(page, 2, () => calls.some((x) => x.cmd === "place_order")),
    );
    expect(calls.filter((x) => x.cmd === "place_order").length).toBe(1);
    const order = calls.find((x) => x.cmd === "place_order")?.args as Record<string, unknown>;
    expect(order).toMatchObject({
      symbol: c.symbol,
      side: "BUY",
      orderType: "LIMIT",
      venue: c.venue,
    });
    const price = order.price as number;
    const sl = order.sl as number;
    expect(sl).toBeLessThan(price);
    // The entry rests: its further targets wait with the terminal, since the venue refuses a
    // reduce-only order before there is a position to reduce.
    const targets = ((order.tps as { price: number }[] | undefined) ?? []).map((t) => t.price);
    expect(targets.length).toBeGreaterThan(1);
    expect(await restingTargets(c)).toEqual([]);

    // The venue's market heads down through the entry, to a third of the way to the stop.
    await e2e.testbed.control({
      op: "move_market",
      product: c.venue,
      symbol: c.instrument,
      price: (price - (price - sl) / 3).toPrecision(6),
    });
    await sayingToasts(page, expect.poll(() => restingStop(c), WAIT).not.toBeNull());
    const stop = (await restingStop(c)) as number;
    expect(Math.abs(stop - sl)).toBeLessThan((price - sl) / 10);
    // The synthetic market walks on at random, and a burst once took the coin on down through
    // the stop before the next position poll, which then rightly dropped the further targets of
    // a closed position: it is steered back above the entry, a third of the way to the first
    // target, out of a burst's reach of the stop while they go out.
    await e2e.testbed.control({
      op: "move_market",
      product: c.venue,
      symbol: c.instrument,
      price: (price + (targets[0]! - price) / 3).toPrecision(6),
    });
    // Once filled, the further targets rest at the venue, each at a price the trader set. They
    // go out at the first position poll that sees the fill; a failed wait also says what the
    // core wrote of them.
    try {
      await sayingToasts(
        page,
        expect
          .poll(async () => (await restingTargets(c)).length, { ...WAIT, timeout: 60_000 })
          .toBeGreaterThan(0),
      );
    } catch (e) {
      const lines = e2e.core.log().split("\n");
      const legs = lines.filter((l) => l.includes("leg") || l.includes(c.symbol));
      throw new Error(`${String(e)}\nthe core's lines on ${c.symbol}:\n${legs.join("\n")}`, {
        cause: e,
      });
    }
    const tick = price / 1000;
    for (const t of await restingTargets(c)) {
      expect(targets.slice(1).some((p) => Math.abs(p - t) <= tick)).toBe(true);
    }

    // What the ladder shows is what the venue holds: a long with its stop.
    const card = page.locator(".ht-posbar");
    await sayingToasts(page, expect.poll(() => card.getAttribute("data-side"), WAIT).toBe("LONG"));
    await expect
      .poll(() => card.locator(".ht-posbar__cell--sl").getAttribute("title"), WAIT)
      .toMatch(/^SL: /);
    await page.close();
  },
  120_000,
);
