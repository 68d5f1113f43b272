// End to end, the settings window in the built pages relayed to the real core (halvern-core, with
// a keyring of its own) over the testbed's Binance stand-in: the menus open its sections, search
// finds a row, a change is discarded on close, the settings file and a profile carry values
// back, and the risk guards reach the core's gate, which then refuses an entry above the new
// limit before the stand-in sees it. A second core, started on a damaged risk file, shows the
// gate blocked until "Unlock trading…". The System key form keeps a Binance key only once the
// stand-in accepted it.

import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, describe, expect, it } from "vitest";
import { startCore, type CoreProcess } from "../relay/coreRelay";
import { endpointTable, endToEnd, openRelayed } from "../relay/endToEnd";
import {
  CORE_EXE,
  KEYRING_SESSION,
  standInAccount,
  startRecordedTestbed,
  type StandInAccount,
} from "../relay/testbed";

const SYMBOL = "SUSHIUSDT";
const KEY = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
const SECRET = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
const WAIT = { timeout: 20_000, interval: 200 };
const APP_DIR = "io.halvern.terminal";

let account: StandInAccount;
const extraCores: CoreProcess[] = [];

const e2e = endToEnd("ht-settings-e2e-", async (e) => {
  e.testbed = await startRecordedTestbed(e.endpoints);
  account = standInAccount(endpointTable(e)["binance.futures.rest"]!, KEY, SECRET);
  await e.testbed.control({
    op: "add_account",
    api_key: KEY,
    secret: SECRET,
    futures_wallet: "10000",
  });
  e.core = startCore(KEYRING_SESSION, { ...process.env, HT_ENDPOINTS: e.endpoints }, [CORE_EXE]);
});

afterAll(async () => {
  for (const core of extraCores) await core.close();
});

/** The core's reply, or the test fails with its error. */
async function ask(core: CoreProcess, cmd: string, args: Record<string, unknown> = {}) {
  const answer = await core.invoke(cmd, args);
  if ("err" in answer) throw new Error(`${cmd}: ${answer.err}`);
  return answer.ok;
}

/** The signed-in main window relayed to `core`, an empty terminal behind it. */
async function openMain(core: CoreProcess = e2e.core, wrap?: (c: CoreProcess) => CoreProcess) {
  const page = await openRelayed(
    e2e,
    { "ht.firstRunTips.seen.v1": "1" },
    [],
    wrap ? wrap(core) : core,
  );
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator(".ht-menubar").waitFor({ timeout: 20_000 });
  return page;
}

const menu = (page: Page, name: string) =>
  page.locator(".ht-menubar__btn", { hasText: name }).first();
const item = (page: Page, name: string) =>
  page
    .locator(".ht-menubar__item", { hasText: new RegExp(`^${name.replace(/[&/]/g, "\\$&")}`) })
    .first();
const middle = (page: Page) => page.locator(".ht-settings-mid");
const row = (page: Page, id: string) => page.locator(`[data-setting="${id}"]`);
const stored = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);
const marginMode = async (page: Page) =>
  (
    JSON.parse((await stored(page, "ht.panelSettings.v1")) ?? "{}") as {
      trade?: { marginMode?: string };
    }
  ).trade?.marginMode ?? "cross";

async function openSettingsAt(page: Page, menuName: string, label: string) {
  await menu(page, menuName).click();
  await item(page, label).click();
  await middle(page).waitFor(WAIT);
}

/** Opens a folded card of the current section by its title. */
async function unfold(page: Page, title: string) {
  const head = page.locator(".ht-setcard__hd", { hasText: title }).first();
  if ((await head.getAttribute("aria-expanded")) === "false") await head.click();
}

describe("opening and closing", () => {
  it("every Settings item and Help → About opens its section", async () => {
    const page = await openMain();
    const items: [string, string, string][] = [
      ["Settings", "Appearance", "appearance"],
      ["Settings", "Top bar", "topbar"],
      ["Settings", "Chart", "chart"],
      ["Settings", "Order book", "orderbook"],
      ["Settings", "SL/TP markers", "markers"],
      ["Settings", "Trading", "trading"],
      ["Settings", "Hotkeys & mouse", "hotkeys"],
      ["Settings", "Alerts & notifications", "alerts"],
      ["Settings", "System", "system"],
      ["Help", "About", "system"],
    ];
    for (const [top, label, section] of items) {
      await openSettingsAt(page, top, label);
      expect(await middle(page).getAttribute("data-section"), label).toBe(section);
      expect(await page.locator('.ht-settings__navitem[aria-current="true"]').textContent()).toBe(
        label === "About" ? "System" : label,
      );
      await page.keyboard.press("Escape");
      await expect.poll(() => middle(page).count(), WAIT).toBe(0);
    }
    await page.close();
  }, 60_000);

  it("Ctrl+F goes to the search, and “margin” finds Margin mode", async () => {
    const page = await openMain();
    await openSettingsAt(page, "Settings", "System");
    await page.keyboard.press("Control+f");
    await page.keyboard.type("margin");
    await expect
      .poll(() => row(page, "trading.marginMode").textContent(), WAIT)
      .toContain("Margin mode");
    expect(await page.locator(".ht-settings-mid__hd").textContent()).toBe("Search: “margin”");
    await page.close();
  }, 60_000);

  it("a change closed with Escape asks “Apply changes?”, and Discard puts the store back", async () => {
    const page = await openMain();
    await openSettingsAt(page, "Settings", "Trading");
    await unfold(page, "Guards");
    await row(page, "trading.marginMode").getByRole("button", { name: "Isolated" }).click();
    await expect.poll(() => marginMode(page), WAIT).toBe("isolated");
    await page.keyboard.press("Escape");
    const dialog = page.locator(".ht-modal");
    await expect.poll(() => dialog.textContent(), WAIT).toContain("Apply changes?");
    await dialog.getByRole("button", { name: "Discard" }).click();
    await expect.poll(() => middle(page).count(), WAIT).toBe(0);
    expect(await marginMode(page)).toBe("cross");
    await page.close();
  }, 60_000);
});

