// A link the program is started with is not lost: the core keeps it as the current link and hands
// it to the main page as `deep-link` once the page listens (the page's own boot is that listener).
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

test("the first start's link is kept as the current link", async () => {
  const { page } = terminal;
  const current = await waitFor("the current link", 10000, () =>
    page.evaluate(() => window.__htIpc.invoke("deep_link:get_current", {})),
  );
  assert.equal(current, "halvern://symbol/ETHUSDT?layout=scalp");
});
