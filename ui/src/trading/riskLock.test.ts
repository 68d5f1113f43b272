// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";

const BLOCKED = {
  blockedReason: "daily loss limit",
  dailyLossLimitUsd: 500,
  dailyPnlUsd: -600,
  lockedUntilMs: 1_800_000_000_000,
  maxPositionUsd: 10000,
  realizedLossTodayUsd: 600,
  requireSl: false,
  tiltLockedUntilMs: null,
  tradingBlocked: true,
};
const FREE = { ...BLOCKED, blockedReason: null, dailyPnlUsd: 0, lockedUntilMs: null };

let fake: InstalledFakeIpc;
let reply: unknown;
let fetchMock: ReturnType<typeof vi.fn>;

async function start(token: string | null) {
  vi.resetModules();
  const lock = await import("./riskLock");
  const auth = await import("../services/api");
  auth.setApiToken(token);
  const heard = vi.fn();
  lock.subscribeRiskLock(heard);
  lock.startRiskLock();
  await vi.advanceTimersByTimeAsync(0);
  return { ...lock, heard };
}

const riskCalls = () => fake.calls.filter((c) => c.command === "get_risk_state").length;
const posted = () =>
  fetchMock.mock.calls.map(([url, init]) => ({
    url: String(url),
    method: (init as RequestInit).method,
    body: JSON.parse(String((init as RequestInit).body)) as unknown,
  }));

beforeEach(() => {
  vi.useFakeTimers();
  reply = BLOCKED;
  fake = installFakeIpc({ get_risk_state: () => reply });
  fetchMock = vi.fn(async () => new Response(null, { status: 204 }));
  vi.stubGlobal("fetch", fetchMock);
});

afterEach(() => {
  fake.uninstall();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  localStorage.clear();
});

describe("the risk lock", () => {
  it("starts unblocked, takes the first answer and keeps the members it does not read", async () => {
    vi.resetModules();
    const lock = await import("./riskLock");
    expect(lock.getRiskLock()).toEqual({
      tradingBlocked: false,
      blockedReason: null,
      dailyPnlUsd: 0,
    });
    const { getRiskLock, heard } = await start(null);
    expect(getRiskLock()).toEqual(BLOCKED);
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it("follows every riskState event and ignores payloads that are not a risk state", async () => {
    const { getRiskLock, heard } = await start(null);
    fake.emit("riskState", FREE);
    expect(getRiskLock()).toEqual(FREE);
    fake.emit("riskState", { dailyPnlUsd: -1 });
    fake.emit("riskState", null);
    expect(getRiskLock()).toEqual(FREE);
    expect(heard).toHaveBeenCalledTimes(2);
  });

  it("asks again every 15 s, and a second start adds no second poll", async () => {
    const { getRiskLock, startRiskLock } = await start(null);
    startRiskLock();
    await vi.advanceTimersByTimeAsync(0);
    expect(riskCalls()).toBe(1);
    reply = FREE;
    await vi.advanceTimersByTimeAsync(14_999);
    expect(getRiskLock()).toEqual(BLOCKED);
    await vi.advanceTimersByTimeAsync(1);
    expect(riskCalls()).toBe(2);
    expect(getRiskLock()).toEqual(FREE);
  });

  it("drops a poll reply that an event overtook", async () => {
    let answer: (value: unknown) => void = () => {};
    fake.uninstall();
    fake = installFakeIpc({ get_risk_state: () => new Promise((resolve) => (answer = resolve)) });
    const { getRiskLock } = await start(null);
    fake.emit("riskState", BLOCKED);
    answer(FREE);
    await vi.advanceTimersByTimeAsync(0);
    expect(getRiskLock()).toEqual(BLOCKED);
  });

  it("keeps polling after a failed call", async () => {
    fake.uninstall();
    let fail = true;
    fake = installFakeIpc({
      get_risk_state: () => {
        if (fail) throw "bridge down";
        return BLOCKED;
      },
    });
    const { getRiskLock } = await start(null);
    expect(getRiskLock().tradingBlocked).toBe(false);
    fail = false;
    await vi.advanceTimersByTimeAsync(15_000);
    expect(getRiskLock()).toEqual(BLOCKED);
  });
});

describe("the service copy", () => {
  it("posts each new state with the watcher's opt-in and the automatic stop settings", async () => {
    localStorage.setItem("ht.tradeGuardEnabled", "1");
    localStorage.setItem(
      "ht.panelSettings.v1",
      JSON.stringify({ trade: { autoBeAtR: 1, autoTrailStepR: 0.5 } }),
    );
    await start("token-1");
    fake.emit("riskState", { tradingBlocked: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(posted()).toEqual([
      {
        url: expect.stringMatching(/\/trade-guard\/risk-state$/),
        method: "POST",
        body: {
          enabled: true,
          maxPositionUsd: 10000,
          dailyLossLimitUsd: 500,
          realizedLossTodayUsd: 600,
          lockedUntilMs: 1_800_000_000_000,
          tiltLockedUntilMs: null,
          autoBeAtR: 1,
          autoTrailStepR: 0.5,
        },
      },
      {
        url: expect.stringMatching(/\/trade-guard\/risk-state$/),
        method: "POST",
        body: {
          enabled: true,
          maxPositionUsd: null,
          dailyLossLimitUsd: null,
          realizedLossTodayUsd: 0,
          lockedUntilMs: null,
          tiltLockedUntilMs: null,
          autoBeAtR: 1,
          autoTrailStepR: 0.5,
        },
      },
    ]);
    const [, init] = fetchMock.mock.calls[0] as [string, RequestInit];
    expect(new Headers(init.headers).get("Authorization")).toBe("Bearer token-1");
  });

  it("posts a state once however often it is heard, and again after a change, a failure or a new sign-in", async () => {
    const { pushTradeGuardSyncNow } = await start("token-1");
    // The core answers each poll and sends the same state as an event besides: a minute of it.
    for (let i = 0; i < 4; i += 1) {
      fake.emit("riskState", BLOCKED);
      await vi.advanceTimersByTimeAsync(15_000);
    }
    pushTradeGuardSyncNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(riskCalls()).toBe(5);
    expect(fetchMock).toHaveBeenCalledTimes(1);

    fake.emit("riskState", FREE);
    fake.emit("riskState", FREE);
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchMock).toHaveBeenCalledTimes(2);

    // A refused post leaves the service without the state: the next hearing sends it again.
    reply = FREE;
    fetchMock.mockImplementationOnce(async () => new Response('{"error":"busy"}', { status: 503 }));
    fake.emit("riskState", BLOCKED);
    await vi.advanceTimersByTimeAsync(0);
    fake.emit("riskState", BLOCKED);
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchMock).toHaveBeenCalledTimes(4);

    const auth = await import("../services/api");
    auth.setApiToken("token-2");
    pushTradeGuardSyncNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchMock).toHaveBeenCalledTimes(5);
  });

  it("posts nothing while signed out, yet the state still updates", async () => {
    const { getRiskLock, pushTradeGuardSyncNow, heard } = await start(null);
    pushTradeGuardSyncNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(getRiskLock()).toEqual(BLOCKED);
    expect(heard).toHaveBeenCalled();
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("ignores a refused or failed post", async () => {
    fetchMock.mockImplementation(async () => {
      throw new TypeError("offline");
    });
    const { getRiskLock, pushTradeGuardSyncNow } = await start("token-1");
    pushTradeGuardSyncNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchMock).toHaveBeenCalledTimes(2);
    expect(getRiskLock()).toEqual(BLOCKED);
  });
});
