// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../shared/ipc";
import type { FakeHandlers, InstalledFakeIpc } from "../shared/ipcFake";
import {
  answerProtectRequests,
  legsToKeep,
  ProtectiveEdits,
  MISSING_STOP_ALERT_MS,
  PROTECT_WAIT_MS,
  QUIET_AFTER_EDIT_MS,
  requestProtection,
  type ProtectiveEditDeps,
} from "./protectiveEdits";
import { DEFAULT_SL_BASIS } from "./riskSettings";
import type { SymbolTradingSession } from "./session/symbolSession";
import { fakeTradingCore, startedSession } from "./testing/sessionFixture";

vi.mock("../services/soundPlayback", () => ({
  playEvent: vi.fn(),
  playFillSound: vi.fn(),
  playRejectSound: vi.fn(),
  playRiskGateSound: vi.fn(),
  playOrderSound: vi.fn(),
}));

let fake: InstalledFakeIpc;
let session: SymbolTradingSession;
let edits: ProtectiveEdits;
let answer: string | null;
const frameQueue: (() => void)[] = [];

function start(handlers: FakeHandlers = {}) {
  fake = fakeTradingCore({ modify_sl: () => null, modify_tp: () => null, ...handlers });
  const deps: ProtectiveEditDeps = {
    settings: () => ({ tpRMultiples: [1, 2, 3], previewRR: 2 }),
    slBasis: () => ({ ...DEFAULT_SL_BASIS }),
    prompt: () => Promise.resolve(answer),
    confirm: () => Promise.resolve(true),
    invoke,
  };
  session = startedSession({ frames: { request: (cb) => frameQueue.push(cb), cancel: () => {} } });
  edits = new ProtectiveEdits(session, deps);
}

const sent = (name: string) =>
  fake.calls.filter((c) => c.command === name).map((c) => c.args as Record<string, unknown>);
const notes = () => session.notif.getItems().map((n) => [n.kind, n.title, n.detail]);

/** A long of 1 at 100, the last trade at 101, and the protection resting at the exchange. */
async function long(stop: number | null, tps: number[]) {
  fake.emit("positionUpdate", { symbol: "BTCUSDT", size: 1, entry: 100, unrealizedPnl: 1 });
  fake.emit("tapeTrade", [{ symbol: "BTCUSDT", price: 101, qty: 1, isBuyerMaker: false, ts: 1 }]);
  frameQueue.splice(0).forEach((f) => f());
  const orders = [
    ...(stop === null
      ? []
      : [{ clientAlgoId: "ht-s", orderType: "STOP_MARKET", side: "SELL", triggerPrice: stop }]),
    ...tps.map((p, i) => ({
      clientAlgoId: `ht-t${i}`,
      orderType: "TAKE_PROFIT_MARKET",
      side: "SELL",
      triggerPrice: p,
      qty: i === tps.length - 1 ? 0 : 0.3,
    })),
  ];
  fake.emit("algoOrdersUpdate", { symbol: "BTCUSDT", orders });
  await vi.advanceTimersByTimeAsync(0);
  fake.calls.length = 0;
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  answer = "20";
  frameQueue.length = 0;
});
afterEach(() => {
  session.end();
  vi.runOnlyPendingTimers();
  fake.uninstall();
  vi.useRealTimers();
});

describe("protective edits refused before sending", () => {
  it.each([
    [
      "a long's stop above the last price",
      () => edits.handleModifySlDrag("BUY", 102),
      ["reject", "Stop not moved", "A stop must be on the loss side of the price"],
    ],
    [
      "a long's take profit below the last price",
      () => edits.handleModifyTp("BUY", 100.5),
      ["reject", "Take profit not moved", "A take profit must be on the profit side of the price"],
    ],
    [
      "a leg moved with no stop resting",
      async () => {
        session.activeTpLegs = [
          { price: 110, qty: 0.5 },
          { price: 120, qty: 0.5 },
        ];
        await edits.handleModifyTpLevel(0, 112);
      },
      ["reject", "Could not move the take profit", "no stop-loss resting to re-place alongside it"],
    ],
    [
      "an added leg of 100 %",
      async () => {
        answer = "100";
        session.paintProtection(95, [{ price: 110, qty: 1 }]);
        await edits.handleAddTp();
      },
      ["reject", "Could not add a take profit", "that share is out of range"],
    ],
  ])("refuses %s", async (_, act, note) => {
    start();
    await long(null, []);
    await act();
    expect(sent("modify_sl").concat(sent("modify_tp"))).toEqual([]);
    expect(notes()).toEqual([note]);
  });

  it("sends nothing for a stop the exchange already holds with the same legs", async () => {
    start();
    await long(95, [110, 120]);
    await edits.handleModifySl("BUY", 95.04);
    expect(sent("modify_sl")).toEqual([]);
  });
});

