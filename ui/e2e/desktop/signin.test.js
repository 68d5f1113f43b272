// Signing in end to end: the service as the run command starts it, the real program, and a
// scripted browser that does what the trader does on the sign-in page. The main window goes from
// the sign-in screen to the shell.
//
// The program runs with a keyring of its own (a private D-Bus session with an unlocked
// gnome-keyring), so the session it stores is seen by no other test's program.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { startTerminal, waitFor } from "./terminal.js";

const scratch = mkdtempSync(join(tmpdir(), "ht-signin-"));
const children = [];

// Starts a helper process and resolves with it and its first line of standard output.
function startWithFirstLine(command, args, options, input) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { ...options, stdio: ["pipe", "pipe", "inherit"] });
    children.push(child);
    let text = "";
    const timer = setTimeout(() => reject(new Error(`${command} printed nothing`)), 15000);
    child.once("error", reject);
    child.stdout.on("data", (d) => {
      text += d;
      const end = text.indexOf("\n");
      if (end >= 0) {
        clearTimeout(timer);
        resolve({ child, line: text.slice(0, end) });
      }
    });
    if (input !== undefined) child.stdin.end(input);
  });
}

// The service on a free loopback port, as scripts/run starts it, and the endpoint file that
// points the program at it.
async function startService() {
  const exe = join(dirname(process.env.HT_TERMINAL_EXE), "..", "service", "halvern-service");
  const { line } = await startWithFirstLine(exe, ["--data", join(scratch, "service")], {});
  const { origin } = JSON.parse(line);
  const endpoints = join(scratch, "endpoints.json");
  writeFileSync(
    endpoints,
    JSON.stringify({
      "service.site": origin,
      "service.api": origin,
      "service.ws": origin.replace(/^http/, "ws"),
    }),
  );
  return { origin, endpoints };
}

// A session bus with an unlocked keyring of this test alone.
async function startKeyring() {
  const { line: address } = await startWithFirstLine(
    "dbus-daemon",
    ["--session", "--nofork", "--print-address=1"],
    {},
  );
  const home = join(scratch, "keyring");
  const run = join(home, "run");
  mkdirSync(run, { recursive: true, mode: 0o700 });
  const env = {
    ...process.env,
    DBUS_SESSION_BUS_ADDRESS: address,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_RUNTIME_DIR: run,
  };
  const keyring = spawn(
    "gnome-keyring-daemon",
    ["--foreground", "--unlock", "--components=secrets"],
    { env, stdio: ["pipe", "ignore", "inherit"] },
  );
  children.push(keyring);
  keyring.stdin.end("throw-away-password");
  await waitFor("the keyring on the session bus", 15000, async () => {
    const owned = await new Promise((resolve) => {
      const ask = spawn(
        "dbus-send",
        [
          "--session",
          "--print-reply",
          "--dest=org.freedesktop.DBus",
          "/org/freedesktop/DBus",
          "org.freedesktop.DBus.NameHasOwner",
          "string:org.freedesktop.secrets",
        ],
        { env, stdio: ["ignore", "pipe", "ignore"] },
      );
      let out = "";
      ask.stdout.on("data", (d) => (out += d));
      ask.once("exit", () => resolve(/boolean true/.test(out)));
    });
    return owned;
  });
  return address;
}

// The system's browser as the program finds it on PATH: it only writes down the URL it was given.
function fakeBrowser() {
  const bin = join(scratch, "bin");
  mkdirSync(bin);
  const opened = join(scratch, "opened.txt");
  const script = join(bin, "xdg-open");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  return { bin, opened };
}

// What the trader's browser does with the sign-in page: create an account on it and follow its
// redirect to the program's callback.
async function browse(url) {
  const page = await fetch(url);
  assert.equal(page.status, 200);
  const html = await page.text();
  const hidden = (name) => {
    const m = html.match(new RegExp(`name="${name}" value="([^"]*)"`));
    assert.ok(m, `the page has no ${name}`);
    return m[1].replace(/&amp;/g, "&");
  };
  const form = new URLSearchParams({
    action: "create",
    login: "trader",
    password: "secret-1",
    nickname: "Trader",
    callback: hidden("callback"),
    state: hidden("state"),
  });
  const posted = await fetch(new URL("login", url), {
    method: "POST",
    body: form,
    redirect: "manual",
  });
  assert.equal(posted.status, 303);
  const back = await fetch(posted.headers.get("location"));
  return { status: back.status, body: await back.text() };
}

