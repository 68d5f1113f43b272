// The main window's dock workspace in the built pages, driven by a real pointer in Chromium: drops
// on a zone, undo, the divider's floor at the panels' minimum sizes, a reload, and the coin picker;
// the base ladder's and chart's header gears open their settings section.

import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { openWithFakeCore, pagesPerFile, resetStorage } from "./harness";

const ui = pagesPerFile();

const SIGNED_IN = `{
  lock_status: () => ({ enabled: false, unlocked: true }),
  get_session: () => ({ token: "t-1", user: { id: 1 } }),
  installer_language: () => "en",
}`;

const KEY = "ht.dockTree.v2";

type Node =
  | { type: "stack"; id: string; panels: string[]; active: string }
  | { type: "split"; id: string; orientation: "row" | "col"; children: Node[]; sizes: number[] };

const st = (id: string, panels: string[]): Node => ({
  type: "stack",
  id,
  panels,
  active: panels[0] ?? "",
});
const row = (id: string, children: Node[], sizes: number[]): Node => ({
  type: "split",
  id,
  orientation: "row",
  children,
  sizes,
});

/** The main window signed in, with `tree` as the stored workspace. */
async function openWorkspace(tree: Node): Promise<Page> {
  const page = await openWithFakeCore(ui.browser, SIGNED_IN);
  await page.goto(`${ui.server.origin}/index.html`);
  await page.locator(".ht-dock").waitFor({ timeout: 10_000 });
  await resetStorage(page, { [KEY]: JSON.stringify(tree) });
  await page.reload();
  await settled(page);
  return page;
}

/** The workspace is shown and the section's entrance has finished, so boxes sit where they stay. */
async function settled(page: Page): Promise<void> {
  await page.locator(".ht-dock__box").first().waitFor({ timeout: 10_000 });
  await page.waitForFunction(() => document.getAnimations().length === 0, null, {
    timeout: 10_000,
  });
}

const storedTree = (page: Page) =>
  page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "null") as Node, KEY);

async function boxOf(page: Page, stackId: string) {
  const box = await page.locator(`.ht-dock__box[data-stack-id="${stackId}"]`).boundingBox();
  if (!box) throw new Error(`no box for ${stackId}`);
  return box;
}

describe("the base panels' settings gears", () => {
  it.each([
    ["ladder", "Order book settings", "ob.showClusters"],
    ["chart", "Chart settings", "chart.toolRail"],
  ])("the %s gear opens its section beside the live preview", async (panel, title, row) => {
    const page = await openWorkspace(st("A", [panel]));
    await page
      .locator(`.ht-dock__box[data-stack-id="A"]`)
      .getByRole("button", { name: "Panel settings" })
      .click();
    const gear = page.getByRole("dialog", { name: title });
    await expect.poll(() => gear.locator(`[data-setting="${row}"]`).count()).toBe(1);
    expect(await gear.locator(".ht-gear__preview .ht-mini").count()).toBe(1);
    await page.keyboard.press("Escape");
    await expect.poll(() => gear.count()).toBe(0);
    await page.close();
  });
});

