// End to end, cloud sync of settings between two machines: two Chromium profiles, each with its
// own local storage, signed in to our service (halvern-service) as one account through the real
// core. The first machine's favourites (a list of texts) and ladder presets (a list with ids)
// reach the service; the second machine's first sync merges them with its own (the other side's
// values first, its own extras after, presets by id) and reloads on the result. A later change on
// the second machine shows the banner on the first, and "Reload" lays it down there.

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, expect, it } from "vitest";
import { relayToPage } from "../relay/coreRelay";
import { SIGNED_IN, endpointTable, endToEnd, startCoreIn } from "../relay/endToEnd";
import { signUp, startService } from "../relay/service";
import { startRecordedTestbed } from "../relay/testbed";
import { launchBrowser, seedStorage, type Browser } from "./harness";

const WAIT = { timeout: 30_000, interval: 250 };
const FAVOURITES = "ht.settings.favourites.v1";
const PRESETS = "ht.ladderPresets.v1";

let serviceOrigin = "";
const e2e = endToEnd("ht-sync-e2e-", async (e) => {
  e.testbed = await startRecordedTestbed(e.endpoints);
  const [child, origin] = await startService(join(e.scratch, "service"), e.endpoints, [
    e.server.origin,
  ]);
  e.service = child;
  serviceOrigin = origin;
  e.origins["service.api"] = origin;
  const withService = join(e.scratch, "core-endpoints.json");
  writeFileSync(withService, JSON.stringify({ ...endpointTable(e), "service.api": origin }));
  e.core = startCoreIn(e, withService);
});

let second: Browser | null = null;
afterAll(async () => {
  await second?.close();
});

/** A new account's token and the user record the service answers for it. */
async function signedUp(login: string): Promise<{ token: string; user: { id: unknown } }> {
  const token = await signUp(serviceOrigin, login);
  const me = await fetch(`${serviceOrigin}/me`, { headers: { Authorization: `Bearer ${token}` } });
  return { token, user: ((await me.json()) as { user: { id: unknown } }).user };
}

/** What the service holds for the account, as another device would pull it. */
async function held(token: string): Promise<Record<string, string | null>> {
  const res = await fetch(`${serviceOrigin}/user-state?deviceId=test-probe`, {
    headers: { Authorization: `Bearer ${token}` },
  });
  const body = (await res.json()) as { entries: { key: string; value: string | null }[] };
  return Object.fromEntries(body.entries.map((e) => [e.key, e.value]));
}

async function openSignedIn(
  browser: Browser,
  session: { token: string; user: unknown },
  stored: Record<string, string>,
): Promise<Page> {
  const page = await browser.context.newPage();
  await relayToPage(page, e2e.core, { ...SIGNED_IN, get_session: session });
  await page.addInitScript({
    content: seedStorage({ "ht.firstRunTips.seen.v1": "1", ...stored }),
  });
  await page.goto(`${e2e.server.origin}/index.html`);
  await page.locator(".ht-menubar").waitFor({ timeout: 20_000 });
  return page;
}

const stored = (page: Page, key: string) =>
  page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "null") as unknown, key);
const presetIds = async (page: Page) =>
  ((await stored(page, PRESETS)) as { presets: { id: string }[] } | null)?.presets.map((p) => p.id);
const preset = (id: string, name: string) => ({ id, name, symbol: null, settings: {} });

it("merges two machines on the first sync and offers a later change with the banner", async () => {
  const session = await signedUp("sync-ann");
  expect(typeof session.user.id).toBe("string");

  const a = await openSignedIn(e2e.browser, session, {
    [FAVOURITES]: JSON.stringify(["a", "b"]),
    [PRESETS]: JSON.stringify({ presets: [preset("p1", "Scalp")], lastBySymbol: {} }),
  });
  // The first machine's keys reach the service a few seconds after it starts.
  await expect
    .poll(async () => {
      const h = await held(session.token);
      return [h[FAVOURITES], h[PRESETS] !== undefined];
    }, WAIT)
    .toEqual([JSON.stringify(["a", "b"]), true]);

  second = await launchBrowser();
  const b = await openSignedIn(second, session, {
    [FAVOURITES]: JSON.stringify(["b", "c"]),
    [PRESETS]: JSON.stringify({ presets: [preset("p2", "Swing")], lastBySymbol: {} }),
  });
  // The pull wrote, the page reloaded on the merged values, and they went back to the service.
  await expect.poll(() => stored(b, FAVOURITES), WAIT).toEqual(["a", "b", "c"]);
  await expect.poll(() => presetIds(b), WAIT).toEqual(["p1", "p2"]);
  await expect
    .poll(async () => (await held(session.token))[FAVOURITES], WAIT)
    .toBe(JSON.stringify(["a", "b", "c"]));

  // A later change on the second machine: the first offers it when it gains focus.
  await b.evaluate(
    (k) => localStorage.setItem(k, JSON.stringify(["a", "b", "c", "d"])),
    FAVOURITES,
  );
  await expect
    .poll(async () => (await held(session.token))[FAVOURITES], WAIT)
    .toBe(JSON.stringify(["a", "b", "c", "d"]));
  const banner = a.locator(".ht-sync-banner");
  await a.evaluate(() => window.dispatchEvent(new Event("focus")));
  await expect
    .poll(() => banner.textContent(), WAIT)
    .toContain("Your drawings or settings changed on another device");
  await banner.getByRole("button", { name: "Reload" }).click();
  await expect.poll(() => stored(a, FAVOURITES), WAIT).toEqual(["a", "b", "c", "d"]);
  await expect.poll(() => presetIds(a), WAIT).toEqual(["p1", "p2"]);
  await a.locator(".ht-menubar").waitFor({ timeout: 20_000 });
  await a.close();
  await b.close();
}, 120_000);