let terminal;
let service;
let browser;
before(async () => {
  service = await startService();
  const bus = await startKeyring();
  browser = fakeBrowser();
  terminal = await startTerminal({
    env: {
      HALVERN_API_ORIGIN: service.origin,
      HT_ENDPOINTS: service.endpoints,
      DBUS_SESSION_BUS_ADDRESS: bus,
      PATH: `${browser.bin}:${process.env.PATH}`,
    },
  });
});
after(async () => {
  await terminal?.browser.disconnect();
  await terminal?.stop();
  for (const child of children) child.kill("SIGTERM");
  rmSync(scratch, { recursive: true, force: true });
});

test("the main window passes from the sign-in screen to the shell through the browser", async () => {
  const { page } = terminal;
  const signIn = await page.waitForFunction(
    () => [...document.querySelectorAll("button")].find((b) => b.textContent === "Sign in"),
    { timeout: 20000 },
  );
  await signIn.click();

  // The browser is opened at the program's one-shot start page, which sends it on to the
  // sign-in page: the callback's state never stands on the browser's command line.
  const start = await waitFor(
    "the browser to be opened",
    15000,
    async () => readFileSync(browser.opened, "utf8").split("\n")[0],
  );
  assert.match(start, /^http:\/\/127\.0\.0\.1:\d+\/start$/);
  const redirect = await fetch(start, { redirect: "manual" });
  assert.equal(redirect.status, 302);
  const url = redirect.headers.get("location");
  assert.ok(url.startsWith(`${service.origin}/login?desktop=1&callback=http%3A%2F%2F127.0.0.1%3A`));
  const back = await browse(url);
  assert.equal(back.status, 200);
  assert.match(back.body, /Signed in — you can close this tab and return to the app\./);

  await page.waitForSelector(".ht-dock", { timeout: 20000 });
  // The sign-in names the account it signed into.
  await page.waitForFunction(() => document.body.textContent.includes("Signed in as trader"), {
    timeout: 10000,
  });
  const session = await page.evaluate(() => window.__htIpc.invoke("get_session"));
  assert.equal(session.user.nickname, "Trader");

  // The main shell: the rail with its two groups, the terminal section current, the trader's
  // nickname on the account button, and a first start's empty terminal dock.
  const shell = await page.evaluate(() => ({
    rail: [...document.querySelectorAll(".ht-rail__btn")].map((b) => b.getAttribute("aria-label")),
    current: document
      .querySelector('.ht-rail__btn[aria-current="true"]')
      ?.getAttribute("aria-label"),
    empty: document.querySelector(".ht-dock .ht-dock__empty") !== null,
    boxes: document.querySelectorAll(".ht-dock__box").length,
    status: document.querySelector(".ht-statusbar")?.textContent ?? "",
    account: [...document.querySelectorAll(".ht-titlerow button")].some(
      (b) => b.textContent === "Trader",
    ),
  }));
  assert.deepEqual(shell.rail, [
    "Terminal",
    "Situations",
    "Bots",
    "History",
    "Replay",
    "Screener",
    "Radar",
    "On-chain",
    "Charts",
    "Positions",
    "Orders",
  ]);
  assert.equal(shell.current, "Terminal");
  assert.equal(shell.empty, true);
  assert.equal(shell.boxes, 0);
  assert.match(shell.status, /FEED/);
  assert.equal(shell.account, true);
  const dir = process.env.HT_SCREENSHOT_DIR ?? ".";
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, "main-shell.png") });

  // Signing out takes the window back to the sign-in screen.
  await page.evaluate(() => window.__htIpc.invoke("logout"));
  await page.waitForFunction(
    () => [...document.querySelectorAll("button")].some((b) => b.textContent === "Sign in"),
    { timeout: 20000 },
  );
  assert.equal(await page.evaluate(() => window.__htIpc.invoke("get_session")), null);
  // No output line of the program carries the session token.
  assert.ok(!terminal.output().includes(session.token));
});
