import { act } from "react";
import { cleanup, render } from "@halvern/ui/testing";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getPanelSettings, setPanelSettings } from "../../prefs/panelSettings";
import type { FakeHandlers, InstalledFakeIpc } from "../../shared/ipcFake";
import { connectServiceRequest } from "../../shared/serviceRequest";
import { AutoStopRunner } from "../AutoStopRunner";
import { PositionGuardRunner } from "../PositionGuardRunner";
import { resetServerKeyStatus } from "./serverKeyStatus";
import { fakeTradingCore, startedSession } from "../testing/sessionFixture";
import { pulseStart } from "./trailPulse";
import { withTrailMarks } from "./gapTrailing";
import type { SymbolTradingSession } from "./symbolSession";

vi.mock("../../services/soundPlayback", () => ({
  playEvent: vi.fn(),
  playFillSound: vi.fn(),
  playRejectSound: vi.fn(),
  playRiskGateSound: vi.fn(),
  playOrderSound: vi.fn(),
}));

let fake: InstalledFakeIpc;
let session: SymbolTradingSession;
const frameQueue: (() => void)[] = [];

function start(handlers: FakeHandlers = {}) {
  fake = fakeTradingCore({ modify_sl: () => null, ...handlers });
  session = startedSession({ frames: { request: (cb) => frameQueue.push(cb), cancel: () => {} } });
}

const stops = () =>
  fake.calls.filter((c) => c.command === "modify_sl").map((c) => c.args.newSlPrice);
const titles = () => session.notif.getItems().map((n) => n.title);

async function print(price: number) {
  fake.emit("tapeTrade", [{ symbol: "BTCUSDT", price, qty: 1, isBuyerMaker: false, ts: 1 }]);
  frameQueue.splice(0).forEach((f) => f());
  // The last trade is published at most every 160 ms.
  await vi.advanceTimersByTimeAsync(200);
}

/** A long of 1 at 100 with its stop resting at 98 and one target at 110, last trade 101. */
async function long() {
  fake.emit("positionUpdate", { symbol: "BTCUSDT", size: 1, entry: 100, unrealizedPnl: 0 });
  fake.emit("algoOrdersUpdate", {
    symbol: "BTCUSDT",
    orders: [
      { clientAlgoId: "ht-s", orderType: "STOP_MARKET", side: "SELL", triggerPrice: 98 },
      {
        clientAlgoId: "ht-t",
        orderType: "TAKE_PROFIT_MARKET",
        side: "SELL",
        triggerPrice: 110,
        qty: 1,
      },
    ],
  });
  await print(101);
  fake.calls.length = 0;
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  frameQueue.length = 0;
});
afterEach(() => {
  cleanup();
  session.end();
  vi.runOnlyPendingTimers();
  fake.uninstall();
  vi.useRealTimers();
});

describe("gap trailing in the session", () => {
  it("follows the prints upward, 1.5 s apart, keeping the target", async () => {
    start();
    await long();
    session.toggleTrail("sl");
    expect(titles()).toContain("Stop trailing on");
    expect(session.getState().trail).toEqual({ sl: 3, tps: [null], key: "1|100" });
    expect(pulseStart("BTCUSDT", "SL")).toBe(0);
    await print(104);
    expect(stops()).toEqual([101]);
    // The ladders run their wave along the stop's bracket; the target did not move.
    expect(pulseStart("BTCUSDT", "SL")).toBeGreaterThan(0);
    expect(pulseStart("BTCUSDT", "TP0")).toBe(0);
    expect(fake.calls.find((c) => c.command === "modify_sl")?.args.keepTpLegs).toEqual([
      { price: 110, qty: 1 },
    ]);
    // Within 1.5 s of the last move nothing is sent; the next print after it moves again.
    await print(105);
    expect(stops()).toEqual([101]);
    await vi.advanceTimersByTimeAsync(1500);
    await print(106);
    expect(stops()).toEqual([101, 103]);
    // Never back.
    await vi.advanceTimersByTimeAsync(1500);
    await print(102);
    expect(stops()).toEqual([101, 103]);
  });

  it("stops trailing and says so when a move is refused", async () => {
    start({ modify_sl: () => Promise.reject("binance -2021: Order would immediately trigger.") });
    await long();
    session.toggleTrail("sl");
    await print(104);
    await vi.advanceTimersByTimeAsync(0);
    expect(session.getState().trail).toBeNull();
    const stopped = session.notif.getItems().find((n) => n.title === "Trailing stopped");
    expect(stopped?.detail).toBe("binance -2021: Order would immediately trigger.");
  });

  it("refuses without a position and drops the trail when the position is re-entered", async () => {
    start();
    session.toggleTrail("sl");
    expect(session.notif.getItems()[0]).toMatchObject({
      kind: "reject",
      title: "Trailing not started",
      detail: "Needs an open position",
    });
    await long();
    session.toggleTrail("tp", 110);
    expect(session.getState().trail?.tps).toEqual([9]);
    fake.emit("positionUpdate", { symbol: "BTCUSDT", size: 1, entry: 102, unrealizedPnl: 0 });
    await vi.advanceTimersByTimeAsync(0);
    expect(session.getState().trail).toBeNull();
    expect(stops()).toEqual([]);
  });
});

