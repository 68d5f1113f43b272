// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type FakeHandlers, type InstalledFakeIpc } from "../../shared/ipcFake";
import { connectServiceRequest } from "../../shared/serviceRequest";
import { dropBinanceKeys } from "./binanceKeys";
import {
  invalidateServerKeyStatus,
  isServerManaged,
  resetServerKeyStatus,
  TTL_MS,
} from "./serverKeyStatus";
import type { ServiceKey } from "./serviceKeys";
import {
  readVenueKeyState,
  saveLocalKeys,
  saveTestnetKey,
  saveVenueKey,
  type LocalKeys,
} from "./useVenueKeys";

let fake: InstalledFakeIpc | null = null;
const requests: Array<{ path: string; method: string; body?: unknown }> = [];

// The service answers from `routes` by "METHOD /path"; a missing route is a 404 refusal.
function service(routes: Record<string, () => unknown>): void {
  connectServiceRequest(async (path, init) => {
    const method = init?.method ?? "GET";
    const body = typeof init?.body === "string" ? JSON.parse(init.body) : undefined;
    requests.push({ path, method, body });
    const route = routes[`${method} ${path}`];
    if (!route) throw new Error("404 Not Found");
    return route();
  });
}

function core(handlers: FakeHandlers): InstalledFakeIpc {
  fake = installFakeIpc(handlers);
  return fake;
}

const commands = () => fake?.calls.map((c) => c.command) ?? [];

afterEach(() => {
  fake?.uninstall();
  fake = null;
  connectServiceRequest(null);
  requests.length = 0;
  dropBinanceKeys();
  resetServerKeyStatus();
});

const live: LocalKeys = { apiKey: "key-1234", apiSecret: "secret", testnet: false };
const workingCore: FakeHandlers = {
  set_api_keys: () => null,
  set_venue_api_keys: () => null,
  test_api_keys: () => 250.5,
  test_venue_api_keys: () => 99,
  forget_api_keys: () => null,
  forget_venue_api_keys: () => null,
};

describe("saving a key: kept only once the venue accepted it", () => {
  const refusals: Array<[string, string, LocalKeys, boolean, string]> = [
    [
      "a server copy of a Bybit key",
      "bybit",
      live,
      true,
      "bybit keys can only be kept on this PC for now",
    ],
    [
      "a server copy of a test-network key",
      "binance",
      { ...live, testnet: true },
      true,
      "The server keeps LIVE keys only — switch testnet off, or keep this key on this PC",
    ],
    [
      "an OKX key without its passphrase",
      "okx",
      live,
      false,
      "okx needs the API passphrase you set when creating the key",
    ],
  ];
  it.each(refusals)(
    "refuses %s before anything is stored",
    async (_, venue, keys, server, text) => {
      core(workingCore);
      service({});
      await expect(saveVenueKey(venue, keys, server)).rejects.toThrow(text);
      expect(commands()).toEqual([]);
      expect(requests).toEqual([]);
    },
  );

  it("forgets a key whose test fails and throws the venue's own text", async () => {
    core({
      ...workingCore,
      test_venue_api_keys: () => Promise.reject("okx: 50113 Invalid Sign"),
    });
    await expect(saveVenueKey("okx", { ...live, passphrase: "pass" }, false)).rejects.toThrow(
      "okx: 50113 Invalid Sign",
    );
    expect(commands()).toEqual([
      "set_venue_api_keys",
      "test_venue_api_keys",
      "forget_venue_api_keys",
    ]);
  });

  it("still throws the test's text when forgetting the key fails too", async () => {
    core({
      ...workingCore,
      test_api_keys: () => Promise.reject("binance: -2015 Invalid API-key, IP, or permissions"),
      forget_api_keys: () => Promise.reject("keyring is locked"),
    });
    await expect(saveVenueKey("binance", live, false)).rejects.toThrow(
      "binance: -2015 Invalid API-key, IP, or permissions",
    );
  });

  it("keeps the local key and warns when the service refuses its copy", async () => {
    core(workingCore);
    service({});
    expect(await saveVenueKey("binance", live, true)).toBe(
      "Saved on this PC. The server did not take it: 404 Not Found",
    );
    expect(commands()).toEqual(["set_api_keys", "test_api_keys"]);
    expect(requests).toEqual([
      {
        path: "/account-key",
        method: "PUT",
        body: { exchange: "BINANCE", apiKey: "key-1234", apiSecret: "secret" },
      },
    ]);
  });

  it("answers null once both halves took the key", async () => {
    core(workingCore);
    service({ "PUT /account-key": () => ({ ok: true }) });
    expect(await saveVenueKey("binance", live, true)).toBeNull();
    expect(await saveVenueKey("bybit", live, false)).toBeNull();
  });
});

