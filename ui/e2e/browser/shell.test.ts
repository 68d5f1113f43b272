// The main window's shell in the built pages against the scripted fake core: the close
// confirmation with its texts, the status bar and title row following scripted feed-health
// events, and the menus opening settings, panels and layout templates.

import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { openWithFakeCore, pagesPerFile, resetStorage } from "./harness";

const ui = pagesPerFile();

const CORE = `{
  lock_status: () => ({ enabled: false, unlocked: true }),
  get_session: () => ({ token: "t-1", user: { id: 1, nickname: "Ann" } }),
  installer_language: () => "en",
  get_risk_state: () => ({ dailyPnlUsd: 12.5, tradingBlocked: false, blockedReason: null }),
  "window:is_maximized": () => false,
  "window:get_all_windows": () => ["main", "dock-a", "dock-b", "dock-c"],
  "window:close": () => null,
  "window:destroy": () => null,
  "webview:create_webview_window": () => null,
  "window:set_position": () => null,
  "window:set_size": () => null,
}`;

/** The signed-in main window with `stored` in local storage (tips already seen, and the one-time
 *  purge of registered dock windows done, so that the registry given stands and is restored). */
async function openShell(stored: Record<string, string> = {}): Promise<Page> {
  const page = await openWithFakeCore(ui.browser, CORE);
  // The maker's service answers, with nothing to give: the dock's trading session asks it for
  // the coin's volume profile at start, and without any answer the server cell would read down.
  await page.route(
    (url) => url.hostname === "api.halvern.io",
    (route) => route.fulfill({ status: 404, contentType: "application/json", body: "{}" }),
  );
  await page.goto(`${ui.server.origin}/index.html`);
  await page.locator(".ht-rail").waitFor({ timeout: 10_000 });
  await resetStorage(page, {
    "ht.firstRunTips.seen.v1": "1",
    "ht.secondaryWindows.purged-2026-09-20": "1",
    ...stored,
  });
  await page.reload();
  await page.locator(".ht-rail").waitFor({ timeout: 10_000 });
  return page;
}

const calls = (page: Page) =>
  page.evaluate(() =>
    (window.__htFakeIpc?.calls ?? [])
      .map((c) => c.command)
      .filter(
        (c) => c === "window:close" || c === "window:destroy" || c === "window:get_all_windows",
      ),
  );

const registry = (n: number) =>
  JSON.stringify(Array.from({ length: n }, (_, i) => ({ winId: `w${i}`, symbol: "BTCUSDT" })));

