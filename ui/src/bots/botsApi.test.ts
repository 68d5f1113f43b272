// @vitest-environment jsdom
// The bot service client over real HTTP on loopback: each operation's method, path and body as
// the service receives them, and the service's error text reaching the caller.

import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import type { botsApi as BotsApi } from "./botsApi";
import { isAccountKey } from "./botsTypes";

interface Seen {
  method: string;
  url: string;
  body: unknown;
  auth: string | undefined;
}

let server: Server;
let seen: Seen[] = [];
let api: typeof BotsApi;

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve) => {
    let text = "";
    req.on("data", (chunk: Buffer) => (text += chunk.toString("utf8")));
    req.on("end", () => resolve(text));
  });
}

beforeAll(async () => {
  server = createServer(async (req, res) => {
    const text = await readBody(req);
    seen.push({
      method: req.method ?? "",
      url: req.url ?? "",
      body: text === "" ? undefined : JSON.parse(text),
      auth: req.headers.authorization,
    });
    if (req.url === "/bots/missing") {
      res.writeHead(404, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ error: "script not found" }));
      return;
    }
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end("{}");
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  // The pages read their origins from the document once, at load.
  const meta = document.createElement("meta");
  meta.name = "ht-origins";
  meta.content = JSON.stringify({ "service.api": `http://127.0.0.1:${port}` });
  document.head.appendChild(meta);
  vi.resetModules();
  const auth = await import("../services/api");
  auth.setApiToken("session-token");
  api = (await import("./botsApi")).botsApi;
});

afterAll(async () => {
  await new Promise<void>((resolve) => server.close(() => resolve()));
});

describe("bot service client", () => {
  it.each<[string, () => Promise<unknown>, Omit<Seen, "auth">]>([
    [
      "a run without params or key",
      () => api.createInstance({ scriptId: "s1", symbol: "BTCUSDT", mode: "PAPER" }),
      {
        method: "POST",
        url: "/bot-instances",
        body: { scriptId: "s1", symbol: "BTCUSDT", mode: "PAPER", params: {} },
      },
    ],
    [
      "a LIVE run with its key and overrides",
      () =>
        api.createInstance({
          scriptId: "s1",
          symbol: "ETHUSDT",
          mode: "LIVE",
          keyId: "k1",
          params: { RISK_PCT: 0.3 },
        }),
      {
        method: "POST",
        url: "/bot-instances",
        body: {
          scriptId: "s1",
          symbol: "ETHUSDT",
          mode: "LIVE",
          keyId: "k1",
          params: { RISK_PCT: 0.3 },
        },
      },
    ],
    [
      "a patch with only the members given",
      () => api.updateScript("a/b", { source: "x" }),
      { method: "PUT", url: "/bots/a%2Fb", body: { source: "x" } },
    ],
    [
      "a new script without source",
      () => api.createScript("Bot", undefined, null),
      { method: "POST", url: "/bots", body: { name: "Bot", builderJson: null } },
    ],
    [
      "a compile",
      () => api.compileScript("s1"),
      { method: "POST", url: "/bots/s1/compile", body: undefined },
    ],
    [
      "trades with the default limit",
      () => api.getTrades("i1"),
      { method: "GET", url: "/bot-instances/i1/trades?limit=50", body: undefined },
    ],
    [
      "the theoretical account's defaults",
      () => api.getTheoreticalPnl(),
      {
        method: "GET",
        url: "/bot-instances/theoretical-pnl?startBudget=1000&riskPct=2",
        body: undefined,
      },
    ],
    [
      "a key with its defaults",
      () => api.addKey("main", "K", "S"),
      {
        method: "POST",
        url: "/bot-keys",
        body: { label: "main", apiKey: "K", apiSecret: "S", exchange: "BINANCE", testnet: false },
      },
    ],
    [
      "the account key removal",
      () => api.deleteAccountKey(),
      { method: "DELETE", url: "/account-key/BINANCE", body: undefined },
    ],
    [
      "a validation wait",
      () => api.startValidationWait("s1", "SOLUSDT"),
      { method: "POST", url: "/bots/s1/validation/start-wait", body: { symbol: "SOLUSDT" } },
    ],
    [
      "an AI description, trimmed",
      () => api.generateWithAi("  buy the dip  "),
      { method: "POST", url: "/ai/generate", body: { description: "buy the dip" } },
    ],
  ])("sends %s", async (_name, call, expected) => {
    seen = [];
    await call();
    expect(seen).toEqual([{ ...expected, auth: "Bearer session-token" }]);
  });

  it("rejects with the service's error text", async () => {
    await expect(api.getScript("missing")).rejects.toMatchObject({
      name: "ApiError",
      status: 404,
      message: "script not found",
    });
  });
});

describe("account keys", () => {
  it.each([
    ["account", false, true],
    ["terminal", false, true],
    ["site", false, true],
    ["account", true, false],
    ["scalper", false, false],
  ])("label %s on test network %s is the account key: %s", (label, testnet, expected) => {
    expect(isAccountKey({ label, testnet })).toBe(expected);
  });
});
