// The graph editor's window in the real program on the offline demo: the bots screen's "graph"
// opens one window per script, created with the address of the script, at least 900 × 600 however
// small it is asked to be; asked again it opens no second window and focuses the first.
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startTerminal, waitFor } from "./terminal.js";

const DEMO = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "scripts", "demo");

let terminal;
before(async () => {
  terminal = await startTerminal({ launcher: DEMO, env: { HT_DEMO_SEED: "11" } });
});
after(async () => {
  await terminal?.browser.disconnect().catch(() => {});
  await terminal?.stop();
});

async function clickButton(page, name) {
  await waitFor(`the button ${name}`, 10000, async () => {
    for (const b of await page.$$("button")) {
      if ((await b.evaluate((e) => e.textContent)) === name && (await b.isVisible())) {
        await b.click();
        return true;
      }
    }
    return false;
  });
}

const call = (page, command, args = {}) =>
  page.evaluate((c, a) => window.__htIpc.invoke(c, a), command, args);

async function graphWindows(page) {
  const labels = await call(page, "window:get_all_windows");
  return labels.filter((l) => l.startsWith("graph-"));
}

async function graphPages() {
  const pages = await terminal.browser.pages();
  return pages.filter((p) => p.url().includes("index.html?graphBot="));
}

test("the graph action opens one window per script and focuses it when asked again", async () => {
  const { page } = terminal;
  await page.waitForSelector('.ht-rail__btn[data-rail-id="bots"]', { timeout: 30000 });
  await page.click('.ht-rail__btn[data-rail-id="bots"]');
  await clickButton(page, "+ new script");
  await clickButton(page, "Create");
  const scriptId = await waitFor("the new script selected", 10000, () =>
    page.$eval('[data-script][aria-pressed="true"]', (e) => e.getAttribute("data-script")),
  );

  await clickButton(page, "graph");
  const label = `graph-${scriptId}`;
  await waitFor("the graph window", 20000, async () => (await graphWindows(page)).includes(label));
  const graph = await waitFor("the graph page", 20000, async () => (await graphPages())[0]);
  assert.ok(graph.url().endsWith(`index.html?graphBot=${encodeURIComponent(scriptId)}`));
  await graph.waitForSelector("[data-graph-editor]", { timeout: 30000 });

  // The window keeps its minimum size.
  await call(page, "window:set_size", { label, width: 300, height: 200 });
  const size = await waitFor("the clamped size", 5000, async () => {
    const s = await call(page, "window:inner_size", { label });
    return s.width >= 900 && s.height >= 600 ? s : null;
  });
  assert.ok(size.width >= 900 && size.height >= 600, JSON.stringify(size));

  await call(page, "window:set_focus");
  await waitFor("the main window focused", 10000, async () => call(page, "window:is_focused"));
  await clickButton(page, "graph");
  await waitFor("the graph window focused", 10000, async () =>
    call(page, "window:is_focused", { label }),
  );
  assert.deepEqual(await graphWindows(page), [label]);
  assert.equal((await graphPages()).length, 1);
});
