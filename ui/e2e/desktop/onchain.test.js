// The on-chain panels in the real window (the engine of the desktop program) on the offline demo:
// the market page and the coin panel fill from our service over the demo's stand-ins, the flow
// chart's bars take the theme's colours through their style variables, and the coin panel's four
// blocks fit its height with nothing to scroll.
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startTerminal, waitFor } from "./terminal.js";

const DEMO = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "scripts", "demo");

let terminal;
before(async () => {
  terminal = await startTerminal({ launcher: DEMO, env: { HT_DEMO_SEED: "13" } });
});
after(async () => {
  await terminal?.browser.disconnect().catch(() => {});
  await terminal?.stop();
});

test("the on-chain market page and coin panel show the demo market's figures in the real window", async () => {
  const { page } = terminal;
  await page.waitForSelector(".ht-rail", { timeout: 30000 });
  await page.evaluate(() => {
    localStorage.setItem("ht.firstRunTips.seen.v1", "1");
    const stack = (id, panel) => ({ type: "stack", id, panels: [panel], active: panel });
    localStorage.setItem(
      "ht.dockTree.v2",
      JSON.stringify({
        type: "split",
        id: "root",
        orientation: "row",
        sizes: [0.62, 0.38],
        children: [stack("m", "onchain-market"), stack("c", "onchain")],
      }),
    );
  });
  await page.reload();
  await page.waitForSelector(".oc-screen", { timeout: 30000 });

  const figures = await waitFor("the coin's figures", 60000, () =>
    page.evaluate(() => {
      const text = document.querySelector(".oc-figures")?.innerText ?? "";
      const bars = document.querySelectorAll(".oc-screen .oc-flow__bar").length;
      return /\$\d/.test(text) && bars > 1 ? { text, bars } : null;
    }),
  );
  assert.match(figures.text, /OPEN INTEREST\s*\$[\d.]+[KMB]?/);

  const colours = await page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    const bar = document.querySelector(".oc-screen .oc-flow__bar");
    const probe = document.createElement("div");
    document.body.append(probe);
    const resolved = (v) => {
      probe.style.color = root.getPropertyValue(v).trim();
      return getComputedStyle(probe).color;
    };
    const out = {
      fill: getComputedStyle(bar).fill,
      bull: resolved("--bull"),
      bear: resolved("--bear"),
    };
    probe.remove();
    return out;
  });
  assert.ok([colours.bull, colours.bear].includes(colours.fill), JSON.stringify(colours));

  const panel = await waitFor("the coin panel's money flow", 60000, () =>
    page.evaluate(() => {
      const el = document.querySelector(".oc-panel");
      if (!el || !/\$\d/.test(el.querySelector(".oc-tiles")?.innerText ?? "")) return null;
      return {
        text: el.innerText,
        fits: el.scrollHeight <= el.clientHeight + 1,
      };
    }),
  );
  assert.ok(panel.fits, "the coin panel's blocks fit its height");
  assert.match(panel.text, /NO WHALE POSITIONS ≥ \$100K ON THIS COIN/);
  assert.match(panel.text, /SUPPLY DATA UNAVAILABLE/);

  const screen = await page.evaluate(() => document.querySelector(".oc-screen").innerText);
  assert.match(screen, /UNLOCK FEED TEMPORARILY UNAVAILABLE/);
  assert.doesNotMatch(screen + panel.text, /not available/i);

  const dir = process.env.HT_SCREENSHOT_DIR ?? ".";
  await page.screenshot({ path: join(dir, "onchain.png") });
});
