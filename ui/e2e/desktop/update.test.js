// Updating the real program: a copy of it runs against an update host on loopback. The host offers
// a build signed at test time with a key other than the program's own, which the program refuses
// without touching its file; the restart ends the program and starts its file again with the
// program's arguments once the old process has gone.
import assert from "node:assert/strict";
import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import {
  copyFileSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startTerminal, waitFor } from "./terminal.js";

const scratch = mkdtempSync(join(tmpdir(), "ht-update-"));
const program = join(scratch, "halvern-terminal");
const build = "#!/bin/sh\nexit 0\n";

// Minisign with a key pair made here: prehashed "ED" signature and trusted comment.
const { privateKey } = generateKeyPairSync("ed25519");
const keyId = randomBytes(8);
const b64 = (b) => Buffer.from(b).toString("base64");
function signatureFile(data) {
  const digest = createHash("blake2b512").update(data).digest();
  const signature = sign(null, digest, privateKey);
  const trusted = "timestamp:1765700000\tfile:halvern-terminal\thashed";
  const global = sign(null, Buffer.concat([signature, Buffer.from(trusted)]), privateKey);
  return `untrusted comment: signature from minisign secret key\n${b64(
    Buffer.concat([Buffer.from("ED"), keyId, signature]),
  )}\ntrusted comment: ${trusted}\n${b64(global)}\n`;
}

const asked = [];
let host;
let origin;

before(async () => {
  host = createServer((req, res) => {
    asked.push(req.url);
    if (req.url === "/build") {
      res.writeHead(200, { "content-type": "application/octet-stream" });
      res.end(build);
      return;
    }
    res.writeHead(200, { "content-type": "application/json" });
    res.end(
      JSON.stringify({
        version: "0.1.87",
        notes: "Fixes:\n- one",
        pub_date: "2026-12-14T10:00:00Z",
        url: `${origin}/build`,
        signature: b64(signatureFile(build)),
      }),
    );
  });
  await new Promise((resolve) => host.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${host.address().port}`;
  copyFileSync(process.env.HT_TERMINAL_EXE, program);
});

after(async () => {
  await new Promise((resolve) => host.close(resolve));
  rmSync(scratch, { recursive: true, force: true });
});

// The copy started with its update endpoint pointed at this test.
async function startCopy(args) {
  const endpoints = join(scratch, "endpoints.json");
  writeFileSync(endpoints, JSON.stringify({ update: origin }));
  const exe = process.env.HT_TERMINAL_EXE;
  process.env.HT_TERMINAL_EXE = program;
  try {
    return await startTerminal({
      args,
      env: { HT_ENDPOINTS: endpoints },
    });
  } finally {
    process.env.HT_TERMINAL_EXE = exe;
  }
}

const call = (page, command, args = {}) =>
  page.evaluate(
    (c, a) =>
      window.__htIpc.invoke(c, a).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error }),
      ),
    command,
    args,
  );

// The processes that run the copy's file, by pid.
function runningCopies() {
  return readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .filter((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === program;
      } catch {
        return false;
      }
    });
}

test("a build signed with another key is refused and the program file stays", async () => {
  const terminal = await startCopy([]);
  try {
    const before = readFileSync(program);
    const found = await call(terminal.page, "updater:check");
    assert.deepEqual(found, {
      ok: true,
      value: {
        version: "0.1.87",
        currentVersion: "0.1.86",
        date: "2026-12-14T10:00:00Z",
        body: "Fixes:\n- one",
      },
    });
    assert.match(asked[0], /^\/terminal\/linux\/[a-z0-9_]+\/0\.1\.86$/);
    const installed = await call(terminal.page, "updater:download_and_install", {
      version: "0.1.87",
    });
    assert.equal(installed.ok, false);
    assert.match(installed.error, /signed with another key/);
    assert.ok(readFileSync(program).equals(before));
  } finally {
    await terminal.browser.disconnect();
    await terminal.stop();
  }
});

test("the restart ends the program and starts its file again with the program's arguments", async () => {
  const terminal = await startCopy(["halvern://symbol/BTCUSDT"]);
  const [first] = runningCopies();
  let second;
  try {
    // The program may end before its answer reaches the page; either way it must not fail.
    const restarted = await call(terminal.page, "process:restart").catch(() => null);
    if (restarted !== null) assert.deepEqual(restarted, { ok: true, value: null });
    second = await waitFor("the restarted program", 30000, async () =>
      runningCopies().find((pid) => pid !== first),
    );
    await waitFor("the old program to end", 30000, async () => !runningCopies().includes(first));
    const argv = readFileSync(`/proc/${second}/cmdline`, "utf8").split("\0").filter(Boolean);
    assert.deepEqual(argv, [program, "halvern://symbol/BTCUSDT"]);
  } finally {
    await terminal.browser.disconnect().catch(() => {});
    if (second) process.kill(Number(second), "SIGTERM");
    await waitFor("the restarted program to end", 30000, async () => runningCopies().length === 0);
    await terminal.stop();
  }
});
