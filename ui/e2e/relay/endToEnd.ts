// The programs one end-to-end test file runs against: the testbed's stand-ins, the real core
// (halvern-core), the built pages and a browser, with a scratch folder of their own. The pages are
// served first and the browser launched last; in between each file starts the testbed and the
// core in its own way (some set up the stand-ins before the core starts). All are stopped, and
// the folder removed, after the file's last test.

import type { ChildProcess } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import {
  launchBrowser,
  seedStorage,
  servePages,
  type Browser,
  type PagesServer,
} from "../browser/harness";
import { relayToPage, startCore, type CoreProcess } from "./coreRelay";
import { CORE_EXE, KEYRING_SESSION, type RecordedTestbed } from "./testbed";

export interface EndToEnd {
  /** The file's scratch folder. */
  scratch: string;
  /** Where the testbed writes its endpoint table. */
  endpoints: string;
  /** Endpoint name → origin the served documents and their policy name; empty until filled. */
  origins: Record<string, string>;
  testbed: RecordedTestbed;
  core: CoreProcess;
  server: PagesServer;
  browser: Browser;
  /** Another program the file started (our service), stopped before the testbed. */
  service?: ChildProcess;
}

/** The answers a relayed page gets in place of the core's: signed in, the terminal open. */
export const SIGNED_IN = {
  lock_status: { enabled: false, unlocked: true },
  get_session: { token: "t-1", user: { id: 1 } },
};

/** Registers the file's start (`start` fills in the testbed and the core) and its stop. */
export function endToEnd(prefix: string, start: (e: EndToEnd) => Promise<void>): EndToEnd {
  const e = {} as EndToEnd;
  beforeAll(async () => {
    e.scratch = mkdtempSync(join(tmpdir(), prefix));
    e.endpoints = join(e.scratch, "endpoints.json");
    e.origins = {};
    e.server = await servePages(e.origins);
    await start(e);
    e.browser = await launchBrowser();
  }, 60_000);
  afterAll(async () => {
    await e.browser?.close();
    await e.server?.close();
    await e.core?.close();
    // The service and the testbed write into the scratch folder until they have exited.
    await Promise.all([stopProgram(e.service), stopProgram(e.testbed?.child)]);
    if (e.scratch) rmSync(e.scratch, { recursive: true, force: true });
  });
  return e;
}

/** Asks `child` to stop and waits until it has (killed after 5 s). */
async function stopProgram(child: ChildProcess | undefined): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
  await exited;
  clearTimeout(timer);
}

/** The testbed's endpoint table (endpoint name → origin). */
export function endpointTable(e: EndToEnd): Record<string, string> {
  return JSON.parse(readFileSync(e.endpoints, "utf8")) as Record<string, string>;
}

/** The core on the stand-ins of `endpoints`, keeping its data in the scratch folder. */
export function startCoreIn(e: EndToEnd, endpoints = e.endpoints): CoreProcess {
  return startCore(CORE_EXE, { ...process.env, HT_ENDPOINTS: endpoints, XDG_DATA_HOME: e.scratch });
}

/** The core on the testbed's stand-ins inside a keyring of its own, for tests that store keys. */
export function startCoreWithKeyring(e: EndToEnd): CoreProcess {
  return startCore(KEYRING_SESSION, { ...process.env, HT_ENDPOINTS: e.endpoints }, [CORE_EXE]);
}

/** A new page relayed to `core` (the file's core unless the test watches its commands), signed
 *  in, with the init scripts `scripts` and `stored` seeded into its local storage; not loaded. */
export async function openRelayed(
  e: EndToEnd,
  stored: Readonly<Record<string, string>>,
  scripts: readonly string[] = [],
  core: CoreProcess = e.core,
): Promise<Page> {
  const page = await e.browser.context.newPage();
  await relayToPage(page, core, SIGNED_IN);
  for (const content of scripts) await page.addInitScript({ content });
  await page.addInitScript({ content: seedStorage(stored) });
  return page;
}
