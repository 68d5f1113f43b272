// The built pages in a real browser: every routing query reaches its root view, a first start
// takes the installer's language, and a core that cannot read the system keyring gets the keyring
// screen in front of the terminal.

import { describe, expect, it } from "vitest";
import { openWithFakeCore, pagesPerFile, seedStorage, servePages } from "./harness";

const ui = pagesPerFile();

// Open, signed out, English already chosen.
const SIGNED_OUT = `{
  lock_status: () => ({ enabled: false, unlocked: true }),
  get_session: () => null,
  installer_language: () => "en",
}`;

describe("routing by query string", () => {
  it.each([
    ["", "Sign in"],
    // Signed out, every secondary window says so instead of showing its panels.
    ["?popoutInstance=17", "no active session"],
    ["?graphBot=script-9", "no active session"],
    ["?popoutSymbol=SOLUSDT&focusPrice=142.5&layout=focus", "no active session"],
    ["?dock=lx4k2&seedKind=ladder&seedSymbol=BTCUSDT", "no active session"],
    ["?popoutInstance=17&popoutSymbol=SOLUSDT", "no active session"],
  ])("index.html%s shows %j", async (query, shown) => {
    const page = await openWithFakeCore(ui.browser, SIGNED_OUT);
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(`${ui.server.origin}/index.html${query}`);
    await page.getByText(shown, { exact: false }).first().waitFor({ timeout: 10_000 });
    const root = await page.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      density: document.documentElement.dataset.density,
      lang: document.documentElement.lang,
      title: document.title,
    }));
    expect(root).toEqual({
      theme: "dark",
      density: "comfortable",
      lang: "en",
      title: "Halvern Terminal",
    });
    expect(errors).toEqual([]);
    await page.close();
  });

  it("shows only the placement frame on a transparent page for the ghost, even with dock", async () => {
    const page = await openWithFakeCore(ui.browser, SIGNED_OUT);
    await page.goto(`${ui.server.origin}/index.html?ghost=1&dock=lx4k2`);
    const frame = page.locator("#root > div");
    await frame.waitFor({ timeout: 10_000 });
    const look = await frame.evaluate((el) => {
      const s = getComputedStyle(el);
      return {
        position: s.position,
        inset: [s.top, s.right, s.bottom, s.left],
        border: s.borderTopWidth + " " + s.borderTopStyle,
        radius: s.borderTopLeftRadius,
        sizing: s.boxSizing,
        body: getComputedStyle(document.body).backgroundColor,
        text: document.body.innerText.trim(),
      };
    });
    expect(look).toEqual({
      position: "fixed",
      inset: ["4px", "4px", "4px", "4px"],
      border: "2px solid",
      radius: "6px",
      sizing: "border-box",
      body: "rgba(0, 0, 0, 0)",
      text: "",
    });
    // No lock gate and no session: the frame asks the core nothing beyond the boot's language.
    const calls = await page.evaluate(() => window.__htFakeIpc?.calls.map((c) => c.command));
    expect(calls?.filter((c) => c !== "installer_language")).toEqual([]);
    await page.close();
  });
});

describe("the first start", () => {
  it("stores Russian from the installer, reloads once and asks no more", async () => {
    // A server of its own is an origin of its own, so no earlier page has stored a language.
    const fresh = await servePages();
    const page = await openWithFakeCore(
      ui.browser,
      `{
        lock_status: () => ({ enabled: false, unlocked: true }),
        get_session: () => null,
        installer_language: () => "ru",
      }`,
    );
    let documents = 0;
    page.on("request", (r) => {
      if (r.resourceType() === "document") documents += 1;
    });
    await page.goto(`${fresh.origin}/index.html`);
    await page.getByText("Войти").waitFor({ timeout: 10_000 });
    expect(documents).toBe(2);
    const after = await page.evaluate(() => ({
      stored: localStorage.getItem("hr_lang"),
      lang: document.documentElement.lang,
      asked: window.__htFakeIpc?.calls.some((c) => c.command === "installer_language"),
    }));
    expect(after).toEqual({ stored: "ru", lang: "ru", asked: false });
    await page.close();
    await fresh.close();
  });

  it("paints the default theme before the first render", async () => {
    const page = await openWithFakeCore(ui.browser, SIGNED_OUT);
    await page.goto(`${ui.server.origin}/index.html`);
    await page.getByText("Sign in").waitFor({ timeout: 10_000 });
    const paint = await page.evaluate(() => ({
      inline: document.documentElement.style.getPropertyValue("--void"),
      body: getComputedStyle(document.body).backgroundColor,
      font: getComputedStyle(document.body).fontFamily,
    }));
    expect(paint.inline).toBe("#0C0F13");
    expect(paint.body).toBe("rgb(12, 15, 19)");
    expect(paint.font).toMatch(/^Inter,/);
    await page.close();
  });
});

describe("reduced motion", () => {
  it("shortens every duration token and transition when the system asks for it", async () => {
    const page = await openWithFakeCore(ui.browser, SIGNED_OUT);
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.goto(`${ui.server.origin}/index.html`);
    const button = page.getByRole("button", { name: "Sign in" });
    await button.waitFor({ timeout: 10_000 });
    const motion = await button.evaluate((el) => {
      const root = getComputedStyle(document.documentElement);
      return {
        base: root.getPropertyValue("--dur-base").trim(),
        spring: root.getPropertyValue("--ease-spring").trim(),
        transition: getComputedStyle(el).transitionDuration.split(",")[0],
      };
    });
    expect(motion).toEqual({ base: "1ms", spring: "linear", transition: "1e-05s" });
    await page.close();
  });
});

describe("a core without the system keyring", () => {
  it("shows the keyring screen with the reason, asks again on Retry, then opens the terminal", async () => {
    // The core's refusal while no Secret Service answers; signed in, tips already seen.
    const page = await openWithFakeCore(
      ui.browser,
      `{
        lock_status: () => {
          throw "system keyring unavailable: Could not connect: No such file or directory";
        },
        get_session: () => ({ token: "t-1", user: { id: 1, nickname: "Ann" } }),
        installer_language: () => "en",
      }`,
    );
    await page.addInitScript(seedStorage({ "ht.firstRunTips.seen.v1": "1" }));
    await page.goto(`${ui.server.origin}/index.html`);
    await page.getByText("The system keyring is unavailable").waitFor({ timeout: 10_000 });
    expect(await page.getByRole("alert").textContent()).toBe(
      "Could not connect: No such file or directory",
    );
    await page.getByText("gnome-keyring", { exact: false }).waitFor();
    expect(await page.locator(".ht-rail").count()).toBe(0);
    const asked = () =>
      page.evaluate(
        () => window.__htFakeIpc?.calls.filter((c) => c.command === "lock_status").length,
      );
    expect(await asked()).toBe(1);

    await page.getByRole("button", { name: "Retry" }).click();
    await expect.poll(asked).toBe(2);
    await page.getByRole("button", { name: "Retry" }).waitFor();
    expect(await page.locator(".ht-rail").count()).toBe(0);

    await page.getByRole("button", { name: "Continue without trading" }).click();
    await page.locator(".ht-rail").waitFor({ timeout: 10_000 });
    expect(await page.getByText("The system keyring is unavailable").count()).toBe(0);
    await page.close();
  });
});
