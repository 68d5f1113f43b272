// End to end with our service's situations routes and the offline demo's market: the testbed runs
// synthetic BTCUSDT and ETHUSDT markets, the service stores and tracks the ideas, the real core
// runs the terminal, and the built pages
// - publish an idea from the situations screen and show it first in the feed;
// - vote and comment on it, and give the counts back when the service answers a vote with 500;
// - open it and see the demo market's candles with the plan's lines labelled over them;
// - jump to the terminal, where the idea's plan is previewed on the base ladder and the base
//   chart's banner;
// - publish markup drawn on the dialog's chart, a level and a price alert, of which only the
//   level reaches the service, and see it again on the idea's read-only chart.

import type { Page } from "playwright-core";
import { beforeAll, expect, it } from "vitest";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { seedStorage } from "./harness";
import { noteCommands, relayToPage, type SentCommand } from "../relay/coreRelay";
import { endpointTable, endToEnd, startCoreIn } from "../relay/endToEnd";
import { signUp, startService } from "../relay/service";
import { startSyntheticTestbed } from "../relay/testbed";

const WAIT = { timeout: 30_000, interval: 200 };
let serviceOrigin = "";
let futuresOrigin = "";
let token = "";
let page: Page;
let price = 0;
const calls: SentCommand[] = [];
const distance = (level: number) => {
  const pct = ((level - price) / price) * 100;
  return `${pct >= 0 ? "+" : ""}${pct.toFixed(2)}%`;
};

const e2e = endToEnd("ht-situations-e2e-", async (e) => {
  e.testbed = await startSyntheticTestbed(
    e.endpoints,
    ["BTCUSDT", "ETHUSDT"],
    11,
    1,
    e.server.origin,
  );
  const [child, origin] = await startService(e.scratch, e.endpoints, [e.server.origin]);
  e.service = child;
  serviceOrigin = origin;
  const table = endpointTable(e);
  futuresOrigin = table["binance.futures.rest"]!;
  e.origins["binance.futures.rest"] = futuresOrigin;
  e.origins["service.api"] = origin;
  const withService = join(e.scratch, "core-endpoints.json");
  writeFileSync(withService, JSON.stringify({ ...table, "service.api": origin }));
  e.core = startCoreIn(e, withService);
});

async function service(path: string): Promise<Record<string, unknown>> {
  const res = await fetch(serviceOrigin + path, { headers: { Authorization: `Bearer ${token}` } });
  expect(res.status).toBe(200);
  return (await res.json()) as Record<string, unknown>;
}

const card = (title: string) => page.locator(".st-card", { hasText: title });

beforeAll(async () => {
  token = await signUp(serviceOrigin, "author");
  const me = await service("/me");
  const user = me.user as { id: string };
  page = await e2e.browser.context.newPage();
  await relayToPage(page, noteCommands(e2e.core, calls), {
    lock_status: { enabled: false, unlocked: true },
    get_session: { token, user: { id: Number(user.id), login: "author" } },
  });
  // The ladder's foreground labels, as drawn: the preview is painted on a canvas.
  await page.addInitScript({
    content: `(() => {
      const seen = new Set();
      window.__canvasTexts = seen;
      const fill = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (t, ...rest) {
        seen.add(String(t));
        return fill.call(this, t, ...rest);
      };
    })();`,
  });
  await page.addInitScript({
    content: seedStorage({
      "ht.dockTree.v2": JSON.stringify({
        type: "split",
        id: "root",
        orientation: "row",
        children: [
          { type: "stack", id: "A", panels: ["ladder"], active: "ladder" },
          { type: "stack", id: "B", panels: ["chart"], active: "chart" },
        ],
        sizes: [0.4, 0.6],
      }),
      "ht.lastSymbol": "BTCUSDT",
      "ht.symbolTabs": JSON.stringify(["BTCUSDT"]),
    }),
  });
  await page.setViewportSize({ width: 1600, height: 1000 });
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator('.ht-rail__btn[data-rail-id="situations"]').click();
  await page.locator(".st-screen").waitFor({ timeout: 30_000 });
}, 60_000);