describe("the legs a stop move keeps", () => {
  // The same rules as the core's: nearest first, the closing target (quantity 0) last and only
  // once, and what steps down to 0 carried into the next leg, never sent as a leg of its own.
  it.each([
    [
      "a move: the resting rows, the closing one listed first",
      [
        { price: 130, qty: 0 },
        { price: 110, qty: 0.3 },
        { price: 120, qty: 0.3 },
      ],
      100,
      0.001,
      [
        { price: 110, qty: 0.3 },
        { price: 120, qty: 0.3 },
        { price: 130, qty: 0 },
      ],
    ],
    [
      "a short's targets, nearest the entry first",
      [
        { price: 90, qty: 0 },
        { price: 95, qty: 0.5 },
      ],
      100,
      0.001,
      [
        { price: 95, qty: 0.5 },
        { price: 90, qty: 0 },
      ],
    ],
    [
      "quantity steps: a leg below the step goes into the next",
      [
        { price: 110, qty: 0.2 },
        { price: 120, qty: 0.4 },
        { price: 130, qty: 0 },
      ],
      100,
      0.5,
      [
        { price: 120, qty: 0.5 },
        { price: 130, qty: 0 },
      ],
    ],
    [
      "quantity steps: a sized last leg takes what the others left",
      [
        { price: 110, qty: 0.2 },
        { price: 120, qty: 1 },
      ],
      100,
      0.5,
      [{ price: 120, qty: 1.2 }],
    ],
    [
      "two closing rows: one closes the rest",
      [
        { price: 110, qty: 0 },
        { price: 120, qty: 0 },
      ],
      100,
      0.001,
      [{ price: 120, qty: 0 }],
    ],
    [
      "an add: legs sized for the whole position pass as they are",
      [
        { price: 110, qty: 0.6 },
        { price: 120, qty: 0.6 },
        { price: 130, qty: 0.8 },
      ],
      100,
      0.001,
      [
        { price: 110, qty: 0.6 },
        { price: 120, qty: 0.6 },
        { price: 130, qty: 0.8 },
      ],
    ],
  ])("%s", (_, legs, entry, step, want) => {
    expect(legsToKeep(legs, entry, step)).toEqual(want);
  });

  it("keeps the resting targets where they are when the stop is dragged", async () => {
    start();
    await long(95, [110, 120, 130]);
    await edits.handleModifySlDrag("BUY", 99.6);
    expect(sent("modify_sl")[0]?.keepTpLegs).toEqual([
      { price: 110, qty: 0.3 },
      { price: 120, qty: 0.3 },
      { price: 130, qty: 0 },
    ]);
    expect(session.getState().activeSl).toBe(99.6);
  });
});

