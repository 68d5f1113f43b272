// Every exchange-key operation the key forms share: a key is kept only after its venue accepted
// it (save, then test, then forget again on failure), and a key reaches the core once and never
// comes back: the pages learn only its masked hint.

import { useCallback, useEffect, useState } from "react";
import { tr } from "@halvern/ui";
import { invoke } from "../../shared/ipc";
import { dropBinanceKeys, loadBinanceKeys } from "./binanceKeys";
import { invalidateServerKeyStatus } from "./serverKeyStatus";
import {
  addKey,
  deleteAccountKey,
  deleteKey,
  isAccountKey,
  listKeys,
  putAccountKey,
  type ServiceKey,
} from "./serviceKeys";

export interface LocalKeys {
  apiKey: string;
  apiSecret: string;
  passphrase?: string | null;
  testnet: boolean;
}

export interface KeyVenue {
  id: string;
  label: string;
  tag: string;
  active: boolean;
}

export const VENUES: readonly KeyVenue[] = [
  { id: "binance", label: "Binance", tag: "BN", active: true },
  { id: "bybit", label: "Bybit", tag: "BY", active: true },
  { id: "okx", label: "OKX", tag: "OK", active: true },
  { id: "bitget", label: "Bitget", tag: "BG", active: true },
  { id: "hyperliquid", label: "Hyperliquid", tag: "HL", active: false },
];

export const NEEDS_PASSPHRASE: ReadonlySet<string> = new Set(["okx", "bitget"]);
export const HAS_TESTNET: ReadonlySet<string> = new Set(["binance", "bybit", "okx", "bitget"]);
export const SERVER_KEY_VENUES: ReadonlySet<string> = new Set(["binance"]);
export const TESTNET_KEY_LABEL = "testnet";
export const TESTNET_SLOT_VENUES: ReadonlySet<string> = new Set(["binance"]);

