// The radar window: the maker's site (our service in the demo) in a window of its own, signed in
// with the terminal's session through its local storage, with nothing of the program's bridge,
// and held to the site's origin.
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startTerminal, waitFor } from "./terminal.js";

const DEMO = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "scripts", "demo");

let terminal;
before(async () => {
  terminal = await startTerminal({ launcher: DEMO, env: { HT_DEMO_SEED: "5" } });
});
after(async () => {
  await terminal?.browser.disconnect().catch(() => {});
  await terminal?.stop();
});

async function radarPages() {
  const pages = await terminal.browser.pages();
  return pages.filter((p) => /^http:\/\/127\.0\.0\.1:\d+\/$/.test(p.url()));
}

test("the radar window shows the signed-in nickname, can call nothing, and stays on the site", async () => {
  const { page } = terminal;
  const session = await waitFor("the demo's session", 30000, () =>
    page.evaluate(() => window.__htIpc.invoke("get_session")),
  );
  const nickname = session.user.nickname;
  assert.equal(await page.evaluate(() => window.__htIpc.invoke("open_radar_window")), null);
  const radar = await waitFor("the radar window", 30000, async () => (await radarPages())[0]);
  await radar.waitForFunction(
    (nick) => document.getElementById("who")?.textContent === `Signed in as ${nick}`,
    { timeout: 30000 },
    nickname,
  );
  assert.deepEqual(await radar.evaluate(() => [typeof window.__htIpc, typeof window.qt]), [
    "undefined",
    "undefined",
  ]);

  // A second call focuses the open window instead of opening another.
  assert.equal(await page.evaluate(() => window.__htIpc.invoke("open_radar_window")), null);
  assert.equal((await radarPages()).length, 1);

  // A link to another host does not navigate the window.
  const home = radar.url();
  await radar.evaluate(() => {
    window.location.href = "http://example.invalid/";
  });
  await waitFor("the refusal", 15000, async () =>
    terminal.output().includes("refused navigation to http://example.invalid/"),
  );
  assert.equal(radar.url(), home);
  assert.equal(
    await radar.evaluate(() => document.getElementById("who")?.textContent),
    `Signed in as ${nickname}`,
  );
});
