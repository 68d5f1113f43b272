// End to end: the bots section of the built pages in Chromium, relayed to the real core
// (halvern-core), against our service (halvern-service) reading its market from the testbed's
// Binance USD-M stand-in. A rules bot is created, saved and compiled to CERTIFIED; a PAPER run
// started from the run panel follows its state over "/bots-ws" (a stop made through the service's
// route shows without a reload); a symbol without prints halts the run's entries, which every
// window hears as a notification, and prints on the stand-in's trade stream allow them again; a
// hand edit with a syntax error compiles REJECTED at its line and column. With the network cut
// once the screen is up, a new script's editor still highlights and marks an entry without a stop:
// the editor and its language ship inside the pages. A certified script with a parameter runs in
// PAPER with the parameter changed; its instance view and its pop-out page follow the run's
// state, log and trade frames, and the statistics list it.

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { expect, it } from "vitest";
import { relayToPage } from "../relay/coreRelay";
import { endpointTable, endToEnd, startCoreIn } from "../relay/endToEnd";
import { signUp, startService } from "../relay/service";
import { startRecordedTestbed } from "../relay/testbed";

const SYMBOL = "BTCUSDT";
let serviceOrigin = "";
const e2e = endToEnd("ht-bots-e2e-", async (e) => {
  e.testbed = await startRecordedTestbed(e.endpoints);
  const [child, origin] = await startService(e.scratch, e.endpoints, [e.server.origin]);
  e.service = child;
  serviceOrigin = origin;
  e.origins["service.api"] = origin;
  e.origins["service.ws"] = origin.replace(/^http/, "ws");
  const withService = join(e.scratch, "core-endpoints.json");
  writeFileSync(withService, JSON.stringify({ ...endpointTable(e), "service.api": origin }));
  e.core = startCoreIn(e, withService);
});

async function service(token: string, method: string, path: string): Promise<unknown> {
  const res = await fetch(serviceOrigin + path, {
    method,
    headers: { Authorization: `Bearer ${token}` },
  });
  expect(res.status, `${method} ${path}`).toBe(200);
  return res.json();
}

const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });

/** The bots screen of a fresh page signed in as a new account `login`, relayed to the core. */
async function botsScreen(login: string): Promise<{ page: Page; token: string }> {
  const token = await signUp(serviceOrigin, login);
  const page = await e2e.browser.context.newPage();
  await relayToPage(page, e2e.core, {
    lock_status: { enabled: false, unlocked: true },
    get_session: { token, user: { id: 1, login } },
  });
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator('[data-rail-id="bots"]').click({ timeout: 20_000 });
  return { page, token };
}

