// End to end, the account window and the System key form in the built pages, relayed to the real
// core (halvern-core) over the testbed's stand-ins of all four venues, with our service
// (halvern-service) behind the pages. Keys entered in the account window (Binance, also kept on
// the service; OKX with its passphrase; Bitget) and in the System form (Bybit) are kept only
// once their venue took them: a wrong secret shows the venue's refusal and nothing is kept. The
// title row shows the Binance balance and, with a position open, its open profit and loss. The
// terminal password is set in the account window, asked for by a restarted core, changed and
// removed. The cores share one private keyring, as the real program's restarts share the
// system's.

import { spawn, type ChildProcess } from "node:child_process";
import { createHmac } from "node:crypto";
import { join } from "node:path";
import { createInterface } from "node:readline";
import type { Page } from "playwright-core";
import { afterAll, describe, expect, it } from "vitest";
import { relayToPage, startCore, type CoreProcess } from "../relay/coreRelay";
import { endToEnd } from "../relay/endToEnd";
import { startService } from "../relay/service";
import { CORE_EXE, KEYRING_SESSION, standInAccount } from "../relay/testbed";
import { routeFuturesToStandIn, startRecordedTrading } from "../relay/tradingStandIn";
import { seedStorage } from "./harness";

const SYMBOL = "SUSHIUSDT";
const PANEL = `ladder:${SYMBOL}:inst1`;
const WAIT = { timeout: 30_000, interval: 250 };
const BINANCE = {
  key: "AccT6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A",
  secret: "SECRETbinanceYJdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqq",
};
const OKX = { key: "okx-3f2a9c51-key", secret: "SECRETokx7D1E0A3B55", passphrase: "Okx-Pass-1" };
const BITGET = { key: "bg_81d2c4aa0f6e", secret: "SECRETbitget9e41c7d", passphrase: "BgPass22" };
const BYBIT = { key: "BYBITkey9q8w7e6r", secret: "SECRETbybitT5y4u3i2o1p" };
const SECRETS = [BINANCE.secret, OKX.secret, OKX.passphrase, BITGET.secret, BYBIT.secret];

let serviceOrigin = "";
let token = "";
let rest = "";
let keyring: ChildProcess | null = null;
let busAddress = "";
const cores: CoreProcess[] = [];