describe("moving the stop and the take profits", () => {
  it("caps a dragged stop at the loss the stop basis allows", async () => {
    start();
    await long(99.8, [110]);
    await edits.handleModifySlDrag("BUY", 98);
    expect(sent("modify_sl")).toEqual([
      {
        venue: "binance",
        symbol: "BTCUSDT",
        entrySide: "BUY",
        newSlPrice: 99.5,
        keepTpLegs: [{ price: 110, qty: 0 }],
        priceTick: 0.1,
        qtyStep: 0.001,
      },
    ]);
    expect(notes()).toEqual([
      ["reject", "Stop limited by max loss per trade", "BTCUSDT · 99.5"],
      ["fill", "Stop moved", "BTCUSDT · 99.5"],
    ]);
    expect(session.getState().activeSl).toBe(99.5);
  });

  it("sends nothing when the capped stop is the one resting, also beside an older stop", async () => {
    // A stop moved by placing the new one before cancelling the old: until the cancel is seen
    // both rest, and the one the market reaches first is the position's stop.
    start();
    await long(99.4, [110]);
    fake.emit("algoOrdersUpdate", {
      symbol: "BTCUSDT",
      orders: [
        { clientAlgoId: "ht-old", orderType: "STOP_MARKET", side: "SELL", triggerPrice: 99.4 },
        { clientAlgoId: "ht-new", orderType: "STOP_MARKET", side: "SELL", triggerPrice: 99.5 },
        { clientAlgoId: "ht-t0", orderType: "TAKE_PROFIT_MARKET", side: "SELL", triggerPrice: 110 },
      ],
    });
    await vi.advanceTimersByTimeAsync(0);
    await edits.handleModifySlDrag("BUY", 98);
    expect(sent("modify_sl")).toEqual([]);
    expect(notes()).toEqual([["reject", "Stop limited by max loss per trade", "BTCUSDT · 99.5"]]);
  });

  it("re-sorts a leg dragged past its neighbour and re-splits the position", async () => {
    start();
    await long(99.6, [101, 102, 103]);
    await edits.handleModifyTpLevel(2, 101.5);
    expect(sent("modify_sl")[0]?.keepTpLegs).toEqual([
      { price: 101, qty: 0.333 },
      { price: 101.5, qty: 0.333 },
      { price: 102, qty: expect.closeTo(0.334, 9) },
    ]);
  });

  it("re-places the resting stop with a moved single take profit", async () => {
    start();
    await long(99.6, [103]);
    await edits.handleModifyTp("BUY", 104);
    expect(sent("modify_tp")).toEqual([
      expect.objectContaining({ entrySide: "BUY", newTpPrice: 104, keepSlPrice: 99.6 }),
    ]);
    expect(session.getState().draft.tp).toBe(104);
  });

  it("places protection from a percent with the R ladder", async () => {
    start();
    await long(null, []);
    await edits.setStopPct(0.2);
    const [args] = sent("modify_sl");
    expect(args?.newSlPrice).toBeCloseTo(99.8, 9);
    expect((args?.keepTpLegs as { price: number }[]).map((l) => l.price)).toEqual([
      expect.closeTo(100.2, 9),
      expect.closeTo(100.4, 9),
      expect.closeTo(100.6, 9),
    ]);
    expect(notes()).toEqual([["fill", "Protection placed", "BTCUSDT · SL 99.8"]]);
  });
});

describe("the edit chain", () => {
  it("sends edits one after another, shows them at once and quiets the snapshot until settled", async () => {
    const replies: (() => void)[] = [];
    start({ modify_sl: () => new Promise<null>((r) => replies.push(() => r(null))) });
    await long(99.6, [110]);
    const first = edits.handleModifySl("BUY", 99.7);
    const second = edits.handleModifySl("BUY", 99.8);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent("modify_sl").map((a) => a.newSlPrice)).toEqual([99.7]);
    expect(session.getState().activeSl).toBe(99.8);
    // The exchange's snapshot of the old set does not repaint the edit in flight.
    fake.emit("algoOrdersUpdate", { symbol: "BTCUSDT", orders: [] });
    expect(session.getState().activeSl).toBe(99.8);

    replies.shift()?.();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent("modify_sl").map((a) => a.newSlPrice)).toEqual([99.7, 99.8]);
    replies.shift()?.();
    await Promise.all([first, second]);
    await vi.advanceTimersByTimeAsync(0);
    expect(session.protectiveEdits).toBe(0);
    expect(session.quietUntil).toBe(Date.now() + QUIET_AFTER_EDIT_MS);
    expect(sent("watch_position")).toHaveLength(2);
  });

  it.each([
    [
      false,
      [["reject", "Could not move the stop", "binance: -2021 Order would immediately trigger."]],
    ],
    [
      true,
      [
        ["reject", "Protection not restored", "Set the stop-loss again"],
        ["reject", "Could not move the stop", "binance: -2021 Order would immediately trigger."],
      ],
    ],
  ])(
    "re-sends the previous protection after a refused edit (undo also refused: %s)",
    async (undoFails, shown) => {
      start({
        modify_sl: (a) => {
          if (a.newSlPrice === 99.9 || undoFails)
            throw "binance: -2021 Order would immediately trigger.";
          return null;
        },
      });
      await long(99.6, [110]);
      await edits.handleModifySl("BUY", 99.9);
      expect(sent("modify_sl").map((a) => [a.newSlPrice, a.keepTpLegs])).toEqual([
        [99.9, [{ price: 110, qty: 0 }]],
        [99.6, [{ price: 110, qty: 0 }]],
      ]);
      expect(notes()).toEqual(shown);
    },
  );
});