describe("what the core receives for a key", () => {
  const sent: Array<[string, LocalKeys, Record<string, unknown>, string]> = [
    [
      "okx",
      { ...live, passphrase: "pass", testnet: true },
      { venue: "okx", apiKey: "key-1234", apiSecret: "secret", passphrase: "pass", testnet: true },
      "Saved to the OS keychain (okx, testnet)",
    ],
    [
      "bybit",
      { ...live, passphrase: "", testnet: false },
      { venue: "bybit", apiKey: "key-1234", apiSecret: "secret", passphrase: null, testnet: false },
      "Saved to the OS keychain (bybit, LIVE account)",
    ],
    // A venue without a test network trades a real account whatever the box says.
    [
      "hyperliquid",
      { ...live, testnet: true },
      {
        venue: "hyperliquid",
        apiKey: "key-1234",
        apiSecret: "secret",
        passphrase: null,
        testnet: false,
      },
      "Saved to the OS keychain (hyperliquid, LIVE account)",
    ],
  ];
  it.each(sent)("%s", async (venue, keys, args, confirmation) => {
    core(workingCore);
    expect(await saveLocalKeys(venue, keys)).toBe(confirmation);
    expect(fake?.calls).toEqual([{ command: "set_venue_api_keys", args }]);
  });

  it("stores the Binance key with the stream's symbol", async () => {
    core(workingCore);
    expect(await saveLocalKeys("binance", { ...live, testnet: true })).toBe(
      "Saved to the OS keychain, user-stream started",
    );
    expect(fake?.calls).toEqual([
      {
        command: "set_api_keys",
        args: { apiKey: "key-1234", apiSecret: "secret", testnet: true, symbol: "BTCUSDT" },
      },
    ]);
  });
});

describe("the key state of the forms", () => {
  const keys: ServiceKey[] = [
    { id: "1", exchange: "BINANCE", label: "account", testnet: false, keyHint: "AbCd••••WxYz" },
    { id: "2", exchange: "BINANCE", label: "testnet", testnet: true },
    { id: "3", exchange: "BYBIT", label: "my bot", testnet: false, keyHint: "bot-••••-key" },
  ];

  it("joins the local hints over the service's and never asks for a secret", async () => {
    core({
      load_api_keys: () => true,
      load_venue_api_keys: ({ venue }) => venue === "okx",
      local_key_hint: ({ venue }) => (venue === "binance" ? "loca••••hint" : "okx-••••hint"),
    });
    service({ "GET /bot-keys": () => keys });
    expect(await readVenueKeyState()).toEqual({
      have: { binance: true, bybit: false, okx: true, bitget: false },
      server: { binance: true },
      hints: { binance: "loca••••hint", okx: "okx-••••hint" },
      testnetHints: { binance: "••••" },
    });
  });

  it("shows the local half when the service cannot be read, and none on a keyring failure", async () => {
    core({
      load_api_keys: () => Promise.reject("keyring is locked"),
      load_venue_api_keys: ({ venue }) => venue === "bitget",
      local_key_hint: () => "bitg••••hint",
    });
    service({});
    expect(await readVenueKeyState()).toEqual({
      have: { binance: false, bybit: false, okx: false, bitget: true },
      server: {},
      hints: { bitget: "bitg••••hint" },
      testnetHints: {},
    });
  });

  it("replaces the test-network slot only after the new key is there", async () => {
    service({
      "GET /bot-keys": () => [
        ...keys,
        { id: "4", exchange: "BINANCE", label: "testnet", testnet: true },
      ],
      "POST /bot-keys": () => ({ id: "5" }),
      "DELETE /bot-keys/2": () => ({ ok: true }),
    });
    expect(await saveTestnetKey("binance", "tk", "ts")).toBeNull();
    expect(requests.map((r) => `${r.method} ${r.path}`)).toEqual([
      "GET /bot-keys",
      "POST /bot-keys",
      "DELETE /bot-keys/2",
      "DELETE /bot-keys/4",
    ]);
    expect(requests[1]?.body).toEqual({
      label: "testnet",
      apiKey: "tk",
      apiSecret: "ts",
      exchange: "BINANCE",
      testnet: true,
    });
  });
});

describe("whether the service manages a venue's positions", () => {
  it("answers false until the background read found an account key, then true", async () => {
    service({
      "GET /bot-keys": () => [{ id: "1", exchange: "BINANCE", label: "site", testnet: false }],
    });
    expect(isServerManaged("binance", 1_000_000)).toBe(false);
    await vi.waitFor(() => expect(isServerManaged("binance", 1_000_001)).toBe(true));
    expect(isServerManaged("bybit", 1_000_002)).toBe(false);
    expect(requests).toHaveLength(1);
    invalidateServerKeyStatus();
    isServerManaged("binance", 1_000_003);
    expect(requests).toHaveLength(2);
  });

  it("keeps the last answer through a failed read", async () => {
    let up = true;
    service({
      "GET /bot-keys": () => {
        if (!up) throw new Error("network down");
        return [{ id: "1", exchange: "BINANCE", label: "account", testnet: false }];
      },
    });
    isServerManaged("binance", 0);
    await vi.waitFor(() => expect(isServerManaged("binance", 1)).toBe(true));
    up = false;
    isServerManaged("binance", TTL_MS + 1);
    await vi.waitFor(() => expect(requests).toHaveLength(2));
    expect(isServerManaged("binance", 2)).toBe(true);
  });
});