it("writes a rules bot, compiles it and follows its PAPER run live", async () => {
  await e2e.testbed.control({
    op: "add_symbol",
    product: "futures",
    symbol: SYMBOL,
    base: "BTC",
    quote: "USDT",
    tick: "0.1",
    step: "0.001",
  });
  await e2e.testbed.control({ op: "set_mark", product: "futures", symbol: SYMBOL, price: "30000" });
  const { page, token } = await botsScreen("ann");

  await button(page, "+ new bot from rules").click();
  await button(page, "Create").click();
  // The new rules bot opens on its rules; its preview is the text a save sends.
  await page.getByText("HalvernScript that will be saved").waitFor();
  await button(page, "save").click();
  await button(page, "compile").click();
  await page.locator('[data-verdict="CERTIFIED"]').waitFor({ timeout: 10_000 });
  expect(await page.locator("[data-script]").first().textContent()).toContain("CERTIFIED");

  // A PAPER run from the run panel, once the script's settings are read.
  const run = button(page, "run");
  await expect.poll(() => run.isEnabled(), { timeout: 10_000 }).toBe(true);
  await run.click();
  const row = page.locator("[data-instance]");
  await expect.poll(() => row.textContent(), { timeout: 10_000 }).toContain("RUNNING");
  const id = (await row.getAttribute("data-instance"))!;
  expect(await row.textContent()).toContain(`${SYMBOL} · PAPER`);

  // Stopped through the service's route, not the page: only the live channel can tell the page.
  await service(token, "POST", `/bot-instances/${id}/stop`);
  await expect.poll(() => row.textContent(), { timeout: 10_000 }).toContain("STOPPED");

  // The recording has no BTCUSDT trades: the run's symbol is silent on the service's market feed,
  // so its entries are halted after 30 s without a print, and allowed again once the stand-in's
  // trade stream prints; both reach the page as notifications.
  await service(token, "POST", `/bot-instances/${id}/start`);
  await page
    .getByText("Bot: new entries paused — data feed failure")
    .first()
    .waitFor({ timeout: 60_000 });
  let trade = 0;
  const print = () =>
    e2e.testbed.control({
      op: "publish",
      product: "futures",
      stream: "btcusdt@trade",
      data: {
        e: "trade",
        E: Date.now(),
        s: SYMBOL,
        t: ++trade,
        p: "30000.0",
        q: "0.5",
        T: Date.now(),
        m: false,
      },
    });
  const tape = setInterval(() => void print(), 1000);
  try {
    await page.getByText("Bot: new entries allowed again").first().waitFor({ timeout: 20_000 });
  } finally {
    clearInterval(tape);
  }
  await service(token, "POST", `/bot-instances/${id}/stop`);

  // A hand edit makes it a code bot; a syntax error compiles REJECTED at its line and column.
  await button(page, "code").click();
  const editor = page.locator(".cm-content");
  await editor.click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type("\nOnStop():\n    let = 1\n");
  await button(page, "compile").click();
  await page.locator('[data-verdict="REJECTED"]').waitFor({ timeout: 10_000 });
  const error = page.locator("[data-compile-error]").first();
  expect(await error.textContent()).toMatch(/^line \d+:\d+/);
}, 150_000);

// The script typed offline, and the colour each word must take in the "halvern-dark" theme.
const OFFLINE_SCRIPT = [
  "strategy Cut:",
  "OnTick():",
  "    if Price() > 100:  # breakout",
  "        BuyMarket(qty)",
  "    BuyMarket(qty, sl=Price() - 100)",
].join("\n");
const TOKEN_COLOURS: readonly [word: string, colour: string][] = [
  ["strategy", "rgb(255, 92, 135)"], // keyword
  ["if", "rgb(255, 92, 135)"], // keyword
  ["OnTick", "rgb(255, 92, 135)"], // event handler
  ["BuyMarket", "rgb(44, 245, 167)"], // built-in
  ["100", "rgb(255, 184, 77)"], // number
  ["# breakout", "rgb(86, 96, 121)"], // comment
];

it("highlights and checks a script in the code editor with the network cut", async () => {
  const { page } = await botsScreen("cut");
  // The script lives on the service, so it is made while the network is up; its editor is shown
  // afresh after the cut.
  await page.getByText("No script selected").waitFor({ timeout: 20_000 });
  await button(page, "+ new script").first().click();
  await button(page, "Create").click();
  await page.locator(".cm-content").waitFor({ timeout: 10_000 });
  await button(page, "report").click();
  // From here no code, style or font may come from another origin: a part of the editor fetched
  // from elsewhere (a CDN) would fail offline, and is also listed here.
  const fetched: string[] = [];
  page.on("request", (request) => {
    const part = ["script", "stylesheet", "font"].includes(request.resourceType());
    if (part && new URL(request.url()).origin !== e2e.server.origin) fetched.push(request.url());
  });
  await e2e.browser.context.setOffline(true);
  try {
    const reach = (url: string) =>
      page.evaluate(
        (u) =>
          fetch(u).then(
            () => "reached",
            () => "cut",
          ),
        url,
      );
    expect(await reach(`${serviceOrigin}/bot-templates`), "the service offline").toBe("cut");
    await button(page, "code").click();
    const editor = page.locator(".cm-content");
    await editor.click({ timeout: 10_000 });
    await page.keyboard.press("Control+a");
    await page.keyboard.insertText(OFFLINE_SCRIPT);

    for (const [word, colour] of TOKEN_COLOURS) {
      const token = editor.locator("span", { hasText: new RegExp(`^${word}$`) }).first();
      await token.waitFor({ timeout: 5_000 });
      expect(await token.evaluate((el) => getComputedStyle(el).color), word).toBe(colour);
    }

    // Only the entry without a stop is marked, over its line, and says why on hover.
    const marked = editor.locator(".cm-lintRange-error");
    await expect.poll(() => marked.count(), { timeout: 5_000 }).toBe(1);
    expect((await marked.textContent())?.trim()).toBe("BuyMarket(qty)");
    await marked.hover();
    await expect
      .poll(() => page.locator(".cm-tooltip-lint").textContent(), { timeout: 5_000 })
      .toContain("requires an sl argument");
  } finally {
    await e2e.browser.context.setOffline(false);
  }
  expect(fetched).toEqual([]);
}, 60_000);