describe("the dock workspace in the built pages", () => {
  const three = row(
    "root",
    [st("A", ["ladder"]), st("B", ["chart"]), st("C", ["watchlist"])],
    [0.3, 0.4, 0.3],
  );

  it("moves a panel dropped on another stack's right zone there, and Ctrl+Z takes it back", async () => {
    const page = await openWorkspace(three);
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    const from = await boxOf(page, "C");
    const target = await boxOf(page, "A");
    await page.mouse.move(from.x + 40, from.y + 12);
    await page.mouse.down();
    await page.mouse.move(target.x + target.width * 0.9, target.y + target.height / 2, {
      steps: 8,
    });
    // The zone lights once the pointer has rested on it; only then does a release drop.
    await page.getByText("split right · 50%").waitFor({ timeout: 5_000 });
    await page.mouse.up();

    const tree = await storedTree(page);
    expect(tree.type).toBe("split");
    if (tree.type !== "split") return;
    expect(tree.id).toBe("root");
    expect(tree.children.map((c) => (c.type === "stack" ? c.panels : c.id))).toEqual([
      ["ladder"],
      ["watchlist"],
      ["chart"],
    ]);
    const expected = [0.3 / 0.7 / 2, 0.3 / 0.7 / 2, 0.4 / 0.7];
    tree.sizes.forEach((s, i) => expect(s).toBeCloseTo(expected[i] as number, 9));
    expect(tree.children[0]?.id).toBe("A");
    expect(tree.children[1]?.id).toMatch(/^stack\d+$/);

    await page.keyboard.press("Control+z");
    expect(await storedTree(page)).toEqual(three);
    await expect.poll(() => page.locator(".ht-dock__box").count()).toBe(3);
    expect(errors).toEqual([]);
    await page.close();
  });

  it("stops a divider drag at the larger minimum size of the two sides", async () => {
    const page = await openWorkspace(
      row("root", [st("A", ["ladder"]), st("B", ["chart"])], [0.5, 0.5]),
    );
    const left = await boxOf(page, "A");
    const right = await boxOf(page, "B");
    const width = right.x + right.width - left.x;
    const line = left.x + left.width + 3;
    const mid = left.y + left.height / 2;

    await page.mouse.move(line, mid);
    await page.mouse.down();
    await page.mouse.move(width + 200, mid, { steps: 6 });
    await expect
      .poll(() => page.locator(".ht-dock__readout").textContent())
      .toBe(`${width - 160}px160px`);
    await page.mouse.up();
    let tree = await storedTree(page);
    if (tree.type !== "split") throw new Error("not a split");
    // The chart needs 160 px of the workspace.
    expect(tree.sizes[1]).toBeCloseTo(160 / width, 9);
    expect((await boxOf(page, "B")).width).toBeCloseTo(160 - 3, 0);

    // Towards the ladder (130 px) the floor is still the chart's 160 px: the larger of the two.
    await page.mouse.move(left.x + (tree.sizes[0] as number) * width, mid);
    await page.mouse.down();
    await page.mouse.move(-50, mid, { steps: 6 });
    await page.mouse.up();
    tree = await storedTree(page);
    if (tree.type !== "split") throw new Error("not a split");
    expect(tree.sizes[0]).toBeCloseTo(160 / width, 9);
    await page.close();
  });

  it("restores the workspace, its sizes and its tabs after a reload", async () => {
    const tree = row(
      "root",
      [
        { type: "stack", id: "A", panels: ["ladder", "tape"], active: "tape" },
        {
          type: "split",
          id: "right",
          orientation: "col",
          children: [st("B", ["chart"]), st("C", ["positions"])],
          sizes: [0.7, 0.3],
        },
      ],
      [0.35, 0.65],
    );
    const page = await openWorkspace(tree);
    const before = await page
      .locator(".ht-dock__box")
      .evaluateAll((els) =>
        els.map((el) => [el.getAttribute("data-stack-id"), el.getBoundingClientRect().toJSON()]),
      );
    await page.reload();
    await settled(page);
    expect(await storedTree(page)).toEqual(tree);
    const after = await page
      .locator(".ht-dock__box")
      .evaluateAll((els) =>
        els.map((el) => [el.getAttribute("data-stack-id"), el.getBoundingClientRect().toJSON()]),
      );
    expect(after).toEqual(before);
    expect(await page.getByRole("tab", { selected: true }).textContent()).toContain("Tape");
    await page.close();
  });

  it("fills both panels of an empty template column with the coin picked in one", async () => {
    const page = await openWithFakeCore(ui.browser, SIGNED_IN);
    await page.route("https://fapi.binance.com/**", (route) => {
      const url = new URL(route.request().url());
      const body =
        url.pathname === "/fapi/v1/exchangeInfo"
          ? {
              symbols: ["BTCUSDT", "ETHUSDT", "ETHFIUSDT"].map((symbol) => ({
                symbol,
                baseAsset: symbol.replace(/USDT$/, ""),
                contractType: "PERPETUAL",
                status: "TRADING",
                filters: [],
              })),
            }
          : [
              {
                symbol: "BTCUSDT",
                lastPrice: "1",
                priceChangePercent: "2.5",
                quoteVolume: "9000000000",
                highPrice: "1",
                lowPrice: "1",
              },
              {
                symbol: "ETHUSDT",
                lastPrice: "1",
                priceChangePercent: "-1.25",
                quoteVolume: "8000000000",
                highPrice: "1",
                lowPrice: "1",
              },
            ];
      return route.fulfill({ json: body, headers: { "Access-Control-Allow-Origin": "*" } });
    });
    await page.route("https://api.halvern.io/**", (route) =>
      route.fulfill({ status: 404, headers: { "Access-Control-Allow-Origin": "*" }, body: "" }),
    );
    await page.goto(`${ui.server.origin}/index.html`);
    await page.locator(".ht-dock").waitFor({ timeout: 10_000 });
    const column: Node = {
      type: "split",
      id: "sc1",
      orientation: "col",
      children: [st("sc2", ["ladder::inst5"]), st("sc3", ["chart::inst5"])],
      sizes: [0.4, 0.6],
    };
    await page.evaluate(
      ([key, text]) => localStorage.setItem(key as string, text as string),
      [KEY, JSON.stringify(row("root", [column, st("W", ["watchlist"])], [0.7, 0.3]))],
    );
    await page.reload();
    await page.getByText("Gainers · 24h").first().waitFor({ timeout: 10_000 });
    expect(await page.getByText("Order book — pick a coin").count()).toBe(1);

    const input = page.locator('.ht-dock__box[data-stack-id="sc2"] .ht-picker input');
    await input.click();
    await input.fill("eth");
    await expect
      .poll(() =>
        page.locator('.ht-dock__box[data-stack-id="sc2"] .ht-picker__row').allTextContents(),
      )
      .toEqual(["ETHFI", "ETH"]);
    await page
      .locator('.ht-dock__box[data-stack-id="sc2"] .ht-picker__row', { hasText: /^ETH$/ })
      .click();
    await expect
      .poll(async () => {
        const tree = await storedTree(page);
        return tree.type === "split" && tree.children[0]?.type === "split"
          ? tree.children[0].children.map((c) => (c.type === "stack" ? c.panels : []))
          : null;
      })
      .toEqual([["ladder:ETHUSDT:inst5"], ["chart:ETHUSDT:inst5"]]);
    await page.locator(".ht-picker").first().waitFor({ state: "detached", timeout: 5_000 });
    await page.close();
  });
});
