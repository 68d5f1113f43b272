// Two windows of the built pages on one event bus: a notification another window sends shows in
// the main window's corner lane and bell, and clicking the copy raises the sender through the
// bridge's window calls. Then the main window's command palette: opened by its keys, searched and
// picked from.

import { beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { openWithFakeCore, pagesPerFile, resetStorage } from "./harness";

const ui = pagesPerFile();
const pages = new Map<string, Page>();
const raised: string[] = [];

// Every window's core: signed in, with the shell's bus and window calls going through the test,
// which delivers an event to every open window (the sender included, as the shell does) and
// records which window was brought forward.
const CORE = `{
  lock_status: () => ({ enabled: false, unlocked: true }),
  get_session: () => ({ token: "t-1", user: { id: 1 } }),
  installer_language: () => "en",
  "event:emit": (a) => window.__htBus(a.event, a.payload),
  "window:unminimize": () => null,
  "window:set_focus": (a) => window.__htRaise(a.label),
}`;

const EXCHANGE_INFO = {
  symbols: ["BTCUSDT", "ETHFIUSDT", "ETHUSDT", "SOLUSDT"].map((symbol) => ({
    symbol,
    baseAsset: symbol.replace(/USDT$/, ""),
    contractType: "PERPETUAL",
    status: "TRADING",
    filters: [],
  })),
};

async function open(label: string, query: string): Promise<Page> {
  const page = await openWithFakeCore(ui.browser, CORE);
  // The universe of the palette, as the exchange would answer it.
  await page.route("https://fapi.binance.com/fapi/v1/exchangeInfo", (route) =>
    route.fulfill({
      status: 200,
      contentType: "application/json",
      headers: { "Access-Control-Allow-Origin": "*" },
      body: JSON.stringify(EXCHANGE_INFO),
    }),
  );
  pages.set(label, page);
  await page.goto(`${ui.server.origin}/index.html${query}`);
  return page;
}

beforeAll(async () => {
  await ui.browser.context.exposeBinding(
    "__htBus",
    async (_source, event: string, payload: unknown) => {
      for (const page of pages.values()) {
        await page.evaluate(([e, p]) => window.__htFakeIpc?.emit(e as string, p), [event, payload]);
      }
      return null;
    },
  );
  await ui.browser.context.exposeBinding("__htRaise", async (_source, label: string) => {
    raised.push(label);
    await pages.get(label)?.bringToFront();
    return null;
  });
});

describe("notifications across windows and the palette", () => {
  let main: Page;

  it("a card sent by another window shows in the main window's corner lane and raises its sender", async () => {
    main = await open("main", "");
    await resetStorage(main);
    await main.reload();
    await main.locator(".ht-dock").waitFor({ timeout: 10_000 });
    const dock = await open("dock-3", "?dock=3");
    await dock.locator(".ht-terminal").waitFor({ timeout: 10_000 });

    // What the dock window's panel store sends on push: the card's copy over the shell's bus.
    await dock.evaluate(() =>
      window.__htIpc?.invoke("event:emit", {
        event: "ht:toast",
        payload: {
          id: "dock-3:n1",
          kind: "fill",
          title: "Order filled",
          detail: "BTCUSDT buy 0.01 at 65000",
          createdAt: Date.now(),
          ttlMs: 60_000,
          from: "dock-3",
        },
      }),
    );

    const card = main.locator(".ht-toast-lane--window .ht-toast");
    await expect.poll(() => card.count()).toBe(1);
    expect(await card.textContent()).toContain("BTCUSDT buy 0.01 at 65000");
    // The copy carries no buttons of its sender.
    expect(await card.locator(".ht-toast__actions").count()).toBe(0);

    await main.getByRole("button", { name: "Notifications" }).click();
    expect(await main.locator(".ht-notif-row").textContent()).toContain("Order filled");
    await main.getByRole("button", { name: "Notifications" }).click();

    await card.click();
    await expect.poll(() => raised).toEqual(["dock-3"]);
    const calls = await main.evaluate(() =>
      (window.__htFakeIpc?.calls ?? []).filter(
        (c) => c.command.startsWith("window:unmin") || c.command === "window:set_focus",
      ),
    );
    expect(calls).toEqual([
      { command: "window:unminimize", args: { label: "dock-3" } },
      { command: "window:set_focus", args: { label: "dock-3" } },
    ]);
  });

  it("the palette opens on Ctrl+K and on a free Enter, finds a symbol and picks it", async () => {
    const dialog = main.getByRole("dialog", { name: "Command palette" });
    await main.locator("body").click({ position: { x: 5, y: 5 } });
    await main.keyboard.press("Control+k");
    await dialog.waitFor({ timeout: 5000 });
    await main.keyboard.press("Escape");
    await expect.poll(() => dialog.count()).toBe(0);

    // Enter on a button is the button's own.
    const bell = main.getByRole("button", { name: "Notifications" });
    await bell.focus();
    await main.keyboard.press("Enter");
    await expect.poll(() => bell.getAttribute("aria-expanded")).toBe("true");
    expect(await dialog.count()).toBe(0);
    await bell.click();
    await bell.blur();

    await main.keyboard.press("Enter");
    await dialog.waitFor({ timeout: 5000 });
    await main.keyboard.type("eth");
    const options = dialog.getByRole("option");
    await expect
      .poll(() => options.allTextContents())
      .toEqual([expect.stringContaining("ETHFIUSDT"), expect.stringContaining("ETHUSDT")]);
    await main.keyboard.press("ArrowDown");
    expect(await options.nth(1).getAttribute("aria-selected")).toBe("true");
    await main.keyboard.press("Enter");
    await expect.poll(() => dialog.count()).toBe(0);
  });

  it("a card shows once on every screen, the hidden terminal's included", async () => {
    await main.evaluate(() =>
      window.__htFakeIpc?.emit("ht:toast", {
        id: "dock-3:n2",
        kind: "warn",
        title: "Bot halted",
        detail: "",
        createdAt: Date.now(),
        ttlMs: 60_000,
        from: "dock-3",
      }),
    );
    const cards = main.locator(".ht-toast", { hasText: "Bot halted" });
    await expect.poll(() => cards.count()).toBe(1);
    // The terminal stays mounted, hidden, behind the journal.
    for (const screen of ["history", "terminal"]) {
      await main.locator(`.ht-rail__btn[data-rail-id="${screen}"]`).click();
      await expect
        .poll(() => main.locator(".ht-section-kept[data-hidden]").count())
        .toBe(screen === "terminal" ? 0 : 1);
      expect(await cards.count()).toBe(1);
      expect(await cards.isVisible()).toBe(true);
    }
  });
});
