// The bots section in the real window (the engine of Qt WebEngine), on the offline demo (stand-ins,
// our service, signed in): the bundled code editor takes typed text and colours it by the script
// language's theme, the quick check marks a line with "while", a compile through the service comes
// back CERTIFIED, and a PAPER run follows its state over the service's live channel (a stop made
// through the service's route reaches the window without a reload).
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startTerminal, waitFor } from "./terminal.js";

const DEMO = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "scripts", "demo");

let terminal;

before(async () => {
  terminal = await startTerminal({ launcher: DEMO, env: { HT_DEMO_SEED: "7" } });
});

after(async () => {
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

// The colour the editor paints the first token with this exact text in.
const tokenColour = (page, word) =>
  page.evaluate((w) => {
    for (const span of document.querySelectorAll(".cm-content span")) {
      if (span.textContent === w) return getComputedStyle(span).color;
    }
    return null;
  }, word);

test("the code editor types, highlights and lints, and a run follows its state live", async () => {
  const { page } = terminal;
  await page.waitForSelector('.ht-rail__btn[data-rail-id="bots"]', { timeout: 30000 });
  await page.click('.ht-rail__btn[data-rail-id="bots"]');
  await clickButton(page, "+ new script");
  await clickButton(page, "Create");
  await page.waitForSelector(".cm-content", { timeout: 10000 });

  // Typed at the end of the new script's text.
  await page.click(".cm-content");
  await page.keyboard.down("Control");
  await page.keyboard.press("End");
  await page.keyboard.up("Control");
  await page.keyboard.type('    Log("ready")\n');
  await waitFor("the typed line in the editor", 5000, async () =>
    (await page.$eval(".cm-content", (e) => e.textContent)).includes('Log("ready")'),
  );
  // The theme's token colours: predefined words 2CF5A7, strings 8FE3C4, control keywords FF5C87.
  assert.equal(await tokenColour(page, "Log"), "rgb(44, 245, 167)");
  assert.equal(await tokenColour(page, '"ready"'), "rgb(143, 227, 196)");
  assert.equal(await tokenColour(page, "OnInit"), "rgb(255, 92, 135)");

  // The quick check marks a line with "while" half a second after the typing stops.
  await page.keyboard.type("    while");
  await page.waitForSelector(".cm-lintRange-error", { timeout: 5000 });
  // The editor's own delete-line key takes the line away again.
  await page.keyboard.down("Control");
  await page.keyboard.down("Shift");
  await page.keyboard.press("KeyK");
  await page.keyboard.up("Shift");
  await page.keyboard.up("Control");
  await waitFor(
    "the mark gone with the word",
    5000,
    async () => (await page.$(".cm-lintRange-error")) === null,
  );

  await clickButton(page, "compile");
  await page.waitForSelector('[data-verdict="CERTIFIED"]', { timeout: 15000 });

  // A PAPER run on BTCUSDT from the run panel.
  await waitFor("run enabled", 10000, async () => {
    for (const b of await page.$$("button")) {
      if ((await b.evaluate((e) => e.textContent)) === "run") {
        return b.evaluate((e) => !e.disabled);
      }
    }
    return false;
  });
  await clickButton(page, "run");
  const rowText = () => page.$eval("[data-instance]", (e) => e.textContent).catch(() => "");
  await waitFor("the run's row RUNNING", 15000, async () => (await rowText()).includes("RUNNING"));
  const id = await page.$eval("[data-instance]", (e) => e.getAttribute("data-instance"));

  // Stopped through the service's route with the window's own session; only the live channel
  // can tell the window.
  const { token } = await page.evaluate(() => window.__htIpc.invoke("get_session"));
  const api = await page.evaluate(
    () => JSON.parse(document.querySelector('meta[name="ht-origins"]').content)["service.api"],
  );
  const stopped = await fetch(`${api}/bot-instances/${id}/stop`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}` },
  });
  assert.equal(stopped.status, 200);
  await waitFor("the run's row STOPPED", 15000, async () => (await rowText()).includes("STOPPED"));
});
