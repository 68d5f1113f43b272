// Dock windows in the real program: the registered ones reopen after sign-in (twelve at most, the
// rest forgotten with their keys) at their stored bounds, and a window closed by the trader leaves
// nothing of itself in storage; pop-outs open in their opener's colour and for a coin the main
// window has nowhere to show. The offline demo signs in without a browser.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { startTerminal, waitFor } from "./terminal.js";

const DEMO = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "scripts", "demo");

// The colour on screen at a desktop point, as six hex digits.
const PIXEL = `
import sys
from Xlib import X, display
d = display.Display()
x, y = int(sys.argv[1]), int(sys.argv[2])
raw = d.screen().root.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
print("%02x%02x%02x" % (raw[2], raw[1], raw[0]))
`;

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
    // Order lists, which stay still on an account without orders: twelve windows of moving
    // prices keep two cores busy compositing them in software (no GPU under Xvfb), and the
    // pop-outs the later tests open then took over 30 s to load their pages.
    const list = Array.from({ length: 14 }, (_, i) => ({
      winId: `w${i}`,
      symbol: "ETHUSDT",
      kind: "orders",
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

test("a dock window stores its bounds when moved", async () => {
  const { page } = terminal;
  const w2 = await waitFor("the page of dock-w2", 30000, async () =>
    (await terminal.browser.pages()).find((p) => p.url().includes("dock=w2&")),
  );
  await w2.waitForFunction(() => document.querySelector(".ht-terminal") !== null, {
    timeout: 30000,
  });
  await page.evaluate(() =>
    window.__htIpc.invoke("window:set_position", { label: "dock-w2", x: 333, y: 77 }),
  );
  const stored = await waitFor("the stored bounds", 15000, async () => {
    const b = JSON.parse(await page.evaluate(() => localStorage.getItem("ht.sec.w2.bounds")));
    return b?.x === 333 ? b : null;
  });
  assert.equal(stored.y, 77);

  // Raised above the other windows, it is the program window on top at its points.
  const over = await page.evaluate(async () => {
    await window.__htIpc.invoke("window:set_focus", { label: "dock-w2" });
    return window.__htIpc.invoke("window_label_at", { x: 343, y: 87 });
  });
  assert.equal(over, "dock-w2");
});

test("a page asked to close that never answers does not keep its window open", async () => {
  const { page } = terminal;
  await page.evaluate(() =>
    window.__htIpc.invoke("webview:create_webview_window", {
      label: "symbolpair-1",
      url: "index.html?popoutSymbol=ETHUSDT",
      title: "ETHUSDT",
      width: 720,
      height: 640,
    }),
  );
  const popout = await waitFor("the pop-out's page", 30000, async () =>
    (await terminal.browser.pages()).find((p) => p.url().includes("popoutSymbol=ETHUSDT")),
  );
  await popout.waitForFunction(() => typeof window.__htIpc === "object", { timeout: 30000 });
  // The page takes the close request and then does nothing with it. It tells the test at once:
  // the window closes 3 s later, before a slow probe of the page itself could look.
  let asked = 0;
  await popout.exposeFunction("__htCloseAsked", () => (asked += 1));
  await popout.evaluate(
    () =>
      new Promise((listening) => {
        window.__htIpc.listen("window:close-requested", () => void window.__htCloseAsked());
        // A call answered after the listen call was sent reached the shell after it.
        window.__htIpc.invoke("window:title").then(listening);
      }),
  );
  await page.evaluate(() => window.__htIpc.invoke("window:close", { label: "symbolpair-1" }));
  await waitFor("the request to reach the page", 15000, async () => asked === 1);
  await waitFor("the window to close anyway", 15000, async () => {
    const labels = await page.evaluate(() => window.__htIpc.invoke("window:get_all_windows"));
    return !labels.includes("symbolpair-1");
  });
});

// The colour a page asks for is the new window's own until the page paints: with nothing painted
// by the page, the screen shows it there (the shell's default is the dark theme's).
test("a window is created in the background colour its opener asks for", async () => {
  const { page } = terminal;
  await page.evaluate(() =>
    window.__htIpc.invoke("webview:create_webview_window", {
      label: "symbolpair-2",
      url: "index.html?popoutSymbol=SOLUSDT",
      title: "SOLUSDT",
      width: 400,
      height: 300,
      x: 500,
      y: 200,
      backgroundColor: "#F4F1EA",
    }),
  );
  const popout = await waitFor("the pop-out's page", 30000, async () =>
    (await terminal.browser.pages()).find((p) => p.url().includes("popoutSymbol=SOLUSDT")),
  );
  await popout.waitForFunction(() => document.readyState === "complete", { timeout: 30000 });
  await popout.evaluate(() => {
    for (const e of [document.documentElement, document.body]) {
      e.style.setProperty("background", "transparent", "important");
    }
    document.getElementById("root")?.style.setProperty("display", "none", "important");
  });
  const pixel = await waitFor("the window's colour on screen", 15000, async () => {
    const { stdout } = await promisify(execFile)("/usr/bin/python3", ["-c", PIXEL, "600", "300"]);
    return stdout.trim() === "f4f1ea" ? stdout.trim() : null;
  });
  assert.equal(pixel, "f4f1ea");
  await page.evaluate(() => window.__htIpc.invoke("window:destroy", { label: "symbolpair-2" }));
});

// A main window with nothing to show a coin in (no ladder, no chart) opens a screener's coin in a
// ladder-and-chart pop-out of its own.
test("a screener coin with no ladder or chart in the main window opens in a pop-out", async () => {
  const { page } = terminal;
  await page.evaluate(() =>
    window.dispatchEvent(
      new CustomEvent("ht:applyLayout", {
        detail: { type: "stack", id: "root", panels: ["watchlist"], active: "watchlist" },
      }),
    ),
  );
  const row = await page.waitForSelector(
    "xpath/.//tr[contains(@class,'ht-row')][.//td[contains(@class,'ht-watch__sym')][starts-with(normalize-space(.), 'ETH')]]",
    {
      timeout: 30000,
    },
  );
  await row.click();
  const label = await waitFor("a pop-out window", 15000, async () =>
    (await page.evaluate(() => window.__htIpc.invoke("window:get_all_windows"))).find((l) =>
      l.startsWith("symbolpair-"),
    ),
  );
  const popout = await waitFor("the pop-out's page", 30000, async () =>
    (await terminal.browser.pages()).find((p) => p.url().includes("popoutSymbol=ETHUSDT")),
  );
  assert.ok(popout);
  // The main window kept its tree: the coin went to the pop-out only.
  assert.deepEqual(
    await page.evaluate(() =>
      [...document.querySelectorAll("[data-panel-id]")].map((e) => e.getAttribute("data-panel-id")),
    ),
    ["watchlist"],
  );
  await page.evaluate((l) => window.__htIpc.invoke("window:destroy", { label: l }), label);
});