describe("the settings file and profiles", () => {
  it("an exported file imported after a change brings the old value back", async () => {
    const page = await openMain();
    await openSettingsAt(page, "Settings", "Trading");
    await unfold(page, "Guards");
    const mode = (name: string) =>
      row(page, "trading.marginMode").getByRole("button", { name, exact: true });
    await mode("Isolated").click();
    await page.locator(".ht-settings__navitem", { hasText: "System" }).click();
    await unfold(page, "Data");
    const data = row(page, "system.data");
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      data.getByRole("button", { name: "Export", exact: true }).click(),
    ]);
    expect(download.suggestedFilename()).toMatch(
      /^halvern-terminal-settings-\d{4}-\d{2}-\d{2}\.json$/,
    );
    const file = join(e2e.scratch, "exported.json");
    await download.saveAs(file);

    await page.locator(".ht-settings__navitem", { hasText: "Trading" }).click();
    await unfold(page, "Guards");
    await mode("Cross").click();
    expect(await marginMode(page)).toBe("cross");
    await page.locator(".ht-settings__navitem", { hasText: "System" }).click();
    await unfold(page, "Data");
    await page.locator('[data-testid="settings-import-file"]').setInputFiles(file);
    await expect
      .poll(() => data.locator(".ht-pane__msg").textContent(), WAIT)
      .toMatch(/^Imported settings: \d+ — restart to apply everything$/);
    expect(await marginMode(page)).toBe("isolated");
    // After a restart the window reads the imported value.
    await page.reload();
    await openSettingsAt(page, "Settings", "Trading");
    await unfold(page, "Guards");
    expect(await mode("Isolated").getAttribute("aria-pressed")).toBe("true");
    await page.close();
  }, 60_000);

  it("a profile saved, changed and loaded reloads with its values", async () => {
    const page = await openMain();
    await openSettingsAt(page, "Settings", "Trading");
    // A profile carries stored values: the margin mode is stored before the profile is saved.
    await unfold(page, "Guards");
    await row(page, "trading.marginMode")
      .getByRole("button", { name: "Cross", exact: true })
      .click();
    await page.getByRole("button", { name: "Profiles ▾" }).click();
    await page.getByRole("button", { name: "Save current…" }).click();
    await page.locator(".ht-modal input").fill("Calm");
    await page.locator(".ht-modal").getByRole("button", { name: "OK" }).click();
    await expect
      .poll(() => page.locator(".ht-profiles__msg").textContent(), WAIT)
      .toBe("Saved «Calm»");
    // A press outside the popover closes it.
    await page.locator(".ht-settings__title").click();

    await unfold(page, "Guards");
    await row(page, "trading.marginMode").getByRole("button", { name: "Isolated" }).click();
    await expect.poll(() => marginMode(page), WAIT).toBe("isolated");

    await page.getByRole("button", { name: "Profiles ▾" }).click();
    await page.locator('[data-profile="Calm"]').getByRole("button", { name: "Load" }).click();
    const reloaded = page.waitForEvent("load");
    await page.locator(".ht-modal").getByRole("button", { name: "Load" }).click();
    await reloaded;
    await page.locator(".ht-menubar").waitFor(WAIT);
    expect(await marginMode(page)).toBe("cross");
    expect(
      Object.keys(JSON.parse((await stored(page, "ht.settings.profiles.v1")) ?? "{}")),
    ).toEqual(["Calm"]);
    await page.close();
  }, 60_000);
});