describe("the ladder's trail marks", () => {
  const markers = [
    { kind: "LIMIT", price: 95 },
    { kind: "TP", price: 110 },
    { kind: "SL", price: 98 },
    { kind: "TP", price: 104 },
  ];
  it.each([
    ["nothing trails", null, [false, false, false, false], [null, null, null, null]],
    [
      "the stop",
      { sl: 2, tps: [null, null], key: "1|100" },
      [false, false, true, false],
      [null, null, 2, null],
    ],
    // Gaps count from the target nearest the entry.
    [
      "the far target",
      { sl: null, tps: [null, 6], key: "1|100" },
      [false, true, false, false],
      [null, 6, null, null],
    ],
    [
      "a filled near target's gap dropped",
      { sl: null, tps: [1, null, 6], key: "1|100" },
      [false, true, false, false],
      [null, 6, null, null],
    ],
  ])("flags %s with its gap", (_name, trail, flags, gaps) => {
    const marks = withTrailMarks(markers, trail, 100);
    expect(marks.map((m) => m.trailing === true)).toEqual(flags);
    expect(marks.map((m) => m.trailGap ?? null)).toEqual(gaps);
  });
});

describe("the dock's automatic stop", () => {
  it("moves the stop to the entry once at 1 R, silently", async () => {
    setPanelSettings("trade", { ...getPanelSettings("trade"), autoBeAtR: 1 });
    start();
    render(<AutoStopRunner session={session} handedOver={false} />);
    await act(long);
    await act(() => print(102));
    await act(() => print(102.5));
    expect(stops()).toEqual([100]);
    expect(fake.calls.find((c) => c.command === "modify_sl")?.args.venue).toBe("binance");
  });

  it("moves nothing while handed over", async () => {
    setPanelSettings("trade", { ...getPanelSettings("trade"), autoBeAtR: 1 });
    start();
    render(<AutoStopRunner session={session} handedOver />);
    await act(long);
    await act(() => print(104));
    expect(stops()).toEqual([]);
  });
});

// The dock's runner asks the service about the position when the account key is there: until the
// service answers the automatic stop stays out (a stop the service trailed must not be pulled back),
// and while the position is handed over it stays out for good.
describe("the dock's position guard", () => {
  const serviceCalls: string[] = [];
  function service(managed: unknown[] | null, keyOnService = true) {
    serviceCalls.length = 0;
    resetServerKeyStatus();
    connectServiceRequest(async (path, init) => {
      serviceCalls.push(`${init?.method ?? "GET"} ${path}`);
      if (path === "/bot-keys") {
        return keyOnService
          ? [{ id: "1", exchange: "BINANCE", label: "account", testnet: false }]
          : [];
      }
      if (path.startsWith("/position-guard/manage")) {
        if (managed === null) return new Promise(() => {});
        return { managed, defaults: null };
      }
      return { trail: null };
    });
  }
  afterEach(() => connectServiceRequest(null));

  it.each([
    ["the service has not answered yet", null, true, []],
    ["the position is handed over", [{ symbol: "BTCUSDT" }], true, []],
    ["the service runs nothing for it", [], true, [100]],
    ["no account key is on the service", null, false, [100]],
  ])("when %s the automatic stop moves %j", async (_, managed, keyOnService, want) => {
    setPanelSettings("trade", { ...getPanelSettings("trade"), autoBeAtR: 1 });
    service(managed, keyOnService);
    start();
    render(<PositionGuardRunner session={session} />);
    await act(long);
    await act(() => print(101.5));
    await act(() => print(102));
    await act(() => print(102.5));
    expect(stops()).toEqual(want);
    const asked = serviceCalls.some((c) => c.startsWith("GET /position-guard/manage"));
    expect(asked).toBe(keyOnService);
  });
});