function message(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

export async function saveLocalKeys(venue: string, keys: LocalKeys): Promise<string> {
  if (venue === "binance") {
    dropBinanceKeys();
    await invoke("set_api_keys", {
      apiKey: keys.apiKey,
      apiSecret: keys.apiSecret,
      testnet: keys.testnet,
      symbol: "BTCUSDT",
    });
    return tr("Saved to the OS keychain, user-stream started");
  }
  const passphrase = keys.passphrase ? keys.passphrase : null;
  if (NEEDS_PASSPHRASE.has(venue) && passphrase === null) {
    throw new Error(tr("{v} needs the API passphrase you set when creating the key", { v: venue }));
  }
  const testnet = HAS_TESTNET.has(venue) && keys.testnet;
  await invoke("set_venue_api_keys", {
    venue,
    apiKey: keys.apiKey,
    apiSecret: keys.apiSecret,
    passphrase,
    testnet,
  });
  return `${tr("Saved to the OS keychain")} (${venue}, ${testnet ? "testnet" : tr("LIVE account")})`;
}

/** The USDT balance the venue reports for the stored key. */
export async function testLocalKeys(venue: string): Promise<number> {
  const balance =
    venue === "binance"
      ? await invoke<number>("test_api_keys")
      : await invoke<number>("test_venue_api_keys", { venue });
  return Number(balance);
}

export async function forgetLocalKeys(venue: string): Promise<void> {
  if (venue === "binance") {
    dropBinanceKeys();
    await invoke("forget_api_keys");
    return;
  }
  await invoke("forget_venue_api_keys", { venue });
}

/** Whether a key of the venue is stored on this machine. Loading is the check: it also puts the
 *  key into the core's trade state. */
export async function hasLocalKeys(venue: string): Promise<boolean> {
  try {
    if (venue === "binance") return await loadBinanceKeys("BTCUSDT");
    return (await invoke<unknown>("load_venue_api_keys", { venue })) === true;
  } catch {
    return false;
  }
}

/** Saves the key on this machine, proves it with a balance read (a key that fails is forgotten
 *  again and the venue's text thrown) and, with `server`, also gives it to the service. Returns
 *  a warning when only the local half worked, else null. */
export async function saveVenueKey(
  venue: string,
  keys: LocalKeys,
  server: boolean,
): Promise<string | null> {
  if (server && !SERVER_KEY_VENUES.has(venue)) {
    throw new Error(tr("{v} keys can only be kept on this PC for now", { v: venue }));
  }
  if (server && keys.testnet) {
    throw new Error(
      tr("The server keeps LIVE keys only — switch testnet off, or keep this key on this PC"),
    );
  }
  await saveLocalKeys(venue, keys);
  try {
    await testLocalKeys(venue);
  } catch (error) {
    await forgetLocalKeys(venue).catch(() => undefined);
    throw new Error(tr(message(error)), { cause: error });
  }
  if (!server) return null;
  try {
    await putAccountKey(venue.toUpperCase(), keys.apiKey, keys.apiSecret);
  } catch (error) {
    return tr("Saved on this PC. The server did not take it: {e}", { e: message(error) });
  }
  invalidateServerKeyStatus();
  return null;
}

/** Puts a test-network key into its own slot on the service, replacing the slot's older keys
 *  only once the new one is there; the live key stays untouched. */
export async function saveTestnetKey(
  venue: string,
  apiKey: string,
  apiSecret: string,
): Promise<null> {
  const exchange = venue.toUpperCase();
  const old = (await listKeys()).filter(
    (k) => k.exchange === exchange && k.testnet && k.label === TESTNET_KEY_LABEL,
  );
  await addKey(TESTNET_KEY_LABEL, apiKey, apiSecret, exchange, true);
  await Promise.all(old.map((k) => deleteKey(k.id).catch(() => undefined)));
  return null;
}

export async function forgetVenueKey(venue: string, server: boolean): Promise<void> {
  await forgetLocalKeys(venue).catch(() => undefined);
  if (!server) return;
  await deleteAccountKey(venue.toUpperCase());
  invalidateServerKeyStatus();
}

export interface VenueKeyState {
  have: Record<string, boolean>;
  server: Record<string, boolean>;
  hints: Record<string, string>;
  testnetHints: Record<string, string>;
}

const ACTIVE = VENUES.filter((v) => v.active).map((v) => v.id);

/** Both halves in parallel: what this machine holds (with the core's masked hint) and what the
 *  service holds; either failing counts as holding nothing. */
export async function readVenueKeyState(): Promise<VenueKeyState> {
  const local = Promise.all(
    ACTIVE.map(async (venue) => {
      const has = await hasLocalKeys(venue);
      const hint = has
        ? await invoke<string | null>("local_key_hint", { venue }).catch(() => null)
        : null;
      return { venue, has, hint };
    }),
  );
  const remote = listKeys().catch((): ServiceKey[] => []);
  const [mine, theirs] = await Promise.all([local, remote]);
  const state: VenueKeyState = { have: {}, server: {}, hints: {}, testnetHints: {} };
  for (const key of theirs) {
    const venue = key.exchange.toLowerCase();
    if (isAccountKey(key)) {
      state.server[venue] = true;
      if (key.keyHint) state.hints[venue] = key.keyHint;
    } else if (key.testnet && key.label === TESTNET_KEY_LABEL) {
      state.testnetHints[venue] = key.keyHint ?? "••••";
    }
  }
  for (const { venue, has, hint } of mine) {
    state.have[venue] = has;
    if (hint) state.hints[venue] = hint;
  }
  return state;
}

const EMPTY: VenueKeyState = { have: {}, server: {}, hints: {}, testnetHints: {} };

export function useVenueKeys(): VenueKeyState & { refresh: () => Promise<void> } {
  const [state, setState] = useState<VenueKeyState>(EMPTY);
  const refresh = useCallback(async () => {
    setState(await readVenueKeyState());
  }, []);
  useEffect(() => {
    let live = true;
    void readVenueKeyState().then((next) => {
      if (live) setState(next);
    });
    return () => {
      live = false;
    };
  }, []);
  return { ...state, refresh };
}
