// The offline demo as `scripts/run --demo` starts it after the build (scripts/demo): the stand-ins
// with synthetic markets, our service and the real program, signed in without a browser through
// the run's own development credential, with the stand-in accounts' keys stored (Binance, OKX,
// Bybit, Bitget). The main window opens signed in with the keys there, says in its status bar that
// it is on the demo market, and the core's feed of a synthetic coin delivers a moving book.
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startTerminal } from "./terminal.js";

const DEMO = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "scripts", "demo");

let terminal;

before(async () => {
  // The demo brings its own D-Bus session and keyring.
  terminal = await startTerminal({ launcher: DEMO, env: { HT_DEMO_SEED: "3" } });
});

after(async () => {
  await terminal?.stop();
});

test("the demo opens signed in on the demo market, and its book moves", async () => {
  const { page } = terminal;
  const label = await page.waitForSelector('[data-testid="demo-market"]', { timeout: 30000 });
  assert.equal(await label.evaluate((e) => e.textContent), "DEMO MARKET");
  const session = await page.evaluate(() => window.__htIpc.invoke("get_session"));
  assert.ok(session?.token, "signed in");
  // The demo account's key was stored through the key command before the window opened.
  const keys = await page.evaluate(() =>
    window.__htIpc.invoke("load_api_keys", { symbol: "BTCUSDT" }),
  );
  assert.equal(keys, true);
  // So were the keys of its accounts at OKX, Bybit and Bitget, each taken by that venue's
  // stand-in: the coins each of them alone lists trade there.
  for (const venue of ["okx", "bybit", "bitget"]) {
    const loaded = await page.evaluate(
      (v) => window.__htIpc.invoke("load_venue_api_keys", { venue: v }),
      venue,
    );
    assert.equal(loaded, true, venue);
    const latency = await page.evaluate(
      (v) => window.__htIpc.invoke("test_venue_api_keys", { venue: v }),
      venue,
    );
    assert.equal(typeof latency, "number", venue);
  }

  const seqs = await page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const seen = new Set();
        const off = window.__htIpc.listen("bookDelta", (p) => {
          if (p.symbol !== "ETHUSDT") return;
          seen.add(p.seq);
          if (seen.size >= 5) {
            off();
            resolve([...seen]);
          }
        });
        window.__htIpc.invoke("subscribe_symbol", { symbol: "ETHUSDT" }).catch(reject);
        setTimeout(() => reject(new Error(`only ${seen.size} book updates`)), 20000);
      }),
  );
  assert.equal(new Set(seqs).size, 5);
  assert.match(
    terminal.output(),
    /demo: synthetic BTCUSDT, ETHUSDT and SOLUSDT, OKBUSDT on OKX, MNTUSDT on Bybit and BGBUSDT on Bitget \(seed 3\)/,
  );
});
