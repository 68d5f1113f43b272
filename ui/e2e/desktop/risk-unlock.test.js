// Ending the daily loss lock by typing 0, in the real window with the real pointer and keyboard
// (xdotool): under a lock in force, the Trading settings' guards ask the same "Unlock trading?" as
// "Unlock trading…" before they save a daily limit of 0; "Cancel" saves nothing and the gate stays
// locked with its limit, "Unlock trading" saves it and the lock ends. The gate is read back
// through the core's own `get_risk_state`. The offline demo starts the terminal twice
// (HT_DEMO_RUNS) on one data folder: between the runs the folder gets a risk file holding today's
// lock, which the second run reads at start.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import {
  boxOf,
  clickToQuit,
  closeAsWindowManager,
  desktopPoint,
  startTerminal,
  waitFor,
  xdotool,
} from "./terminal.js";

const here = dirname(fileURLToPath(import.meta.url));
const DEMO = join(here, "..", "..", "..", "scripts", "demo");
const DAY_MS = 86_400_000;
const GUARDS = '[data-setting="trading.guards"]';
const LIMIT = `${GUARDS} input[aria-label="Daily loss limit, USD (0 = off)"]`;

let terminal;
let page;

/** The data folder a running program was started with. */
function dataHomeOf(pid) {
  const entry = readFileSync(`/proc/${pid}/environ`, "utf8")
    .split("\0")
    .find((e) => e.startsWith("XDG_DATA_HOME="));
  return entry.slice("XDG_DATA_HOME=".length);
}

/** The gate's file with 12 USD lost today against a limit of 10: locked until the next midnight. */
function lockedRiskFile(now) {
  const day = Math.floor(now / DAY_MS);
  return `{
  "config": {
    "require_sl": false,
    "max_position_usd": 10000,
    "daily_loss_limit_usd": 10,
    "max_orders_per_sec": 10,
    "tilt_loss_streak": 3,
    "tilt_window_min": 10,
    "tilt_lock_min": 30
  },
  "realized_loss_today_usd": 12,
  "loss_day_index": ${day},
  "locked_until_ms": ${(day + 1) * DAY_MS},
  "tilt_locked_until_ms": null,
  "recent_loss_ts_ms": []
}`;
}

before(async () => {
  // The first run keeps its gate in the file every few seconds until it ends, so the lock is
  // written only once it has ended; the second run starts once the lock is there.
  const restartWhen = join(mkdtempSync(join(tmpdir(), "ht-risk-unlock-")), "restart");
  terminal = await startTerminal({
    launcher: DEMO,
    env: { HT_DEMO_SEED: "31", HT_DEMO_RUNS: "2", HT_DEMO_RESTART_WHEN: restartWhen },
  });
  const firstPid = terminal.programPid();
  const folder = join(dataHomeOf(firstPid), "io.halvern.terminal");
  // The main window's close, as the window manager asks for it; the launcher starts it again.
  const first = terminal.page;
  await waitFor("the main window's title", 30000, () =>
    first.evaluate(async () => (await window.__htIpc.invoke("window:title")) === "Main terminal"),
  );
  await closeAsWindowManager(first, firstPid);
  const closeAll = await first
    .$("xpath/.//div[contains(@class,'ht-modal')]//button[normalize-space()='Close all']")
    .catch(() => null);
  if (closeAll) await clickToQuit(closeAll);
  await waitFor("the first run's end", 30000, async () => !existsSync(`/proc/${firstPid}`));
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "risk_state.json"), lockedRiskFile(Date.now()));
  writeFileSync(restartWhen, "");
  await terminal.browser.disconnect().catch(() => {});
  const next = await terminal.attachToNext(firstPid);
  terminal.browser = next.browser;
  page = next.page;
  await page.waitForSelector(".ht-rail", { timeout: 30000 });
  await page.evaluate(() => {
    localStorage.setItem("ht.firstRunTips.seen.v1", "1");
    localStorage.setItem("ht.secondaryWindows.purged-2026-09-20", "1");
  });
  await page.reload();
  await page.waitForSelector(".ht-menubar", { timeout: 30000 });
  await page.evaluate(async () => {
    await window.__htIpc.invoke("window:unmaximize");
    await window.__htIpc.invoke("window:set_position", { x: 0, y: 0 });
    await window.__htIpc.invoke("window:set_size", { width: 1300, height: 860 });
  });
  await waitFor("the window at its size", 15000, () =>
    page.evaluate(() => window.innerWidth === 1300),
  );
});
after(async () => {
  await terminal?.browser.disconnect().catch(() => {});
  await terminal?.stop();
});