// Logs every print and enters once, with a stop 1% under the price, at the declared risk.
const PULSE = [
  'strategy "Pulse"',
  "",
  "params:",
  "    RISK_PCT = 0.5",
  '        label = "Risk per trade, % of balance"',
  "        min = 0.1",
  "        max = 1.0",
  "        step = 0.05",
  "",
  "OnInit():",
  '    Subscribe("ETHUSDT")',
  "",
  "OnTick():",
  '    Log("tick", Price())',
  "    if Position().size != 0.0:",
  "        return",
  "    if PendingCount() > 0:",
  "        return",
  "    let entry = Price()",
  "    let sl = entry * 0.99",
  "    BuyMarket(sl, RiskQty(entry, sl, RISK_PCT))",
  "",
].join("\n");

it("follows a PAPER run with a changed parameter in its view, its pop-out page and the statistics", async () => {
  const symbol = "ETHUSDT";
  await e2e.testbed.control({
    op: "add_symbol",
    product: "futures",
    symbol,
    base: "ETH",
    quote: "USDT",
    tick: "0.01",
    step: "0.001",
  });
  await e2e.testbed.control({ op: "set_mark", product: "futures", symbol, price: "2500" });
  const token = await signUp(serviceOrigin, "pia");
  const send = async (method: string, path: string, body?: object) => {
    const res = await fetch(serviceOrigin + path, {
      method,
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    expect(res.status, `${method} ${path}`).toBe(200);
    return (await res.json()) as Record<string, unknown>;
  };
  const script = await send("POST", "/bots", { name: "Pulse", source: PULSE });
  const scriptId = String(script.id);
  expect((await send("POST", `/bots/${scriptId}/compile`)).status).toBe("CERTIFIED");

  const page = await e2e.browser.context.newPage();
  await relayToPage(page, e2e.core, {
    lock_status: { enabled: false, unlocked: true },
    get_session: { token, user: { id: 1, login: "pia" } },
  });
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator('[data-rail-id="bots"]').click({ timeout: 20_000 });
  await page.locator(`[data-script="${scriptId}"]`).click({ timeout: 10_000 });
  await page.getByLabel("Symbol", { exact: true }).fill(symbol);
  const risk = page.getByRole("spinbutton", { name: "Risk per trade, % of balance" });
  await risk.fill("0.7");
  const run = button(page, "run");
  await expect.poll(() => run.isEnabled(), { timeout: 10_000 }).toBe(true);
  await run.click();
  const row = page.locator("[data-instance]");
  await expect.poll(() => row.textContent(), { timeout: 10_000 }).toContain("RUNNING");
  const id = (await row.getAttribute("data-instance"))!;
  const runs = (await send("GET", "/bot-instances")) as unknown as { id: string; params: object }[];
  expect(runs.find((r) => r.id === id)?.params).toEqual({ RISK_PCT: 0.7 });

  // The run's view in place of the script, and its own window's page beside it.
  await row.click();
  const title = (p: Page) => p.locator("[data-instance-title]").textContent();
  await expect.poll(() => title(page), { timeout: 10_000 }).toBe(`${symbol} · PAPER · RUNNING`);
  const popout = await e2e.browser.context.newPage();
  await relayToPage(popout, e2e.core, {
    lock_status: { enabled: false, unlocked: true },
    get_session: { token, user: { id: 1, login: "pia" } },
  });
  await popout.goto(`${e2e.server.origin}/index.html?popoutInstance=${encodeURIComponent(id)}`);
  await expect.poll(() => title(popout), { timeout: 20_000 }).toBe(`${symbol} · PAPER · RUNNING`);
  expect(await button(popout, "pop out").count()).toBe(0);

  // Prints on the stand-in's trade stream: every one is a log line, the first an entry.
  let trade = 0;
  let price = "2500.00";
  const print = () =>
    e2e.testbed.control({
      op: "publish",
      product: "futures",
      stream: "ethusdt@trade",
      data: {
        e: "trade",
        E: Date.now(),
        s: symbol,
        t: ++trade,
        p: price,
        q: "0.5",
        T: Date.now(),
        m: false,
      },
    });
  const tape = setInterval(() => void print(), 500);
  try {
    for (const p of [page, popout]) {
      await expect
        .poll(() => p.locator('[data-tile="trades"]').textContent(), { timeout: 30_000 })
        .toBe("0 (+1 open)");
      await expect
        .poll(() => p.locator("[data-log-line]").count(), { timeout: 10_000 })
        .toBeGreaterThan(0);
      expect(await p.locator("[data-log-line]").first().textContent()).toMatch(/^\[.+\] tick/);
    }
    // A print under the stop closes the trade: the statistics list it as recently closed.
    price = "2400.00";
    await expect
      .poll(
        async () =>
          (
            (await send("GET", `/bot-instances/${id}/trades?limit=50`)) as unknown as {
              pnlR: number | null;
            }[]
          ).some((t) => t.pnlR !== null),
        { timeout: 20_000 },
      )
      .toBe(true);
  } finally {
    clearInterval(tape);
  }

  // Stopped from the view: both follow the state frame.
  await button(page, "stop").click();
  for (const p of [page, popout]) {
    await expect.poll(() => title(p), { timeout: 10_000 }).toBe(`${symbol} · PAPER · STOPPED`);
  }
  await popout.close();

  // The statistics list the script and, under its row, the run.
  await button(page, "Stats").click();
  const scriptRow = page.locator(`[data-stats-row="${scriptId}"]`);
  await scriptRow.waitFor({ timeout: 10_000 });
  expect(await scriptRow.textContent()).toContain("Pulse");
  // A closed trade opens on its chart, whose library loads with it.
  await page.locator("[data-recent-trade]").first().click({ timeout: 10_000 });
  const box = page.locator("[data-trade-chart-box]");
  await expect.poll(() => box.textContent(), { timeout: 10_000 }).toContain(symbol);
  // The run's kept minute bars carry the trade's entry, marked on its bar. (The print under the
  // stop is in a minute not yet closed, so the exit lies outside the bars' price range.)
  const markers = page.locator("[data-trade-chart] .uplot");
  await expect
    .poll(
      async () =>
        (JSON.parse((await markers.getAttribute("data-markers")) ?? "[]") as [string][]).map(
          (m) => m[0],
        ),
      { timeout: 10_000 },
    )
    .toContain("ENTRY");
  await button(page, "close").click();
  await scriptRow.click();
  await page.locator(`[data-stats-instance="${id}"]`).click();
  await expect.poll(() => title(page), { timeout: 10_000 }).toBe(`${symbol} · PAPER · STOPPED`);
}, 150_000);