/** A private keyring that outlives the cores started on it, as the system's does. */
function startSharedKeyring(): Promise<[ChildProcess, string]> {
  const child = spawn(
    KEYRING_SESSION,
    ["bash", "-c", 'printf "%s\\n" "$DBUS_SESSION_BUS_ADDRESS"; exec cat >/dev/null'],
    { stdio: ["pipe", "pipe", "inherit"] },
  );
  return new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the keyring exited with ${code}`)));
    createInterface({ input: child.stdout! }).once("line", (line) => resolve([child, line]));
  });
}

function startCoreOnKeyring(endpoints: string, dataHome: string): CoreProcess {
  const core = startCore(CORE_EXE, {
    ...process.env,
    HT_ENDPOINTS: endpoints,
    XDG_DATA_HOME: dataHome,
    DBUS_SESSION_BUS_ADDRESS: busAddress,
  });
  cores.push(core);
  return core;
}

/** A new account of our service through its sign-in form; its session token. */
async function serviceToken(origin: string): Promise<string> {
  const form = new URLSearchParams({
    callback: "http://127.0.0.1:5999/callback",
    state: "s",
    action: "create",
    login: "trader",
    password: "secret1",
    nickname: "Trader",
  });
  const res = await fetch(`${origin}/login`, { method: "POST", body: form, redirect: "manual" });
  const issued = new URL(res.headers.get("location") ?? "http://x/").searchParams.get("token");
  if (!issued) throw new Error(`no token from the service: ${res.status}`);
  return issued;
}

const e2e = endToEnd("ht-account-e2e-", async (e) => {
  ({ rest } = await startRecordedTrading(
    e,
    { symbol: SYMBOL, base: "SUSHI" },
    { key: BINANCE.key, secret: BINANCE.secret },
  ));
  // The cores of this file share one keyring instead of the one the set-up started with.
  await e.core.close();
  [keyring, busAddress] = await startSharedKeyring();
  e.core = startCoreOnKeyring(e.endpoints, e.scratch);
  const venues = [
    { op: "okx_add_account", api_key: OKX.key, secret: OKX.secret, passphrase: OKX.passphrase },
    {
      op: "bitget_add_account",
      api_key: BITGET.key,
      secret: BITGET.secret,
      passphrase: BITGET.passphrase,
    },
    { op: "bybit_add_account", api_key: BYBIT.key, secret: BYBIT.secret },
  ];
  for (const op of venues) await e.testbed.control({ ...op, wallet: "250" });
  // The core reads Bitget's USDT account through a listed symbol, as the venue lists BTCUSDT.
  await e.testbed.control({
    op: "add_symbol",
    product: "bitget",
    symbol: "BTCUSDT",
    base: "BTC",
    quote: "USDT",
    tick: "0.1",
    step: "0.001",
  });
  const [service, origin] = await startService(join(e.scratch, "service"), e.endpoints, [
    e.server.origin,
  ]);
  e.service = service;
  serviceOrigin = origin;
  e.origins["service.api"] = origin;
  token = await serviceToken(origin);
});

afterAll(async () => {
  for (const core of cores) await core.close();
  keyring?.stdin?.end();
});

/** The core's reply, or the test fails with its error. */
async function ask(core: CoreProcess, cmd: string, args: Record<string, unknown> = {}) {
  const answer = await core.invoke(cmd, args);
  if ("err" in answer) throw new Error(`${cmd}: ${answer.err}`);
  return answer.ok;
}

/** The main window signed in to our service, relayed to `core`, a ladder of the coin open. */
async function openMain(core: CoreProcess): Promise<Page> {
  const page = await e2e.browser.context.newPage();
  await relayToPage(page, core, { get_session: { token, user: { id: 1, nickname: "Trader" } } });
  const tree = { type: "stack", id: "A", panels: [PANEL], active: PANEL };
  await page.addInitScript({
    content: seedStorage({
      "ht.firstRunTips.seen.v1": "1",
      "ht.dockTree.v2": JSON.stringify(tree),
      "ht.lastSymbol": SYMBOL,
    }),
  });
  await routeFuturesToStandIn(page, rest);
  await page.goto(`${e2e.server.origin}/index.html`);
  return page;
}

async function openAccount(page: Page, tab: "Security" | "Exchange API") {
  await page.locator(".ht-menubar").waitFor({ timeout: 20_000 });
  await page.getByRole("button", { name: "Trader" }).click();
  await page.locator(".ht-acct").waitFor({ timeout: 20_000 });
  await page.getByRole("tab", { name: tab }).click();
}

const keyCard = (page: Page, venue: string) =>
  page.locator(`.ht-acct__card[data-venue="${venue}"]`);

async function connect(
  page: Page,
  venue: string,
  keys: { key: string; secret: string; passphrase?: string },
  server = false,
) {
  const card = keyCard(page, venue);
  if ((await card.getByLabel("API key", { exact: true }).count()) === 0) {
    await card.getByRole("button", { name: /^(Connect \+|Edit)$/ }).click();
  }
  if (server) await card.getByRole("button", { name: "This PC + server" }).click();
  await card.getByLabel("API key", { exact: true }).fill(keys.key);
  await card.getByLabel("API secret", { exact: true }).fill(keys.secret);
  if (keys.passphrase) await card.getByLabel("API passphrase").fill(keys.passphrase);
  await card.getByRole("button", { name: "Connect & verify" }).click();
}

/** The keys our service keeps for the account, as the pages list them. */
async function serviceKeys(): Promise<{
  body: string;
  keys: { exchange: string; keyHint: string }[];
}> {
  const res = await fetch(`${serviceOrigin}/api/bot-keys`, {
    headers: { Authorization: `Bearer ${token}` },
  });
  const body = await res.text();
  return { body, keys: JSON.parse(body) as { exchange: string; keyHint: string }[] };
}

describe("exchange keys", () => {
  it("keeps each venue's key only once the venue took it, and shows its hint and balance", async () => {
    const page = await openMain(e2e.core);
    await openAccount(page, "Exchange API");

    // A secret Binance does not know: its refusal under the fields, and nothing kept anywhere.
    const binance = keyCard(page, "binance");
    await connect(page, "binance", { key: BINANCE.key, secret: "not-the-secret" }, true);
    await expect.poll(() => binance.getByRole("alert").textContent(), WAIT).toMatch(/-1022/);
    expect(await ask(e2e.core, "local_key_hint", { venue: "binance" })).toBeNull();
    expect((await serviceKeys()).keys).toEqual([]);

    // The right one: on this PC and, checked again by the service at the venue, on the server.
    await connect(page, "binance", BINANCE);
    await expect.poll(() => binance.textContent(), WAIT).toContain("Active");
    const hint = (await ask(e2e.core, "local_key_hint", { venue: "binance" })) as string;
    expect(hint.startsWith(BINANCE.key.slice(0, 4))).toBe(true);
    await expect.poll(() => binance.textContent(), WAIT).toContain(`API key: ${hint}`);
    expect(await binance.textContent()).toContain("Key: This computer (terminal, your IP)");
    // The service runs on this computer: the venue sees its public address, never a loopback one.
    expect(await binance.textContent()).toContain(
      "Key: Server (site & bots, running on this computer: your IP)",
    );
    expect(await binance.textContent()).not.toContain("127.0.0.1");
    const kept = await serviceKeys();
    expect(kept.keys).toMatchObject([{ exchange: "BINANCE", label: "account", testnet: false }]);
    expect(kept.keys[0]?.keyHint.startsWith(BINANCE.key.slice(0, 4))).toBe(true);

    for (const [venue, keys] of [
      ["okx", OKX],
      ["bitget", BITGET],
    ] as const) {
      await connect(page, venue, keys);
      const card = keyCard(page, venue);
      await expect.poll(() => card.textContent(), WAIT).toContain("Active");
      const venueHint = (await ask(e2e.core, "local_key_hint", { venue })) as string;
      expect(venueHint.startsWith(keys.key.slice(0, 4))).toBe(true);
      expect(await card.textContent()).toContain(`API key: ${venueHint}`);
      expect(await ask(e2e.core, "test_venue_api_keys", { venue })).toBe(250);
    }
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".ht-acct").count(), WAIT).toBe(0);

    // Bybit through the System section's form, live, tested there.
    await page.locator(".ht-menubar__btn", { hasText: "Settings" }).first().click();
    await page
      .locator(".ht-menubar__item", { hasText: /^System/ })
      .first()
      .click();
    await page.locator(".ht-settings-mid").waitFor(WAIT);
    const head = page.locator(".ht-setcard__hd", { hasText: "Connections" }).first();
    if ((await head.getAttribute("aria-expanded")) === "false") await head.click();
    const form = page.locator('[data-setting="system.connections"]');
    await form.getByRole("button", { name: /Bybit/ }).click();
    await form.getByLabel("testnet / demo").uncheck();
    await form.getByLabel("API key", { exact: true }).fill(BYBIT.key);
    await form.getByLabel("API secret", { exact: true }).fill(BYBIT.secret);
    await form.getByRole("button", { name: "Save", exact: true }).click();
    const status = form.locator(".ht-keyform__status");
    await expect.poll(() => status.textContent(), WAIT).toBe("Saved to the OS keychain");
    await form.getByRole("button", { name: "Test connection" }).click();
    await expect.poll(() => status.textContent(), WAIT).toBe("OK, USDT balance: 250.00");
    const bybitHint = (await ask(e2e.core, "local_key_hint", { venue: "bybit" })) as string;
    await expect.poll(() => form.textContent(), WAIT).toContain(bybitHint);

    // Every venue's card now reads active; no secret ever reached the page.
    await page.reload();
    await openAccount(page, "Exchange API");
    for (const venue of ["binance", "okx", "bitget", "bybit"]) {
      await expect.poll(() => keyCard(page, venue).textContent(), WAIT).toContain("Active");
    }
    const html = await page.content();
    for (const secret of SECRETS) expect(html).not.toContain(secret);
    expect(kept.body).not.toContain(BINANCE.secret);
    await page.close();
  }, 180_000);

  it("shows the Binance balance in the title row and, with a position open, its open PnL", async () => {
    const page = await openMain(e2e.core);
    await expect
      .poll(() => page.locator(".ht-balance__btn").textContent(), WAIT)
      .toBe("Balance$1,000.00");
    const upnl = page.getByTestId("upnl").locator(".num");
    expect(await upnl.textContent()).toBe("—");

    // A market buy of one coin at the stand-in, as from another device of the trader's.
    const query = new URLSearchParams({
      symbol: SYMBOL,
      side: "BUY",
      type: "MARKET",
      quantity: "1",
      timestamp: String(Date.now()),
    }).toString();
    const signature = createHmac("sha256", BINANCE.secret).update(query).digest("hex");
    const placed = await fetch(`${rest}/fapi/v1/order?${query}&signature=${signature}`, {
      method: "POST",
      headers: { "X-MBX-APIKEY": BINANCE.key },
    });
    expect(placed.status).toBe(200);
    // Filled at the mark: flat at first, then the mark rises half a dollar.
    await expect.poll(() => upnl.textContent(), WAIT).toBe("0.00");
    const [position] = (await standInAccount(rest, BINANCE.key, BINANCE.secret).signed(
      "/fapi/v2/positionRisk",
      { symbol: SYMBOL },
    )) as { entryPrice: string }[];
    const mark = (Number(position?.entryPrice) + 0.5).toFixed(4);
    await e2e.testbed.control({ op: "set_mark", product: "futures", symbol: SYMBOL, price: mark });
    await expect.poll(() => upnl.textContent(), WAIT).toBe("+0.50");
    await page.close();
  }, 120_000);
});

describe("the terminal password", () => {
  it("is set in the account window, asked for by a restarted core, changed and removed", async () => {
    const page = await openMain(e2e.core);
    await openAccount(page, "Security");
    const card = page.getByTestId("terminal-password");
    await card.getByRole("button", { name: "Set password" }).click();
    const dialog = page.locator(".ht-modal");
    await dialog.getByLabel("New password", { exact: true }).fill("first-pass");
    await dialog.getByLabel("Repeat new password").fill("first-pass");
    await dialog.getByRole("button", { name: "Save" }).click();
    await expect.poll(() => card.textContent(), WAIT).toContain("Change");
    await page.close();

    // A new start of the core asks for it before the terminal opens.
    const restarted = startCoreOnKeyring(e2e.endpoints, e2e.scratch);
    const locked = await openMain(restarted);
    await locked.getByText("The terminal is locked").waitFor({ timeout: 20_000 });
    await locked.getByLabel("Password").fill("first-pass");
    await locked.getByRole("button", { name: "Unlock" }).click();
    await openAccount(locked, "Security");
    const again = locked.getByTestId("terminal-password");
    await expect.poll(() => again.textContent(), WAIT).toContain("Active");

    await again.getByRole("button", { name: "Change" }).click();
    const change = locked.locator(".ht-modal");
    await change.getByLabel("Current password").fill("first-pass");
    await change.getByLabel("New password", { exact: true }).fill("second-pass");
    await change.getByLabel("Repeat new password").fill("second-pass");
    await change.getByRole("button", { name: "Save" }).click();
    await expect.poll(() => change.count(), WAIT).toBe(0);
    expect(await ask(restarted, "lock_verify", { password: "second-pass" })).toBe(true);

    await again.getByRole("button", { name: "Remove" }).click();
    const remove = locked.locator(".ht-modal");
    await remove.getByLabel("Current password").fill("second-pass");
    await remove.getByRole("button", { name: "Remove password" }).focus();
    await locked.keyboard.press("Enter");
    await expect.poll(() => again.textContent(), WAIT).toContain("Set password");
    expect(await ask(restarted, "lock_status")).toMatchObject({ enabled: false });
    await locked.close();
  }, 180_000);
});
