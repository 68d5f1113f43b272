// A link the program is started with is not lost: the main page receives it once it listens.
// The link goes to the main page's first listener of `deep-link`; while the interface's own boot
// does not listen for links, that is this test's listener.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startTerminal, waitFor } from "./terminal.js";

let terminal;
before(async () => {
  terminal = await startTerminal({ args: ["HALVERN://symbol/ETHUSDT?layout=scalp"] });
});
after(async () => {
  await terminal?.browser.disconnect();
  await terminal?.stop();
});

test("the first start's link arrives as deep-link when the main page listens", async () => {
  const { page } = terminal;
  await page.evaluate(() => {
    window.__links = [];
    window.__htIpc.listen("deep-link", (urls) => window.__links.push(urls));
  });
  const links = await waitFor("the deep-link event", 10000, () =>
    page.evaluate(() => (window.__links.length ? window.__links : null)),
  );
  assert.deepEqual(links, [["halvern://symbol/ETHUSDT?layout=scalp"]]);
  const current = await page.evaluate(() => window.__htIpc.invoke("deep_link:get_current", {}));
  assert.equal(current, "halvern://symbol/ETHUSDT?layout=scalp");
});
