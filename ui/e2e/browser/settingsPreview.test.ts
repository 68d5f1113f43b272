// End to end, the settings window's live preview in the built pages relayed to the real core:
// in a dark and a light theme the Order book section shows the real ladder painting the
// synthetic book beside the chart card; a chart style chosen in the Chart section redraws the
// card at once, and an accent typed into the design editor reaches the preview and the terminal
// behind it together. Each theme's window is kept as a screenshot.

import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { expect, it } from "vitest";
import { startCore } from "../relay/coreRelay";
import { endToEnd, openRelayed } from "../relay/endToEnd";
import { CORE_EXE, KEYRING_SESSION, startRecordedTestbed } from "../relay/testbed";

const WAIT = { timeout: 20_000, interval: 200 };

const e2e = endToEnd("ht-settings-preview-", async (e) => {
  e.testbed = await startRecordedTestbed(e.endpoints);
  e.core = startCore(KEYRING_SESSION, { ...process.env, HT_ENDPOINTS: e.endpoints }, [CORE_EXE]);
});

async function openSection(page: Page, label: string) {
  await page.locator(".ht-menubar__btn", { hasText: "Settings" }).first().click();
  await page
    .locator(".ht-menubar__item", { hasText: new RegExp(`^${label}`) })
    .first()
    .click();
  await page.locator(".ht-settings-mid").waitFor({ timeout: 20_000 });
}

it.each(["graphite", "light"])(
  "previews the order book and the chart live in the %s theme",
  async (themeId) => {
    const page = await openRelayed(
      e2e,
      { "ht.firstRunTips.seen.v1": "1", "ht.theme": themeId },
      [],
      e2e.core,
    );
    await page.setViewportSize({ width: 1500, height: 950 });
    await page.goto(`${e2e.server.origin}/index.html`);
    await page.locator(".ht-menubar").waitFor({ timeout: 20_000 });
    await openSection(page, "Order book");

    // The preview's ladder paints frames of the synthetic book, its walls among the rows.
    const fg = page.locator(".ht-preview .ht-mini-ladder .ht-ladder__fg");
    await fg.waitFor({ timeout: 20_000 });
    await expect
      .poll(async () => Number(await fg.getAttribute("data-fps")), WAIT)
      .toBeGreaterThan(0);
    await expect.poll(() => page.locator(".ht-mini-chart").count(), WAIT).toBe(1);
    const dir = process.env.HT_SCREENSHOT_DIR ?? join(e2e.scratch, "shots");
    mkdirSync(dir, { recursive: true });
    await page.screenshot({ path: join(dir, `settings-orderbook-${themeId}.png`) });

    // The chart style redraws the card's series as one line of closes.
    await page.locator(".ht-settings__navitem", { hasText: "Chart" }).click();
    await page.locator('[data-setting="chart.style"]').getByText("Line", { exact: true }).click();
    await expect.poll(() => page.locator(".ht-mini-chart polyline").count(), WAIT).toBe(1);
    expect(await page.locator(".ht-mini-chart__candle").count()).toBe(0);

    // An accent typed into the design editor is painted at once, in the preview and behind it.
    await page.locator(".ht-settings__navitem", { hasText: "Appearance" }).click();
    const accent = page.locator('input[aria-label$="(--acc)"]');
    if (!(await accent.isVisible())) {
      await page.locator(".ht-setcard__hd", { hasText: "Advanced" }).first().click();
    }
    await accent.fill("#ff00ff");
    await expect
      .poll(
        () =>
          page.evaluate(() => ({
            root: document.documentElement.style.getPropertyValue("--acc"),
            line: getComputedStyle(document.querySelector(".ht-mini-chart polyline")!).stroke,
          })),
        WAIT,
      )
      .toEqual({ root: "#ff00ff", line: "rgb(255, 0, 255)" });
    await page.screenshot({ path: join(dir, `settings-appearance-${themeId}.png`) });
    await page.close();
  },
  120_000,
);
