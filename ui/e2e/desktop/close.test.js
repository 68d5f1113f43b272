// The window system's close of the signed-in main window (Alt+F4, the window manager's or the
// taskbar's close) takes the road of the shell's close button: with pop-out windows registered the
// trader is asked first; "Cancel" keeps the program running, "Close all" ends it. The close message
// is the one a window manager sends (no window manager runs under Xvfb).
//
// The terminal runs as the offline demo, signed in, so that the shell with its close flow shows.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { clickToQuit, closeAsWindowManager, startTerminal, waitFor } from "./terminal.js";

const here = dirname(fileURLToPath(import.meta.url));
const DEMO = join(here, "..", "..", "..", "scripts", "demo");

let terminal;
before(async () => {
  terminal = await startTerminal({ launcher: DEMO, env: { HT_DEMO_SEED: "7" } });
});
after(async () => {
  await terminal?.browser.disconnect().catch(() => {});
  await terminal?.stop();
});

test("Alt+F4 asks before closing the pop-outs too; Cancel keeps the terminal, Close all ends it", async () => {
  const { page } = terminal;
  await page.waitForSelector(".ht-rail", { timeout: 30000 });
  // The signed-in page forgets the registry of an older version once, in an effect that can run
  // just after the rail shows: the pop-out is registered only after that, or it would be forgotten
  // and the close would not ask.
  await waitFor("the registry's one-time clean-up", 15000, () =>
    page.evaluate(() => localStorage.getItem("ht.secondaryWindows.purged-2026-09-20") === "1"),
  );
  await page.evaluate(() => {
    localStorage.setItem("ht.firstRunTips.seen.v1", "1");
    localStorage.setItem("ht.secondaryWindows", JSON.stringify([{ winId: "w1" }]));
  });
  // The shell's close listener is registered by an effect of the shell, which runs after the
  // rail's first paint: let two frames and a task pass so the effect has sent its listen call.
  // Calls over the bridge are served in order, so a call answered after that one was sent after
  // the listener reached the shell (the window's title is set from the page's start).
  await page.evaluate(
    () =>
      new Promise((done) =>
        requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0))),
      ),
  );
  await waitFor("the main window's title", 15000, () =>
    page.evaluate(async () => (await window.__htIpc.invoke("window:title")) === "Main terminal"),
  );

  await closeAsWindowManager(page, terminal.programPid());
  const modal = await page.waitForSelector(".ht-modal", { timeout: 15000 });
  assert.equal(await modal.$eval(".ht-modal__title", (e) => e.textContent), "Close the terminal");
  assert.match(await modal.$eval(".ht-modal__body", (e) => e.textContent), /^1 pop-out window /);
  const dir = process.env.HT_SCREENSHOT_DIR ?? ".";
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, "close-confirmation.png") });

  const [cancel] = await modal.$$("xpath/.//button[normalize-space()='Cancel']");
  await cancel.click();
  await page.waitForSelector(".ht-modal", { hidden: true, timeout: 15000 });
  // Still running, and the window still shown.
  assert.equal(await page.evaluate(() => window.__htIpc.invoke("window:is_visible")), true);

  await closeAsWindowManager(page, terminal.programPid());
  const again = await page.waitForSelector(".ht-modal", { timeout: 15000 });
  const [closeAll] = await again.$$("xpath/.//button[normalize-space()='Close all']");
  await clickToQuit(closeAll);
  const code = await Promise.race([
    terminal.exited,
    new Promise((_, reject) =>
      setTimeout(() => reject(new Error("the terminal did not end")), 30000),
    ),
  ]);
  assert.equal(code, 0, terminal.output());
});
