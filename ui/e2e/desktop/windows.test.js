// Dock windows in the real program: the registered ones reopen after sign-in (twelve at most, the
// rest forgotten with their keys) at their stored bounds, and a window closed by the trader leaves
// nothing of itself in storage. The offline demo signs in without a browser.
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startTerminal, waitFor } from "./terminal.js";

const DEMO = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "scripts", "demo");

let terminal;
before(async () => {
  terminal = await startTerminal({ launcher: DEMO, env: { HT_DEMO_SEED: "9" } });
});
after(async () => {
  await terminal?.browser.disconnect().catch(() => {});
  await terminal?.stop();
});

const dockLabels = (page) =>
  page.evaluate(async () =>
    (await window.__htIpc.invoke("window:get_all_windows")).filter((l) => l.startsWith("dock-")),
  );

test("fourteen registered windows reopen as twelve at their bounds; a user close forgets one", async () => {
  const { page } = terminal;
  await page.waitForSelector(".ht-rail", { timeout: 30000 });
  await page.evaluate(() => {
    localStorage.setItem("ht.firstRunTips.seen.v1", "1");
    localStorage.setItem("ht.secondaryWindows.purged-2026-09-20", "1");
    const list = Array.from({ length: 14 }, (_, i) => ({
      winId: `w${i}`,
      symbol: "ETHUSDT",
      kind: "watchlist",
    }));
    localStorage.setItem("ht.secondaryWindows", JSON.stringify(list));
    localStorage.setItem("ht.sec.w13.dockTree", "{}");
    localStorage.setItem(
      "ht.sec.w0.bounds",
      JSON.stringify({ x: 120, y: 90, width: 700, height: 480 }),
    );
  });
  // A new page of the main window restores once it is signed in.
  await page.reload();
  await waitFor("twelve dock windows", 60000, async () => (await dockLabels(page)).length === 12);
  assert.deepEqual(
    (await dockLabels(page)).sort(),
    Array.from({ length: 12 }, (_, i) => `dock-w${i}`).sort(),
  );
  const kept = await page.evaluate(() => ({
    ids: JSON.parse(localStorage.getItem("ht.secondaryWindows")).map((r) => r.winId),
    forgotten: localStorage.getItem("ht.sec.w13.dockTree"),
  }));
  assert.equal(kept.ids.length, 12);
  assert.equal(kept.forgotten, null);
  assert.deepEqual(
    await page.evaluate(() => window.__htIpc.invoke("window:outer_position", { label: "dock-w0" })),
    { x: 120, y: 90 },
  );

  // The trader closes one: its page forgets it and its keys, then destroys the window.
  const w1 = await waitFor("the page of dock-w1", 30000, async () =>
    (await terminal.browser.pages()).find((p) => p.url().includes("dock=w1&")),
  );
  await w1.waitForFunction(() => document.querySelector(".ht-terminal") !== null, {
    timeout: 30000,
  });
  await page.evaluate(() => window.__htIpc.invoke("window:close", { label: "dock-w1" }));
  await waitFor("dock-w1 closed", 15000, async () => !(await dockLabels(page)).includes("dock-w1"));
  const left = await page.evaluate(() => ({
    ids: JSON.parse(localStorage.getItem("ht.secondaryWindows")).map((r) => r.winId),
    keys: Object.keys(localStorage).filter((k) => k.startsWith("ht.sec.w1.")),
  }));
  assert.ok(!left.ids.includes("w1"));
  assert.deepEqual(left.keys, []);
});