it("publishes an idea from the search and shows it first in the feed", async () => {
  // Levels around the demo market's price, so the ladder shows them after the jump.
  const klines = (await (
    await fetch(`${futuresOrigin}/fapi/v1/klines?symbol=ETHUSDT&interval=1m&limit=1`)
  ).json()) as string[][];
  const p = Math.round(Number(klines[0]?.[4]));
  expect(p).toBeGreaterThan(10);
  price = p;
  await page.locator(".st-filters input").fill("eth");
  await page.getByRole("button", { name: "+ New idea" }).click();
  await expect.poll(() => page.locator(".st-publish__symbol").innerText()).toBe("ETHUSDT");
  const plan = (label: string) =>
    page.locator(".st-publish label", { hasText: label }).locator("input");
  await plan("Entry").fill(String(p));
  await plan("Stop loss").fill(String(p - 2));
  await plan("Take profit").fill(String(p + 2));
  await page.getByRole("button", { name: "+ Add target" }).click();
  await plan("TP2").fill(String(p + 6));
  await page.locator(".st-form label", { hasText: "Title" }).locator("input").fill("ETH range low");
  await page.getByRole("button", { name: "Publish situation" }).click();

  await expect
    .poll(() => page.locator(".st-card").first().innerText(), WAIT)
    .toContain("ETH range low");
  const feed = await service("/situations");
  const posted = (feed.situations as { title: string; tps: number[]; rr: number }[]).find(
    (s) => s.title === "ETH range low",
  );
  expect(posted?.tps).toEqual([p + 2, p + 6]);
  expect(posted?.rr).toBeCloseTo(2, 6);
});

it("votes and comments; a vote the service answers with 500 gives the counts back", async () => {
  const up = card("ETH range low").getByRole("button", { name: "Vote up" });
  await up.click();
  await expect.poll(() => up.getAttribute("aria-pressed"), WAIT).toBe("true");
  await expect.poll(() => up.innerText()).toContain("1");

  await card("ETH range low").locator(".st-card__title").click();
  const detail = page.locator(".st-detail");
  await detail.waitFor();
  await page.getByRole("tab", { name: /Comments/ }).click();
  await detail.locator("textarea").fill("Clean retest of the range low");
  await detail.getByRole("button", { name: "POST" }).click();
  await expect
    .poll(() => detail.locator(".st-comments li").first().innerText(), WAIT)
    .toContain("Clean retest of the range low");
  await expect.poll(() => detail.locator(".st-comment--pending").count(), WAIT).toBe(0);

  await page.route("**/situations/*/vote", (route) =>
    route.fulfill({ status: 500, contentType: "application/json", body: '{"error":"down"}' }),
  );
  const negative = detail.locator(".st-verdict button", { hasText: "NEGATIVE" });
  const positive = detail.locator(".st-verdict button", { hasText: "POSITIVE" });
  await negative.click();
  await expect.poll(() => positive.getAttribute("aria-pressed"), WAIT).toBe("true");
  expect(await negative.getAttribute("aria-pressed")).toBe("false");
  expect(await positive.innerText()).toContain("1");
  expect(await negative.innerText()).toContain("0");
  await page.unroute("**/situations/*/vote");
});

it("the detail view draws the demo market's candles with the plan's labelled lines", async () => {
  const chart = page.locator(".st-detail .st-chart");
  await expect
    .poll(async () => Number(await chart.locator(".ht-minichart").getAttribute("data-bars")), WAIT)
    .toBeGreaterThan(0);
  // The plain scale stands in only while no candles are there.
  expect(await chart.locator(".st-levels").count()).toBe(0);
  // Each line's box: its label, the distance from the entry and the price.
  const boxes = () =>
    page.evaluate(() =>
      [...(window as unknown as { __canvasTexts: Set<string> }).__canvasTexts].filter((t) =>
        /^(ENTRY|SL|TP\d) [+-]\d+\.\d\d% /.test(t),
      ),
    );
  await expect
    .poll(async () => (await boxes()).map((t) => t.split(" ").slice(0, 2).join(" ")).sort(), WAIT)
    .toEqual(
      [
        "ENTRY +0.00%",
        `SL ${distance(price - 2)}`,
        `TP1 ${distance(price + 2)}`,
        `TP2 ${distance(price + 6)}`,
      ].sort(),
    );
  await chart.getByRole("button", { name: "1h", exact: true }).click();
  await expect
    .poll(() => calls.filter((c) => c.cmd === "fetch_klines" && c.args.interval === "1h").length)
    .toBeGreaterThan(0);
});