describe("closing the main window", () => {
  it("closes at once when no dock window is registered", async () => {
    const page = await openShell();
    await page.getByRole("button", { name: "Close", exact: true }).click();
    await expect.poll(() => calls(page)).toEqual(["window:close"]);
    expect(await page.locator(".ht-modal").count()).toBe(0);
    await page.close();
  });

  it("runs the same flow for the window system's close request (Alt+F4)", async () => {
    const page = await openShell({ "ht.secondaryWindows": registry(2) });
    await page.evaluate(() => window.__htFakeIpc?.emit("window:close-requested", null));
    await expect
      .poll(() => page.getByRole("dialog").locator(".ht-modal__body").textContent())
      .toMatch(/^2 pop-out windows will close too\./);
    expect(await calls(page)).toEqual([]);
    await page.evaluate(() => localStorage.removeItem("ht.secondaryWindows"));
    await page.keyboard.press("Escape");
    await page.evaluate(() => window.__htFakeIpc?.emit("window:close-requested", null));
    await expect.poll(() => calls(page)).toEqual(["window:close"]);
    await page.close();
  });

  it("asks first with one registered window, in the singular, and Cancel leaves everything open", async () => {
    const page = await openShell({ "ht.secondaryWindows": registry(1) });
    await page.getByRole("button", { name: "Close", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await expect
      .poll(() => dialog.locator(".ht-modal__title").textContent())
      .toBe("Close the terminal");
    expect(await dialog.locator(".ht-modal__body").textContent()).toBe(
      "1 pop-out window will close too. Their layout and position are saved — they reopen where they are on the next launch.",
    );
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => page.locator(".ht-modal").count()).toBe(0);
    // Escape cancels too.
    await page.getByRole("button", { name: "Close", exact: true }).click();
    await page.locator(".ht-modal").waitFor();
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".ht-modal").count()).toBe(0);
    expect(await calls(page)).toEqual([]);
    await page.close();
  });

  it("with three windows, Close all marks the shutdown, closes the dock windows and destroys the main one", async () => {
    const page = await openShell({ "ht.secondaryWindows": registry(3) });
    await page.getByRole("button", { name: "Close", exact: true }).click();
    const dialog = page.getByRole("dialog");
    expect(await dialog.locator(".ht-modal__body").textContent()).toMatch(
      /^3 pop-out windows will close too\./,
    );
    const before = Date.now();
    await dialog.getByRole("button", { name: "Close all" }).click();
    await expect
      .poll(() => calls(page))
      .toEqual([
        "window:get_all_windows",
        "window:close",
        "window:close",
        "window:close",
        "window:destroy",
      ]);
    const closed = await page.evaluate(() =>
      (window.__htFakeIpc?.calls ?? [])
        .filter((c) => c.command === "window:close")
        .map((c) => c.args.label),
    );
    expect(closed).toEqual(["dock-a", "dock-b", "dock-c"]);
    const mark = Number(await page.evaluate(() => localStorage.getItem("ht.sessionShutdown")));
    expect(mark).toBeGreaterThanOrEqual(before - 5_000);
    await page.close();
  });
});

describe("the status bar and the title row", () => {
  const emit = (page: Page, event: string, payload: unknown) =>
    page.evaluate(([e, p]) => window.__htFakeIpc?.emit(e as string, p), [event, payload] as const);

  it("shows the feed and server cells, and follows scripted feed-health frames", async () => {
    const page = await openShell({
      "ht.uiPrefs.v1": JSON.stringify({ showFeedDot: true, showRisk: true }),
    });
    const bar = page.locator(".ht-statusbar");
    await expect.poll(() => bar.textContent()).toMatch(/^FEED.*SERVER ok.*BINANCE.*seq —.*— fps/);
    const dot = page.locator(".ht-topbar__feed");
    expect(await dot.getAttribute("data-tip")).toBe("Feed live");

    const frame = {
      symbol: "BTCUSDT",
      venue: "binance",
      depth5s: 0,
      trades5s: 0,
      lastTradeAgeMs: 100,
      resyncs: 0,
      skewMs: 150,
    };
    await emit(page, "feedHealth", frame);
    await expect.poll(() => dot.getAttribute("data-state")).toBe("down");
    expect(await dot.getAttribute("data-tip")).toBe("order book not updating");
    await emit(page, "feedHealth", { ...frame, depth5s: 3 });
    await expect.poll(() => dot.getAttribute("data-state")).toBe("slow");
    expect(await dot.getAttribute("data-tip")).toBe("order book updating slowly");

    // The telemetry of a ladder of the coin and venue shown: the latency is corrected by the
    // last frame's clock skew.
    await page.evaluate(() => {
      const ladder = document.createElement("div");
      ladder.className = "ht-ladder-panel";
      ladder.dataset.symbol = "BTCUSDT";
      ladder.dataset.venue = "binance";
      const c = document.createElement("canvas");
      c.setAttribute("data-fps", "60");
      c.setAttribute("data-seq", "4242");
      c.setAttribute("data-latency-ms", "500");
      c.setAttribute("data-feed-age-ms", "80");
      c.id = "probe";
      ladder.appendChild(c);
      document.body.appendChild(ladder);
    });
    const feed = bar.locator(".ht-statusitem").first();
    await expect.poll(() => feed.textContent()).toBe("FEED 650ms");
    expect(await feed.locator(".ht-conn").getAttribute("data-state")).toBe("slow");
    await expect.poll(() => bar.textContent()).toMatch(/seq 4242.*60 fps/);
    await page.evaluate(() =>
      document.getElementById("probe")?.setAttribute("data-feed-age-ms", "7000"),
    );
    await expect.poll(() => feed.textContent()).toBe("FEED stale 7s");
    expect(await feed.locator(".ht-conn").getAttribute("data-state")).toBe("down");
    await page.close();
  });

  it("replaces the risk badge with each riskState event", async () => {
    const page = await openShell();
    const risk = page.locator(".ht-topbar__risk");
    await expect.poll(() => risk.textContent()).toBe("Risk OK");
    await emit(page, "riskState", {
      dailyPnlUsd: -310,
      tradingBlocked: true,
      blockedReason: "Daily loss limit reached",
    });
    await expect.poll(() => risk.textContent()).toBe("Daily loss limit reached");
    expect(await risk.getAttribute("data-tip")).toBe("Real account risk gate");
    await page.close();
  });
});