describe("the risk guards", () => {
  it("read Loading… until the gate answers, then save a limit the gate enforces before the stand-in", async () => {
    expect(
      await ask(e2e.core, "set_api_keys", {
        apiKey: KEY,
        apiSecret: SECRET,
        testnet: false,
        symbol: SYMBOL,
      }),
    ).toBeNull();

    // The page's first `get_risk_state` answers only when the test lets it.
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const page = await openMain(e2e.core, (core) => ({
      ...core,
      invoke: async (cmd, args) => {
        if (cmd === "get_risk_state") await held;
        return core.invoke(cmd, args);
      },
    }));
    await openSettingsAt(page, "Settings", "Trading");
    await unfold(page, "Guards");
    const save = row(page, "trading.guards").locator(".ht-riskpane__save button");
    expect(await save.textContent()).toBe("Loading…");
    expect(await save.isDisabled()).toBe(true);
    release();
    await expect.poll(() => save.textContent(), WAIT).toBe("Save guards");

    await row(page, "trading.guards").getByLabel("Max position, USD").fill("2500");
    await save.click();
    await expect
      .poll(() => row(page, "trading.guards").locator(".ht-riskpane__status").textContent(), WAIT)
      .toBe("Saved");
    expect(await ask(e2e.core, "get_risk_state")).toMatchObject({ maxPositionUsd: 2500 });

    const entry = await e2e.core.invoke("place_order", {
      symbol: SYMBOL,
      side: "BUY",
      orderType: "LIMIT",
      price: 1,
      qty: 3000,
      sl: 0.9,
      qtyStep: 0.001,
      priceTick: 0.0001,
      currentPositionUsd: 0,
    });
    expect(entry).toEqual({ err: "position $3000.00 exceeds the $2500.00 limit" });
    expect(await account.signed("/fapi/v1/openOrders", { symbol: SYMBOL })).toEqual([]);
    await page.close();
  }, 60_000);

  it("a core started on a damaged risk file shows the gate blocked until “Unlock trading…”", async () => {
    // The gate's commands wait for the terminal lock, which asks the keyring: the core runs in a
    // keyring session of its own, whose data folder gets the damaged file before the core starts.
    const damage = `mkdir -p "$XDG_DATA_HOME/${APP_DIR}" && printf '%s' '{"config": {"max_position_usd": ' > "$XDG_DATA_HOME/${APP_DIR}/risk_state.json" && exec "$0"`;
    const core = startCore(KEYRING_SESSION, { ...process.env, HT_ENDPOINTS: e2e.endpoints }, [
      "bash",
      "-c",
      damage,
      CORE_EXE,
    ]);
    extraCores.push(core);
    expect(await ask(core, "get_risk_state")).toMatchObject({ tradingBlocked: true });

    const page = await openMain(core);
    await openSettingsAt(page, "Settings", "Trading");
    await unfold(page, "Guards");
    const blocked = row(page, "trading.guards").locator(".ht-riskpane__blocked");
    await expect.poll(() => blocked.textContent(), WAIT).toContain("Trading is blocked");
    await blocked.getByRole("button", { name: "Unlock trading…" }).click();
    await page.locator(".ht-modal").getByRole("button", { name: "Unlock trading" }).click();
    await expect.poll(() => blocked.count(), WAIT).toBe(0);
    expect(await ask(core, "get_risk_state")).toMatchObject({ tradingBlocked: false });
    expect(
      await row(page, "trading.guards").locator(".ht-riskpane__status").allTextContents(),
    ).toEqual([]);
    await page.close();
  }, 60_000);
});

describe("the exchange-key form", () => {
  it("keeps a Binance key only once the stand-in accepted it, and shows its balance and hint", async () => {
    const core = startCore(KEYRING_SESSION, { ...process.env, HT_ENDPOINTS: e2e.endpoints }, [
      CORE_EXE,
    ]);
    extraCores.push(core);
    const page = await openMain(core);
    await openSettingsAt(page, "Settings", "System");
    await unfold(page, "Connections");
    const form = row(page, "system.connections");
    const status = form.locator(".ht-keyform__status");
    const typeKey = async (secret: string) => {
      await form.getByLabel("API key", { exact: true }).fill(KEY);
      await form.getByLabel("API secret", { exact: true }).fill(secret);
      await form.getByRole("button", { name: "Save", exact: true }).click();
    };

    // A secret the venue does not know: its refusal, and nothing kept.
    await typeKey("not-the-secret");
    await expect.poll(() => status.textContent(), WAIT).toMatch(/^Error: binance .*-1022/);
    expect(await ask(core, "local_key_hint", { venue: "binance" })).toBeNull();
    expect(await form.getByLabel("API secret", { exact: true }).getAttribute("type")).toBe(
      "password",
    );

    await typeKey(SECRET);
    await expect.poll(() => status.textContent(), WAIT).toBe("Saved to the OS keychain");
    const hint = (await ask(core, "local_key_hint", { venue: "binance" })) as string;
    expect(hint.startsWith(KEY.slice(0, 4))).toBe(true);
    await expect.poll(() => form.textContent(), WAIT).toContain(hint);
    expect(await page.content()).not.toContain(SECRET);

    await form.getByRole("button", { name: "Test connection" }).click();
    await expect.poll(() => status.textContent(), WAIT).toBe("OK, USDT balance: 10,000.00");
    // The title bar reads the stored key's balance when the window opens.
    await page.reload();
    await expect
      .poll(() => page.locator(".ht-balance__btn").textContent(), WAIT)
      .toBe("Balance$10,000.00");
    await page.close();
  }, 60_000);
});