const gate = () => page.evaluate(() => window.__htIpc.invoke("get_risk_state"));

/** A click of the real pointer in the middle of the first element `selector` matches (with the
 *  text `text` when given). */
async function press(selector, text) {
  const box = await waitFor(`${selector} ${text ?? ""}`, 15000, () =>
    text === undefined
      ? boxOf(page, selector)
      : page.evaluate(
          (sel, t) => {
            const e = [...document.querySelectorAll(sel)].find(
              (x) => x.textContent.trim().startsWith(t) && x.getBoundingClientRect().width > 0,
            );
            if (!e) return null;
            const r = e.getBoundingClientRect();
            return { x: r.left, y: r.top, width: r.width, height: r.height };
          },
          selector,
          text,
        ),
  );
  const p = await desktopPoint(page, { x: box.x + box.width / 2, y: box.y + box.height / 2 });
  await xdotool("mousemove", p.x, p.y);
  await xdotool("click", 1);
}

const modalTitle = () =>
  page.evaluate(() => document.querySelector(".ht-modal .ht-modal__title")?.textContent ?? null);

test("a daily limit of 0 under the lock asks to unlock before it is saved", async () => {
  const locked = await gate();
  assert.equal(locked.tradingBlocked, true, JSON.stringify(locked));
  assert.equal(locked.blockedReason, "daily loss limit");
  assert.equal(locked.dailyLossLimitUsd, 10);

  await page.bringToFront();
  await press(".ht-menubar__btn", "Settings");
  await press(".ht-menubar__item", "Trading");
  await page.waitForSelector(".ht-settings-mid", { timeout: 15000 });
  const head = await waitFor("the Guards card", 15000, () =>
    page.evaluate(() => {
      const h = [...document.querySelectorAll(".ht-setcard__hd")].find((e) =>
        e.textContent.includes("Guards"),
      );
      return h ? (h.getAttribute("aria-expanded") ?? "none") : null;
    }),
  );
  if (head === "false") await press(".ht-setcard__hd", "Guards");
  await page.waitForSelector(`${GUARDS} .ht-riskpane__blocked`, { timeout: 15000 });
  await waitFor("the gate's limit in the field", 15000, () =>
    page.$eval(LIMIT, (e) => e.value === "10"),
  );

  // The trader selects the limit and types 0, then saves.
  await press(LIMIT);
  await xdotool("key", "ctrl+a");
  await xdotool("type", "0");
  await waitFor("0 in the field", 10000, () => page.$eval(LIMIT, (e) => e.value === "0"));
  await press(`${GUARDS} button`, "Save guards");
  await waitFor(
    "the unlock question",
    10000,
    async () => (await modalTitle()) === "Unlock trading?",
  );
  const confirmLabel = await page.$$eval(".ht-modal__ft button", (b) =>
    b.map((x) => x.textContent.trim()),
  );
  assert.deepEqual(confirmLabel, ["Cancel", "Unlock trading"]);
  const asked = await gate();
  assert.equal(asked.dailyLossLimitUsd, 10, "nothing is saved before the answer");
  assert.equal(asked.tradingBlocked, true);

  // "Cancel": nothing is saved, the lock stays.
  await press(".ht-modal__ft button", "Cancel");
  await waitFor("the question closed", 10000, async () => (await modalTitle()) === null);
  const kept = await gate();
  assert.equal(kept.dailyLossLimitUsd, 10);
  assert.equal(kept.tradingBlocked, true);

  // Saved again and confirmed: the limit is 0 and the lock has ended.
  await press(`${GUARDS} button`, "Save guards");
  await waitFor(
    "the unlock question",
    10000,
    async () => (await modalTitle()) === "Unlock trading?",
  );
  await press(".ht-modal__ft button", "Unlock trading");
  const unlocked = await waitFor("the lock ended", 15000, async () => {
    const s = await gate();
    return s.dailyLossLimitUsd === 0 && !s.tradingBlocked ? s : null;
  });
  assert.equal(unlocked.lockedUntilMs, null);
  await waitFor("the blocked line gone", 15000, async () =>
    page.evaluate((sel) => document.querySelector(`${sel} .ht-riskpane__blocked`) === null, GUARDS),
  );
});