describe("the menus", () => {
  const menu = (page: Page, name: string) =>
    page.getByRole("button", { name, exact: true }).first();
  const item = (page: Page, name: string) =>
    page.locator(".ht-menubar__item", { hasText: name }).first();
  const storedTree = (page: Page) =>
    page.evaluate(() => localStorage.getItem("ht.dockTree.v2") ?? "");

  it("opens settings at the chosen section, and a press on the scrim closes them", async () => {
    const page = await openShell();
    await menu(page, "Settings").click();
    await item(page, "Appearance").click();
    const box = page.locator(".ht-settings-box");
    expect(await box.getAttribute("data-section")).toBe("appearance");
    expect(await page.locator(".ht-menubar__drop").count()).toBe(0);
    // No rail item is current while the overlay is open.
    expect(await page.locator('.ht-rail__btn[aria-current="true"]').count()).toBe(0);
    await page.mouse.click(3, 400);
    await expect.poll(() => box.count()).toBe(0);
    await menu(page, "Help").click();
    await item(page, "About").click();
    expect(await box.getAttribute("data-section")).toBe("system");
    await page.close();
  });

  it("adds a panel by a press on its item without movement, as a click did", async () => {
    const page = await openShell();
    await menu(page, "Windows").click();
    await item(page, "Add panel").click();
    const chart = item(page, "Chart");
    const at = await chart.boundingBox();
    if (!at) throw new Error("no Chart item");
    await page.mouse.move(at.x + 10, at.y + 5);
    await page.mouse.down();
    // The drag item reacts to the press: the menu is gone before the release.
    await expect.poll(() => page.locator(".ht-menubar__drop").count()).toBe(0);
    await page.mouse.up();
    // Into an empty workspace the panel goes straight in.
    await expect.poll(() => storedTree(page)).toContain('"panels":["chart"]');
    await page.close();
  });

  it("applies a template to this window from the open symbols, and a blank layout as custom", async () => {
    const page = await openShell({
      "ht.lastSymbol": "ETHUSDT",
      "ht.symbolTabs": JSON.stringify(["BTCUSDT", "ETHUSDT"]),
    });
    await menu(page, "Windows").click();
    await item(page, "Template").click();
    await item(page, "Quad · ladders on top — this window").click();
    await expect.poll(() => storedTree(page)).toContain("ladder:ETHUSDT:");
    const tree = await storedTree(page);
    expect(tree).toContain("ladder:BTCUSDT:");
    expect(tree.indexOf("ETHUSDT")).toBeLessThan(tree.indexOf("BTCUSDT"));
    await menu(page, "Windows").click();
    await item(page, "Template").click();
    expect(await item(page, "Quad · ladders on top — this window").textContent()).toMatch(/^✓ /);
    expect(await item(page, "Saved layouts").getAttribute("aria-disabled")).toBe("true");
    await item(page, "New blank layout").click();
    await expect.poll(() => storedTree(page)).toContain("ladder::");
    expect(await page.evaluate(() => localStorage.getItem("ht.layout.v1"))).toContain('"custom"');
    await page.close();
  });
});
