// The chart panel in the built pages against a scripted core: 600 one-minute bars load, the
// crosshair tags read price and time under the pointer, a drag pans the view, the alert click
// (Alt with the default gestures) raises the price-alert event without panning, the middle
// button measures the change to the pointer, and a double click resets the view; with the pan
// button set to the middle one, the two buttons trade places.

import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import { openWithFakeCore, pagesPerFile, seedStorage } from "./harness";

const ui = pagesPerFile();

const CORE = `{
  lock_status: () => ({ enabled: false, unlocked: true }),
  get_session: () => ({ token: "t-1", user: { id: 1 } }),
  installer_language: () => "en",
  subscribe_symbol: () => null,
  unsubscribe_symbol: () => null,
  read_klines_cache: () => [],
  fetch_klines_fast: (a) => {
    if (a.endTime != null) return [];
    const last = Math.floor(Date.now() / 60000) * 60 - 60;
    const out = [];
    for (let i = 0; i < 600; i++) {
      const open = 100 + Math.sin(i / 20) * 5;
      const close = open + (i % 2 ? 0.5 : -0.5);
      out.push({ time: last - (599 - i) * 60, open, high: Math.max(open, close) + 0.3,
        low: Math.min(open, close) - 0.3, close, volume: 1 + (i % 7) });
    }
    return out;
  },
}`;

const PANEL = "chart:BTCUSDT:inst1";
const TREE = { type: "stack", id: "A", panels: [PANEL], active: PANEL };

async function openChart(extra: Record<string, string> = {}): Promise<Page> {
  const page = await openWithFakeCore(ui.browser, CORE);
  await page.addInitScript({
    content: seedStorage({
      "ht.firstRunTips.seen.v1": "1",
      "ht.dockTree.v2": JSON.stringify(TREE),
      ...extra,
    }),
  });
  await page.goto(`${ui.server.origin}/index.html`);
  await page.locator(".ht-chart__plot[data-last-bar]").waitFor({ timeout: 20_000 });
  return page;
}

it("pans on a drag, raises the price alert on Alt-click without panning, measures with the middle button, resets on a double click", async () => {
  const page = await openChart();
  const over = page.locator(".ht-chart__plot .u-over");
  const box = (await over.boundingBox())!;
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  const tagsAt = async (x: number, y: number) => {
    await page.mouse.move(x, y);
    await page.mouse.move(x + 1, y);
    await page.mouse.move(x, y);
    return {
      time: await page.locator('.ht-crosstag[data-axis="x"]').textContent(),
      price: await page.locator('.ht-crosstag[data-axis="y"]').textContent(),
    };
  };
  const minutes = (hhmm: string | null) => {
    const [h, m] = (hhmm ?? "").split(":").map(Number);
    return h! * 60 + m!;
  };
  // The opening view: the last 480 bars and 20 bars of room, over the plot's width.
  const perPx = 500 / box.width;

  const opening = await tagsAt(cx, cy);
  expect(opening.time).toMatch(/^\d\d:\d\d$/);
  expect(Number(opening.price)).toBeGreaterThan(90);

  await page.mouse.move(cx, cy);
  await page.mouse.down();
  await page.mouse.move(cx + 100, cy, { steps: 5 });
  await page.mouse.up();
  const panned = await tagsAt(cx, cy);
  const moved = (minutes(opening.time) - minutes(panned.time) + 1440) % 1440;
  expect(Math.abs(moved - 100 * perPx)).toBeLessThanOrEqual(2);

  await page.evaluate(() => {
    window.__alerts = [];
    document.addEventListener("ht:altClickAlert", (e) =>
      window.__alerts.push((e as CustomEvent<{ price: number; ts: number }>).detail),
    );
  });
  await page.keyboard.down("Alt");
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  await page.mouse.move(cx + 150, cy + 40, { steps: 5 });
  await page.mouse.up();
  await page.keyboard.up("Alt");
  const alerts = await page.evaluate(() => window.__alerts);
  expect(alerts).toHaveLength(1);
  expect(alerts[0]!.price).toBeCloseTo(Number(panned.price), 1);
  expect((await tagsAt(cx, cy)).time).toBe(panned.time);

  // The middle-button ruler measures from the press to the pointer.
  const start = Number((await tagsAt(cx, cy)).price);
  await page.mouse.down({ button: "middle" });
  await page.mouse.move(cx + 20, cy - 60, { steps: 3 });
  const label = page.locator('.ht-ruler[data-ruler="label"]');
  await expect.poll(() => label.isVisible()).toBe(true);
  const text = (await label.textContent())!;
  expect(text).toMatch(/^\+\d+\.\d{3}% {2}\d+\.\d{4}$/);
  const [pct, price] = text.split("  ").map((v) => parseFloat(v));
  expect(price).toBeGreaterThan(start);
  expect(pct).toBeCloseTo(((price! - start) / start) * 100, 1);
  await page.mouse.up({ button: "middle" });
  await expect.poll(() => label.isVisible()).toBe(false);

  // The reset view: the bars that fit 8 px each (at most 480) and a little room on the right.
  await page.mouse.dblclick(cx, cy);
  const last = Number(
    (await page.locator(".ht-chart__plot").getAttribute("data-last-bar"))!.split(",")[0],
  );
  const visible = Math.min(480, 600, Math.round(box.width / 8));
  const room = Math.min(20, Math.max(2, Math.round(visible * 0.12)));
  const centre = (last - (visible - 1) * 60 + last + room * 60) / 2;
  const want = await page.evaluate((t) => {
    const d = new Date(t * 1000);
    return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
  }, centre);
  await expect
    .poll(async () => {
      const d = Math.abs(minutes((await tagsAt(cx, cy)).time) - minutes(want));
      return Math.min(d, 1440 - d);
    })
    .toBeLessThanOrEqual(1);
  await page.close();
});

it("with the middle button set to pan, a middle drag pans and a left drag measures", async () => {
  const page = await openChart({
    "halvern-terminal-mouse-gestures": JSON.stringify({ panButton: "middle" }),
  });
  const over = page.locator(".ht-chart__plot .u-over");
  const box = (await over.boundingBox())!;
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  const timeAt = async () => {
    await page.mouse.move(cx + 1, cy);
    await page.mouse.move(cx, cy);
    return page.locator('.ht-crosstag[data-axis="x"]').textContent();
  };
  const label = page.locator('.ht-ruler[data-ruler="label"]');

  const before = await timeAt();
  await page.mouse.down({ button: "left" });
  await page.mouse.move(cx + 100, cy - 40, { steps: 5 });
  await expect.poll(() => label.isVisible()).toBe(true);
  await page.mouse.up({ button: "left" });
  await expect.poll(() => label.isVisible()).toBe(false);
  expect(await timeAt()).toBe(before);

  await page.mouse.down({ button: "middle" });
  await page.mouse.move(cx + 100, cy, { steps: 5 });
  await page.mouse.up({ button: "middle" });
  expect(await label.isVisible()).toBe(false);
  expect(await timeAt()).not.toBe(before);
  await page.close();
});

declare global {
  interface Window {
    __alerts: { price: number; ts: number }[];
  }
}
