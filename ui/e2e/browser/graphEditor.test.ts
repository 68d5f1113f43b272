// The graph editor's window page in Chromium against our service (halvern-service), with a
// scripted core that hands out the session: two nodes are wired by dragging between their ports,
// a value edited in the inspector changes the generated code in the drawer, a close request while
// dirty asks first and, dismissed, keeps the window and its edits, and Tab in the name field only
// moves the focus while Tab over the canvas opens quick add, and a finding about a node, clicked in the
// drawer, selects and centres that node.

import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { ChildProcess } from "node:child_process";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";
import { signUp, startService } from "../relay/service";
import {
  launchBrowser,
  openWithFakeCore,
  servePages,
  type Browser,
  type PagesServer,
} from "./harness";

let scratch = "";
let server: PagesServer;
let browser: Browser;
let serviceChild: ChildProcess;
let serviceOrigin = "";
const origins: Record<string, string> = {};

beforeAll(async () => {
  scratch = mkdtempSync(join(tmpdir(), "ht-graph-"));
  // No venue is read by the bot routes; an empty table keeps the defaults, which nothing calls.
  const endpoints = join(scratch, "endpoints.json");
  writeFileSync(endpoints, "{}");
  server = await servePages(origins);
  [serviceChild, serviceOrigin] = await startService(scratch, endpoints, [server.origin]);
  origins["service.api"] = serviceOrigin;
  origins["service.ws"] = serviceOrigin.replace(/^http/, "ws");
  browser = await launchBrowser();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
  serviceChild?.kill("SIGTERM");
  rmSync(scratch, { recursive: true, force: true });
});

async function service(token: string, method: string, path: string, body?: unknown) {
  const res = await fetch(serviceOrigin + path, {
    method,
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  expect(res.status, `${method} ${path}`).toBe(200);
  return (await res.json()) as { id: string };
}

const GRAPH = {
  version: 1,
  strategyName: "Wired",
  params: [],
  state: [],
  nodes: [
    { id: "tick", kind: "trigger", trigger: "OnTick", position: { x: 0, y: 0 } },
    { id: "keep", kind: "let", varName: "x1", position: { x: 420, y: 40 } },
  ],
  edges: [],
};

/** The graph window of a new script of a new account, signed in through the scripted core. */
async function graphWindow(login: string): Promise<Page> {
  const token = await signUp(serviceOrigin, login);
  const { id } = await service(token, "POST", "/bots", { name: "Wired", source: "" });
  await service(token, "PUT", `/bots/${encodeURIComponent(id)}`, { builderJson: GRAPH });
  const page = await openWithFakeCore(
    browser,
    `{
      lock_status: () => ({ enabled: false, unlocked: true }),
      get_session: () => (${JSON.stringify({ token, user: { id: 1, login } })}),
      "window:set_title": () => null,
      "window:destroy": () => null,
    }`,
  );
  await page.goto(`${server.origin}/index.html?graphBot=${encodeURIComponent(id)}`);
  await page.locator("[data-graph-editor]").waitFor({ timeout: 20_000 });
  // The saved graph's two nodes, drawn.
  await page.locator('.react-flow__node[data-id="keep"]').waitFor();
  return page;
}

const handle = (page: Page, node: string, id: string): Locator =>
  page.locator(`.react-flow__node[data-id="${node}"] .react-flow__handle[data-handleid="${id}"]`);

async function drag(page: Page, from: Locator, to: Locator): Promise<void> {
  const a = await from.boundingBox();
  const b = await to.boundingBox();
  if (!a || !b) throw new Error("a port is not on screen");
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 8 });
  await page.mouse.up();
}

const generated = (page: Page) => page.locator("[data-generated]").textContent();

it("wires two nodes, takes an inspector edit into the code and keeps edits on a dismissed close", async () => {
  const page = await graphWindow("graphwire");
  await page.keyboard.press("Control+j");
  // Nothing is wired yet: the trigger runs nothing.
  await expect.poll(() => generated(page)).toContain("OnTick(price):\n    return");

  await drag(page, handle(page, "tick", "exec-out"), handle(page, "keep", "exec-in"));
  await expect.poll(() => generated(page)).toContain('port "value" has no connection');
  await drag(page, handle(page, "tick", "price"), handle(page, "keep", "value"));
  await expect.poll(() => generated(page)).toContain("let x1 = price");

  // Its top-left corner: the mini map may cover the rest once the drawer is open.
  await page.locator('.react-flow__node[data-id="keep"]').click({ position: { x: 8, y: 8 } });
  const name = page.locator("[data-inspector] input");
  await name.fill("spread");
  await expect.poll(() => generated(page)).toContain("let spread = price");

  await page.evaluate(() => window.__htFakeIpc?.emit("window:close-requested", null));
  await page.getByText("Close without saving?").waitFor();
  await page.keyboard.press("Escape");
  await page.getByText("Close without saving?").waitFor({ state: "detached" });
  const calls = await page.evaluate(() => window.__htFakeIpc?.calls.map((c) => c.command));
  expect(calls).not.toContain("window:destroy");
  expect(await generated(page)).toContain("let spread = price");
  expect(await page.locator(".react-flow__edge").count()).toBe(2);
  await page.close();
});

it("moves the focus on Tab in the name field and opens quick add on Tab over the canvas", async () => {
  const page = await graphWindow("graphtab");
  const pane = page.locator(".react-flow__pane");
  const box = await pane.boundingBox();
  if (!box) throw new Error("no canvas");
  // The pointer rests over the canvas in both cases: only the focus decides.
  await page.mouse.move(box.x + box.width - 40, box.y + box.height - 60);
  await page.locator("[data-strategy-name]").focus();
  await page.keyboard.press("Tab");
  expect(await page.locator("[data-quick-add]").count()).toBe(0);
  expect(
    await page.evaluate(() => document.activeElement?.hasAttribute("data-strategy-name")),
  ).toBe(false);

  await page.mouse.click(box.x + box.width - 40, box.y + box.height - 60);
  await page.keyboard.press("Tab");
  await page.locator("[data-quick-add]").waitFor();
  await page.keyboard.type("buymarket");
  await page.keyboard.press("Enter");
  await page.locator('.react-flow__node [data-node-card="builtin"]').first().waitFor();
  expect(await page.locator(".react-flow__node").count()).toBe(3);

  // An entry without a stop is a finding about that node: clicking it selects the node alone and
  // centres the view on it.
  await page.locator("[data-strategy-name]").click();
  await page.keyboard.press("Control+j");
  const finding = page.locator("[data-finding]", { hasText: "BuyMarket opens a position" });
  await finding.waitFor();
  await page.mouse.click(box.x + 10, box.y + 10);
  const view = () =>
    page.evaluate(() => document.querySelector(".react-flow__viewport")?.getAttribute("style"));
  const before = await view();
  await finding.click();
  await expect.poll(() => page.locator("[data-inspector] strong").textContent()).toBe("BuyMarket");
  await expect.poll(view).not.toBe(before);
  // The node sat under the drawer; centred, it is drawn again, the only one selected.
  const selected = page.locator(".react-flow__node.selected");
  await expect.poll(() => selected.count()).toBe(1);
  expect(await selected.getAttribute("class")).toContain("react-flow__node-builtin");
  await page.close();
});