it("the jump brings ETHUSDT up in the terminal with the idea's levels on the ladder and the chart", async () => {
  await page.getByRole("button", { name: "JUMP → CHART" }).click();
  await page.locator("[data-situation-strip='ETHUSDT']").waitFor({ timeout: 30_000 });
  await expect
    .poll(
      () =>
        page.evaluate(() => {
          const seen = (window as unknown as { __canvasTexts: Set<string> }).__canvasTexts;
          return ["ENTRY", "SL", "TP1", "TP2"].every((t) => seen.has(t));
        }),
      WAIT,
    )
    .toBe(true);
  // The base chart's banner carries the same plan at the entry's decimals.
  const banner = page.locator("[data-situation-banner='ETHUSDT']");
  await banner.waitFor({ timeout: 30_000 });
  const text = await banner.innerText();
  for (const chip of [
    `ENTRY ${price.toFixed(2)}`,
    `TP1 ${(price + 2).toFixed(2)}`,
    `SL ${(price - 2).toFixed(2)}`,
  ]) {
    expect(text.replace(/\s+/g, " ")).toContain(chip);
  }
  expect(text).toContain("R:R 2.00");
});

it("publishes a level and an alert drawn on the dialog's chart; only the level leaves the terminal", async () => {
  await page.locator('.ht-rail__btn[data-rail-id="situations"]').click();
  await page.locator(".st-screen").waitFor({ timeout: 30_000 });
  const klines = (await (
    await fetch(`${futuresOrigin}/fapi/v1/klines?symbol=BTCUSDT&interval=1m&limit=1`)
  ).json()) as string[][];
  const p = Math.round(Number(klines[0]?.[4]));
  await page.getByRole("button", { name: "+ New idea" }).click();
  await expect.poll(() => page.locator(".st-publish__symbol").innerText()).toBe("BTCUSDT");
  const plan = (label: string) =>
    page.locator(".st-publish label", { hasText: label }).locator("input");
  await plan("Entry").fill(String(p));
  await plan("Stop loss").fill(String(p - 50));
  await plan("Take profit").fill(String(p + 100));
  await page.locator(".st-form label", { hasText: "Title" }).locator("input").fill("BTC marked up");

  const editor = page.locator(".st-publish");
  const layer = editor.locator(".ht-drawlayer");
  await layer.waitFor({ timeout: 30_000 });
  const box = (await layer.boundingBox())!;
  await editor.getByRole("button", { name: "Level", exact: true }).click();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height * 0.3);
  // Then the alert with the alert click (Alt held) in cursor mode.
  await editor.getByRole("button", { name: "Cursor", exact: true }).click();
  await page.keyboard.down("Alt");
  await page.mouse.click(box.x + box.width / 2, box.y + box.height * 0.15);
  await page.keyboard.up("Alt");
  const tools = (scope: typeof editor) =>
    scope.locator(".ht-drawing").evaluateAll((all) => all.map((d) => d.getAttribute("data-tool")));
  await expect.poll(() => tools(editor), WAIT).toEqual(["horizontal", "alert"]);
  await page.getByRole("button", { name: "Publish situation" }).click();

  await expect
    .poll(() => page.locator(".st-card").first().innerText(), WAIT)
    .toContain("BTC marked up");
  const feed = await service("/situations");
  const posted = (feed.situations as { title: string; savedDrawings: unknown }[]).find(
    (s) => s.title === "BTC marked up",
  );
  const saved = posted?.savedDrawings as { name: string }[];
  expect(saved.map((d) => d.name)).toEqual(["horizontal"]);
  expect(JSON.stringify(posted)).not.toMatch(/alert/i);
  // The dialog drew in a store of its own: the trader's chart drawings are untouched.
  const own = await page.evaluate(() => localStorage.getItem("ht.chart.drawings") ?? "{}");
  expect(JSON.parse(own)).not.toHaveProperty("BTCUSDT");

  // The idea opens on the read-only chart with the author's level and the plan.
  await card("BTC marked up").locator(".st-card__title").click();
  const chart = page.locator(".st-detail .st-chart");
  await expect.poll(() => tools(chart), WAIT).toEqual(["horizontal"]);
  expect(await chart.locator(".ht-minichart").count()).toBe(0);
  await expect
    .poll(() => chart.locator(".ht-posblock").getAttribute("data-entry"), WAIT)
    .toBe(String(p));
  // Nothing on it can be picked up: a click on the level leaves it unselected (an editable
  // chart draws a selected drawing thicker).
  const level = chart.locator(".ht-drawing[data-tool='horizontal'] line").first();
  const width = await level.getAttribute("stroke-width");
  const at = (await level.boundingBox())!;
  await page.mouse.click(at.x + at.width / 2, at.y + at.height / 2);
  // Pointer events are discrete: React has committed their updates by the next frame.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done(null))));
  expect(await level.getAttribute("stroke-width")).toBe(width);
});
