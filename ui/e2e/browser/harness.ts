// Serves the built pages from ui/dist on loopback and opens them in Debian's Chromium through
// playwright-core. No browser is ever downloaded: the system's /usr/bin/chromium is driven, with a
// fresh profile for every launch.

import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { fakeIpcInitScript } from "../../src/shared/ipcFake";

const DIST = new URL("../../dist/", import.meta.url).pathname;
const CHROMIUM = process.env.HT_CHROMIUM ?? "/usr/bin/chromium";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".map": "application/json",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

// The same policy the program puts on its documents, with the outside origins of its defaults, so
// that anything the policy would refuse in the window fails here too.
const POLICY =
  "default-src 'self'; connect-src 'self' https://api.halvern.io wss://api.halvern.io " +
  "https://fapi.binance.com https://api.binance.com; style-src 'self' 'unsafe-inline'; " +
  "font-src 'self' data:; img-src 'self' data:; script-src 'self'";

export interface PagesServer {
  origin: string;
  close(): Promise<void>;
}

/** Serves ui/dist on 127.0.0.1 with an ephemeral port; unknown paths get the interface document,
 *  as the program's own page handler does. `origins` (endpoint name → origin; it may be filled
 *  once the server runs) go into every document and its policy as the program puts its endpoint
 *  table's origins there. */
export async function servePages(origins?: Record<string, string>): Promise<PagesServer> {
  if (!existsSync(join(DIST, "index.html"))) {
    throw new Error(`no built pages in ${DIST}: run npm run build first`);
  }
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    let file = normalize(join(DIST, path));
    if (!file.startsWith(DIST) || !existsSync(file) || statSync(file).isDirectory()) {
      file = join(DIST, "index.html");
    }
    const headers: Record<string, string> = {
      "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
      "Cache-Control": "no-store",
    };
    let body: Buffer | string = readFileSync(file);
    if (file.endsWith(".html")) {
      headers["Content-Security-Policy"] = POLICY;
      if (origins && Object.keys(origins).length > 0) {
        const extra = Object.values(origins).join(" ");
        headers["Content-Security-Policy"] = POLICY.replace(
          "connect-src 'self'",
          `connect-src 'self' ${extra}`,
        );
        const meta = `<meta name="ht-origins" content="${JSON.stringify(origins).replace(/"/g, "&quot;")}">`;
        body = body.toString("utf8").replace("<head>", `<head>${meta}`);
      }
    }
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

export interface Browser {
  context: BrowserContext;
  close(): Promise<void>;
}

export async function launchBrowser(): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), "ht-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  // The pages run against a fake core; nothing may leave the machine.
  await context.route(
    (url) => url.hostname !== "127.0.0.1",
    (route) => route.abort("blockedbyclient"),
  );
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** A new page whose core is the scripted fake: `handlers` is a JavaScript object literal of
 *  command handlers, evaluated in the page before any of its scripts run. */
export async function openWithFakeCore(browser: Browser, handlers: string): Promise<Page> {
  const page = await browser.context.newPage();
  await page.addInitScript({ content: fakeIpcInitScript(handlers) });
  return page;
}

export interface PagesSession {
  server: PagesServer;
  browser: Browser;
}

/** The pages and a browser for the tests of one file: served and launched before its first test,
 *  closed after its last. The fields are filled once the file's tests run. */
export function pagesPerFile(): PagesSession {
  const session = {} as PagesSession;
  beforeAll(async () => {
    session.server = await servePages();
    session.browser = await launchBrowser();
  });
  afterAll(async () => {
    await session.browser?.close();
    await session.server?.close();
  });
  return session;
}

/** An init script that, on a page's first load in its tab only, starts its local storage afresh
 *  in English with `stored` in it, so that a reload keeps what the page itself stored since. */
export function seedStorage(stored: Readonly<Record<string, string>>): string {
  return `if (!sessionStorage.getItem("seeded")) {
    sessionStorage.setItem("seeded", "1");
    localStorage.clear();
    localStorage.setItem("hr_lang", "en");
    for (const [key, value] of Object.entries(${JSON.stringify(stored)})) {
      localStorage.setItem(key, value);
    }
  }`;
}

/** Starts the loaded page's local storage afresh in English with `stored` in it; the page reads it
 *  on its next load. */
export async function resetStorage(
  page: Page,
  stored: Readonly<Record<string, string>> = {},
): Promise<void> {
  await page.evaluate((entries) => {
    localStorage.clear();
    localStorage.setItem("hr_lang", "en");
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, stored);
}
