// Commands, events, window permissions and deep links through the real program's bridge.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startTerminal, waitFor } from "./terminal.js";

// Runs a bridge call in the page; resolves to {ok, value} or {ok: false, error}.
function call(page, command, args) {
  return page.evaluate(
    (c, a) =>
      window.__htIpc.invoke(c, a).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error }),
      ),
    command,
    args ?? {},
  );
}

let terminal;
before(async () => {
  terminal = await startTerminal();
});
after(async () => {
  await terminal?.browser.disconnect();
  await terminal?.stop();
});

test("a page's call round-trips through the shell to the dispatcher and back", async () => {
  const { page } = terminal;
  assert.deepEqual(await call(page, "installer_language"), { ok: true, value: null });
  assert.deepEqual(await call(page, "open_external", { url: "ftp://example.com" }), {
    ok: false,
    error: "only http(s) URLs are allowed",
  });
  assert.deepEqual(await call(page, "Installer_language"), {
    ok: false,
    error: "Command Installer_language not found",
  });
  assert.deepEqual(await call(page, "start_signal_server", { port: 70000, secret: "s" }), {
    ok: false,
    error:
      "invalid args `port` for command `start_signal_server`: invalid value: integer `70000`, expected u16",
  });
  // An asynchronous command answers through the runtime and back on the window's thread: no
  // session is stored in the test's keyring.
  assert.deepEqual(await call(page, "get_session"), { ok: true, value: null });
});

test("an event emitted by a page reaches its own listeners with a JSON payload", async () => {
  const { page } = terminal;
  const received = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const stop = window.__htIpc.listen("dock:moveTo", (payload) => {
          stop();
          resolve(payload);
        });
        // The listener is registered by the time the emission is taken, since calls keep order.
        window.__htIpc.invoke("event:emit", {
          event: "dock:moveTo",
          payload: { to: "main", n: Number.NaN },
        });
      }),
  );
  assert.deepEqual(received, { to: "main", n: null });
  assert.deepEqual(await call(page, "event:emit", { event: "bad name", payload: 1 }), {
    ok: false,
    error: "only alphanumeric, '-', '/', ':', '_' permitted for event names: bad name",
  });
});

test("shell operations follow the window label table; application commands pass everywhere", async () => {
  const { page, browser } = terminal;
  assert.deepEqual(await call(page, "window:center"), {
    ok: false,
    error: "Command window:center not allowed by ACL",
  });
  assert.deepEqual(await call(page, "window:is_visible"), { ok: true, value: true });
  // A window the pages ask for with other browser arguments is refused, not reported as made.
  const other = await call(page, "webview:create_webview_window", {
    label: "dock-args",
    url: "index.html?dock=args",
    additionalBrowserArgs: "--disable-gpu",
  });
  assert.equal(other.ok, false);
  assert.match(other.error, /^window `dock-args` asks for browser arguments other than the main/);

  assert.deepEqual(
    await call(page, "webview:create_webview_window", {
      label: "stray",
      url: "index.html?stray=1",
      width: 400,
      height: 300,
    }),
    { ok: true, value: null },
  );
  assert.deepEqual(await call(page, "window:get_all_windows"), {
    ok: true,
    value: ["main", "stray"],
  });
  const stray = await waitFor("the new window's page", 30000, async () =>
    (await browser.pages()).find((p) => p.url().endsWith("index.html?stray=1")),
  );
  await stray.waitForFunction(() => typeof window.__htIpc === "object", { timeout: 30000 });
  // "stray" matches no window pattern: the shell refuses its operations...
  assert.deepEqual(await call(stray, "window:set_title", { title: "x" }), {
    ok: false,
    error: "Command window:set_title not allowed by ACL",
  });
  // ...while the application's commands still reach the dispatcher.
  assert.deepEqual(await call(stray, "installer_language"), { ok: true, value: null });
  assert.deepEqual(await call(page, "window:close", { label: "stray" }), {
    ok: true,
    value: null,
  });
  await waitFor("the window to close", 10000, async () => {
    const all = await call(page, "window:get_all_windows");
    return all.ok && all.value.length === 1;
  });
});

test("a second start hands its link to the running instance and ends with status 0", async () => {
  const { page } = terminal;
  await page.evaluate(() => {
    window.__links = [];
    window.__htIpc.listen("deep-link", (urls) => window.__links.push(urls));
  });
  // Wait until the listener is registered with the shell (its registration is a call).
  await call(page, "installer_language");
  const second = await terminal.startAgain(["halvern://symbol/BTCUSDT?tf=5m"]);
  assert.equal(second.code, 0, second.output);
  const links = await waitFor("the deep-link event", 10000, () =>
    page.evaluate(() => (window.__links.length ? window.__links : null)),
  );
  assert.deepEqual(links, [["halvern://symbol/BTCUSDT?tf=5m"]]);
  // A second start without a link only brings the window forward: no event.
  assert.equal((await terminal.startAgain([])).code, 0);
  assert.deepEqual(await call(page, "deep_link:get_current"), {
    ok: true,
    value: "halvern://symbol/BTCUSDT?tf=5m",
  });
  assert.deepEqual(await page.evaluate(() => window.__links), [["halvern://symbol/BTCUSDT?tf=5m"]]);
});
