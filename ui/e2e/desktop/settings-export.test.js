// The settings file the pages offer as a download lands on the disk: the engine drops every
// download the shell does not accept, so the export would vanish without the shell's consent.
// The user's download folder is pointed at a scratch folder through the desktop's user-dirs file.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startTerminal, waitFor } from "./terminal.js";

const scratch = mkdtempSync(join(tmpdir(), "ht-downloads-"));
const config = join(scratch, "config");
const downloads = join(scratch, "downloads");

let terminal;
before(async () => {
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  terminal = await startTerminal({ env: { XDG_CONFIG_HOME: config } });
});
after(async () => {
  await terminal?.browser.disconnect();
  await terminal?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

test("a settings file the page offers lands in the download folder with its contents", async () => {
  const name = "halvern-terminal-settings-2026-12-14.json";
  const text = JSON.stringify({ kind: "halvern-terminal-settings", version: 1, entries: {} });
  // The same steps as the settings window's export: a blob address clicked as a download.
  await terminal.page.evaluate(
    (fileName, body) => {
      const url = URL.createObjectURL(new Blob([body], { type: "application/json" }));
      const a = document.createElement("a");
      a.href = url;
      a.download = fileName;
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
    },
    name,
    text,
  );
  const landed = await waitFor("the exported file", 20000, async () =>
    readdirSync(downloads).includes(name) ? join(downloads, name) : null,
  );
  assert.equal(readFileSync(landed, "utf8"), text);
});