describe("the protect request of the open-orders panel", () => {
  it("is answered by one session of the symbol", async () => {
    start();
    await long(null, []);
    const other = new ProtectiveEdits(session, {
      settings: () => ({ tpRMultiples: [1], previewRR: 1 }),
      slBasis: () => ({ ...DEFAULT_SL_BASIS }),
      prompt: () => Promise.resolve(null),
      confirm: () => Promise.resolve(true),
      invoke,
    });
    const offs = [answerProtectRequests("BTCUSDT", edits), answerProtectRequests("BTCUSDT", other)];
    window.dispatchEvent(new CustomEvent("ht:protect-position", { detail: { symbol: "ETHUSDT" } }));
    window.dispatchEvent(new CustomEvent("ht:protect-position", { detail: { symbol: "BTCUSDT" } }));
    await vi.advanceTimersByTimeAsync(0);
    offs.forEach((off) => off());
    // The default basis: 0.5 % below the entry, with the first session's three legs.
    expect(
      sent("modify_sl").map((a) => [a.newSlPrice, (a.keepTpLegs as unknown[]).length]),
    ).toEqual([[99.5, 3]]);
  });
});

describe("a protect request for a coin without a session in the window", () => {
  it("opens the coin and is answered once its new session shows the position", async () => {
    start();
    const shown: unknown[] = [];
    let off = () => {};
    requestProtection(
      "BTCUSDT",
      () => (off = answerProtectRequests("BTCUSDT", edits)),
      (n) => shown.push(n),
    );
    expect(sent("modify_sl")).toEqual([]);
    fake.emit("positionUpdate", { symbol: "BTCUSDT", size: 1, entry: 100, unrealizedPnl: 1 });
    await vi.advanceTimersByTimeAsync(0);
    expect(sent("modify_sl").map((a) => a.newSlPrice)).toEqual([99.5]);
    await vi.advanceTimersByTimeAsync(PROTECT_WAIT_MS);
    expect(shown).toEqual([]);
    off();
  });

  it("says why when no session of the coin comes up", async () => {
    start();
    const shown: unknown[] = [];
    requestProtection(
      "ETHUSDT",
      () => {},
      (n) => shown.push(n),
    );
    await vi.advanceTimersByTimeAsync(PROTECT_WAIT_MS);
    expect(shown).toEqual([
      {
        kind: "reject",
        title: "Could not place the stop",
        detail: "No ladder of ETHUSDT opened in this window — open one and press Protect again",
        symbol: "ETHUSDT",
      },
    ]);
  });
});

describe("the missing-stop alert", () => {
  it("raises one sticky alert for a position 5 s without a stop and drops it when the stop comes", async () => {
    start();
    const off = edits.watchMissingStop();
    await long(null, []);
    await vi.advanceTimersByTimeAsync(MISSING_STOP_ALERT_MS - 1);
    expect(notes()).toEqual([]);
    await vi.advanceTimersByTimeAsync(MISSING_STOP_ALERT_MS * 3);
    expect(notes()).toEqual([["reject", "Position has no stop-loss", ""]]);
    const alert = session.notif.getItems()[0];
    expect(alert?.sticky).toBe(true);
    alert?.onClick?.();
    expect(session.getState().slFlash).toBe(1);
    expect(sent("modify_sl")).toEqual([]);

    fake.emit("algoOrdersUpdate", {
      symbol: "BTCUSDT",
      orders: [{ clientAlgoId: "ht-s", orderType: "STOP_MARKET", side: "SELL", triggerPrice: 99 }],
    });
    expect(notes()).toEqual([]);
    off();
  });

  it("drops a shown alert when the position's size or entry changes, and raises one anew", async () => {
    start();
    const off = edits.watchMissingStop();
    await long(null, []);
    await vi.advanceTimersByTimeAsync(MISSING_STOP_ALERT_MS);
    expect(notes()).toEqual([["reject", "Position has no stop-loss", ""]]);

    // An add to the position: the card spoke of a size of 1 at 100.
    fake.emit("positionUpdate", { symbol: "BTCUSDT", size: 2, entry: 101, unrealizedPnl: 0 });
    await vi.advanceTimersByTimeAsync(0);
    expect(notes()).toEqual([]);
    // Still bare: the new position gets its own card after its own wait.
    await vi.advanceTimersByTimeAsync(MISSING_STOP_ALERT_MS);
    expect(notes()).toEqual([["reject", "Position has no stop-loss", ""]]);
    off();
  });
});
