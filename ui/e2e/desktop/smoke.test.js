// The real executable opens its main window and shows the pages packed into it.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { PNG } from "pngjs";
import { startTerminal, waitFor } from "./terminal.js";

let terminal;
before(async () => {
  terminal = await startTerminal();
});
after(async () => {
  await terminal?.browser.disconnect();
  await terminal?.stop();
});

test("the main window loads the interface document from the executable", async () => {
  const { page } = terminal;
  assert.equal(await page.title(), "Halvern Terminal");
  // Only the program's own page handler adds the content-security policy, so its presence shows
  // the document came from the packed table rather than from a file.
  const policy = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (m) =>
    m.getAttribute("content"),
  );
  assert.match(policy, /^default-src 'self'; connect-src 'self' /);
  assert.match(policy, /; script-src 'self'$/);
  const root = await page.$eval("html", (html) => ({
    lang: html.lang,
    theme: html.dataset.theme,
    density: html.dataset.density,
  }));
  assert.deepEqual(root, { lang: "en", theme: "dark", density: "comfortable" });
  // The module script ran: the root view rendered into #root.
  await page.waitForFunction(() => document.getElementById("root")?.childElementCount > 0, {
    timeout: 15000,
  });
});

test("the window paints the theme background and respects its minimum size", async () => {
  const { page } = terminal;
  const size = await page.evaluate(() => [window.innerWidth, window.innerHeight]);
  assert.ok(size[0] >= 900 && size[1] >= 600, `window is ${size.join("×")}`);
  const dir = process.env.HT_SCREENSHOT_DIR ?? ".";
  mkdirSync(dir, { recursive: true });
  const file = join(dir, "main-window.png");
  const png = PNG.sync.read(Buffer.from(await page.screenshot({ path: file })));
  const at = (x, y) => {
    const i = (png.width * y + x) << 2;
    return [png.data[i], png.data[i + 1], png.data[i + 2]];
  };
  // The page paints the default theme's background over the window's own, edge to edge.
  const painted = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  const expected = painted.match(/\d+/g).slice(0, 3).map(Number);
  assert.deepEqual(expected, [12, 15, 19]);
  assert.deepEqual(at(4, 4), expected);
  assert.deepEqual(at(png.width - 5, png.height - 5), expected);
});

test("navigation away from the program's own pages is refused", async () => {
  const { page } = terminal;
  await page.evaluate(() => {
    window.location.href = "https://example.com/";
  });
  await waitFor("the refusal", 10000, async () =>
    /refused navigation to https:\/\/example\.com\//.test(terminal.output()),
  );
  assert.match(page.url(), /^htapp:\/\/terminal\//);
});
