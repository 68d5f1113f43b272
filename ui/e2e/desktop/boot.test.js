// The real main window runs the interface boot: appearance before the first render, then the
// lock gate and the session gate of the main window.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startTerminal } from "./terminal.js";

let terminal;
before(async () => {
  terminal = await startTerminal();
});
after(async () => {
  await terminal?.browser.disconnect();
  await terminal?.stop();
});

test("the main window boots into the session gate in the dark theme", async () => {
  const { page } = terminal;
  // Signed out (no session in a fresh data folder): the gate ends on the sign-in screen.
  await page.waitForFunction(
    () => [...document.querySelectorAll("button")].some((b) => b.textContent === "Sign in"),
    { timeout: 20000 },
  );
  const state = await page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    lang: document.documentElement.lang,
    painted: document.documentElement.style.getPropertyValue("--void"),
    background: getComputedStyle(document.body).backgroundColor,
    brand: document.querySelector(".app-gate__brand")?.textContent,
    tooltips: document.querySelectorAll("body > .ht-tooltip").length,
  }));
  assert.deepEqual(state, {
    theme: "dark",
    lang: "en",
    painted: "#0C0F13",
    background: "rgb(12, 15, 19)",
    brand: "Halvern Terminal",
    tooltips: 1,
  });
  const dir = process.env.HT_SCREENSHOT_DIR ?? ".";
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, "main-window-session-gate.png") });
});
