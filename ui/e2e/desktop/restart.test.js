// What a restart keeps of a dock window: the main window's "Close all" closes it with the program
// but leaves its registry entry, bounds and tree, and the next start of the program on the same
// data folder and keyring reopens it at its bounds with its tree (the same panels, instance tags
// and all, not a fresh pair built from its seed). The offline demo starts the terminal twice
// (HT_DEMO_RUNS) inside one keyring session, service and set of stand-ins.
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { clickToQuit, closeAsWindowManager, startTerminal, waitFor } from "./terminal.js";

const here = dirname(fileURLToPath(import.meta.url));
const DEMO = join(here, "..", "..", "..", "scripts", "demo");

let terminal;
before(async () => {
  terminal = await startTerminal({
    launcher: DEMO,
    env: { HT_DEMO_SEED: "13", HT_DEMO_RUNS: "2" },
  });
});
after(async () => {
  await terminal?.browser.disconnect().catch(() => {});
  await terminal?.stop();
});

const dockPage = (browser, winId) =>
  waitFor(`the page of dock-${winId}`, 30000, async () =>
    (await browser.pages()).find((p) => p.url().includes(`dock=${winId}&`)),
  );

const panelIds = (page) =>
  waitFor("the dock window's panels", 30000, () =>
    page
      .evaluate(() =>
        [...document.querySelectorAll("[data-panel-id]")].map((e) =>
          e.getAttribute("data-panel-id"),
        ),
      )
      .then((ids) => (ids.length >= 2 ? ids.sort() : null)),
  );

test("Close all, restart: the dock window reopens at its bounds with its tree", async () => {
  const { page } = terminal;
  await page.waitForSelector(".ht-rail", { timeout: 30000 });
  await page.evaluate(() => {
    localStorage.setItem("ht.firstRunTips.seen.v1", "1");
    localStorage.setItem("ht.secondaryWindows.purged-2026-09-20", "1");
    localStorage.setItem(
      "ht.secondaryWindows",
      JSON.stringify([{ winId: "r1", symbol: "ETHUSDT", kind: "chart" }]),
    );
  });
  // A new page of the main window restores once it is signed in: the seed builds the pair.
  await page.reload();
  const dock = await dockPage(terminal.browser, "r1");
  const before = await panelIds(dock);
  assert.deepEqual(
    before.map((id) => id.split(":").slice(0, 2).join(":")),
    ["chart:ETHUSDT", "ladder:ETHUSDT"],
  );

  // Moved and resized by the trader: the page stores the place it was left at.
  await page.evaluate(async () => {
    await window.__htIpc.invoke("window:set_position", { label: "dock-r1", x: 410, y: 130 });
    await window.__htIpc.invoke("window:set_size", { label: "dock-r1", width: 820, height: 560 });
  });
  const bounds = await waitFor("the stored bounds", 15000, async () => {
    const b = JSON.parse(await page.evaluate(() => localStorage.getItem("ht.sec.r1.bounds")));
    return b?.x === 410 && b.width === 820 ? b : null;
  });

  // "Close all" from the main window's close, as the window manager asks for it.
  const firstPid = terminal.programPid();
  await waitFor("the main window's title", 15000, () =>
    page.evaluate(async () => (await window.__htIpc.invoke("window:title")) === "Main terminal"),
  );
  await closeAsWindowManager(page, firstPid);
  const modal = await page.waitForSelector(".ht-modal", { timeout: 15000 });
  const [closeAll] = await modal.$$("xpath/.//button[normalize-space()='Close all']");
  await clickToQuit(closeAll);
  await terminal.browser.disconnect().catch(() => {});

  // The launcher starts the program again on the same data folder and keyring.
  const next = await terminal.attachToNext(firstPid);
  terminal.browser = next.browser;
  await waitFor("dock-r1 reopened", 60000, async () => {
    const labels = await next.page.evaluate(() => window.__htIpc.invoke("window:get_all_windows"));
    return labels.includes("dock-r1");
  });
  const again = await dockPage(next.browser, "r1");
  assert.deepEqual(await panelIds(again), before);
  const place = await waitFor("the window at its stored place", 15000, async () => {
    const [pos, size] = await next.page.evaluate(() =>
      Promise.all([
        window.__htIpc.invoke("window:outer_position", { label: "dock-r1" }),
        window.__htIpc.invoke("window:outer_size", { label: "dock-r1" }),
      ]),
    );
    return pos.x === bounds.x && pos.y === bounds.y ? { ...pos, ...size } : null;
  });
  assert.deepEqual(place, bounds);
  const registry = await next.page.evaluate(() => localStorage.getItem("ht.secondaryWindows"));
  assert.deepEqual(
    JSON.parse(registry).map((r) => r.winId),
    ["r1"],
  );
});
