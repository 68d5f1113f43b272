import { afterEach, describe, expect, it, vi } from "vitest";
import { setApiToken } from "./api";
import { clearNotifHistory, getNotifHistory } from "./notifications";
import { relayAlert } from "./telegram";

afterEach(() => {
  vi.unstubAllGlobals();
  setApiToken(null);
  clearNotifHistory();
});

const LINKED = { available: true, bot: "@b", linked: true, chat: "@me" };

// The service as a script: its "/telegram" answer, its answer to the alert, and each call made.
function serviceOf(
  state: Record<string, unknown>,
  alert: { status: number; body: unknown } = { status: 200, body: { sent: true } },
) {
  const calls: string[] = [];
  vi.stubGlobal("fetch", (url: string, init?: RequestInit) => {
    const method = init?.method ?? "GET";
    const path = new URL(url).pathname;
    calls.push(method === "POST" ? `${method} ${path} ${String(init?.body)}` : `${method} ${path}`);
    const [status, body] = path === "/telegram/alert" ? [alert.status, alert.body] : [200, state];
    return Promise.resolve(
      new Response(JSON.stringify(body), {
        status,
        headers: { "Content-Type": "application/json" },
      }),
    );
  });
  return calls;
}

const POSTED = `POST /telegram/alert ${JSON.stringify({
  symbol: "BTCUSDT",
  price: 30000.5,
  message: "Alert fired",
})}`;

describe("a fired alert on its way to Telegram", () => {
  it.each([
    ["alerts on and linked", { ...LINKED, notes: { alerts: true, halts: false } }, true],
    ["alerts off", { ...LINKED, notes: { alerts: false, halts: true } }, false],
    ["not linked", { ...LINKED, linked: false, notes: { alerts: true, halts: false } }, false],
    [
      "no bot on the service",
      { ...LINKED, available: false, notes: { alerts: true, halts: false } },
      false,
    ],
    ["an answer that is not the state", { available: true, linked: true }, false],
  ])("%s: posted %s", async (_what, state, posted) => {
    setApiToken("t");
    const calls = serviceOf(state);
    await relayAlert("BTCUSDT", 30000.5, "Alert fired");
    expect(calls).toEqual(posted ? ["GET /telegram", POSTED] : ["GET /telegram"]);
    expect(getNotifHistory()).toEqual([]);
  });

  it("asks nothing while signed out", async () => {
    const calls = serviceOf({ ...LINKED, notes: { alerts: true, halts: false } });
    await relayAlert("BTCUSDT", 30000.5, "Alert fired");
    expect(calls).toEqual([]);
  });

  it("tells the trader the service's refusal", async () => {
    setApiToken("t");
    serviceOf(
      { ...LINKED, notes: { alerts: true, halts: false } },
      { status: 429, body: { error: "at most 10 alerts a minute go to Telegram" } },
    );
    await relayAlert("BTCUSDT", 30000.5, "Alert fired");
    expect(getNotifHistory().map((n) => [n.title, n.detail, n.symbol])).toEqual([
      ["Telegram alert not sent", "at most 10 alerts a minute go to Telegram", "BTCUSDT"],
    ]);
  });
});
