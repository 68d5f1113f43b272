// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  claimHotkeys,
  makeHotkeyToken,
  registerPrimaryHotkeys,
  releaseHotkeys,
} from "../services/hotkeyTarget";
import { DEFAULT_BINDINGS, type Bindings, type HotkeyAction } from "../prefs/hotkeys";
import { invoke } from "../shared/ipc";
import type { FakeHandlers, InstalledFakeIpc } from "../shared/ipcFake";
import { HotkeyActions, type HotkeyActionDeps } from "./hotkeyActions";
import { OrderActions, type OrderActionDeps } from "./orderActions";
import { ProtectiveEdits } from "./protectiveEdits";
import { DEFAULT_SL_BASIS } from "./riskSettings";
import type { SymbolTradingSession } from "./session/symbolSession";
import { fakeTradingCore, startedSession } from "./testing/sessionFixture";
import { keyOwner, registerKeyLayer, type OpenLayers } from "./keyGate";
import { listenForHotkeys } from "./useHotkeyActions";

vi.mock("./position/positionRisk", () => ({ recordEntryOpen: vi.fn() }));
vi.mock("../services/soundPlayback", () => ({
  playEvent: vi.fn(),
  playFillSound: vi.fn(),
  playRejectSound: vi.fn(),
  playRiskGateSound: vi.fn(),
  playOrderSound: vi.fn(),
}));

let fake: InstalledFakeIpc;
let session: SymbolTradingSession;
let hotkeys: HotkeyActions;
let answers: boolean[];
let asked: string[];
let hovered: number | null;
let focused: [string, number][];
let surfaceFocused: boolean;
const frameQueue: (() => void)[] = [];

function start(handlers: FakeHandlers = {}) {
  fake = fakeTradingCore({
    place_order: () => ({ orderId: "ht-1", slStatus: "none" }),
    cancel_all: () => null,
    cancel_order: () => null,
    flatten: () => null,
    close_partial: () => null,
    modify_sl: () => null,
    ...handlers,
  });
  const settings = () => ({
    confirmMarket: true,
    confirmFlatten: true,
    tpRMultiples: [1, 2, 3],
    previewRR: 2,
    autoBeAtR: 0,
    autoTrailStepR: 0,
  });
  const confirm = (opts: { title: string }) => {
    asked.push(opts.title);
    return Promise.resolve(answers.shift() ?? true);
  };
  const orderDeps: OrderActionDeps = {
    settings,
    confirm,
    invoke,
    slBasis: () => ({ ...DEFAULT_SL_BASIS, mode: "pctPrice", value: 1 }),
    riskTab: () => "manual",
    previewSlDistance: () => null,
    monotonic: () => 0,
    now: () => 5000,
  };
  session = startedSession({ frames: { request: (cb) => frameQueue.push(cb), cancel: () => {} } });
  const edits = new ProtectiveEdits(session, {
    settings,
    slBasis: orderDeps.slBasis,
    prompt: () => Promise.resolve(null),
    confirm,
    invoke,
  });
  const deps: HotkeyActionDeps = {
    settings,
    confirm,
    hoverPrice: () => hovered,
    focusLadder: (symbol, price) => focused.push([symbol, price]),
    surfaceFocused: () => surfaceFocused,
  };
  hotkeys = new HotkeyActions(
    session,
    new OrderActions(session, edits, orderDeps),
    edits,
    () => [10, 25, 50, 100, 250],
    deps,
  );
}

const sent = () =>
  fake.calls
    .filter(
      (c) =>
        ![
          "watch_position",
          "get_leverage",
          "set_margin_type",
          "subscribe_symbol",
          "event:emit",
        ].includes(c.command),
    )
    .map((c) => [c.command, c.args] as const);

/** A position of `size` at 100 with a stop at 98 and targets at 104 and 108 resting, the book
 *  at 100.9 / 101.1 and the last trade at 101. */
async function holding(size: number) {
  fake.emit("positionUpdate", { symbol: "BTCUSDT", size, entry: 100, unrealizedPnl: 0 });
  fake.emit("bookSnapshot", { symbol: "BTCUSDT", bids: [[100.9, 1]], asks: [[101.1, 1]] });
  fake.emit("tapeTrade", [{ symbol: "BTCUSDT", price: 101, qty: 1, isBuyerMaker: false, ts: 1 }]);
  frameQueue.splice(0).forEach((f) => f());
  const exit = size > 0 ? "SELL" : "BUY";
  fake.emit("algoOrdersUpdate", {
    symbol: "BTCUSDT",
    orders: [
      { clientAlgoId: "ht-s", orderType: "STOP_MARKET", side: exit, triggerPrice: 98 },
      {
        clientAlgoId: "ht-t0",
        orderType: "TAKE_PROFIT_MARKET",
        side: exit,
        triggerPrice: 104,
        qty: 0.15,
      },
      {
        clientAlgoId: "ht-t1",
        orderType: "TAKE_PROFIT_MARKET",
        side: exit,
        triggerPrice: 108,
        qty: 0,
      },
    ],
  });
  await vi.advanceTimersByTimeAsync(0);
  fake.calls.length = 0;
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  answers = [];
  asked = [];
  hovered = null;
  focused = [];
  surfaceFocused = true;
  frameQueue.length = 0;
});
afterEach(() => {
  session.end();
  vi.runOnlyPendingTimers();
  fake.uninstall();
  vi.useRealTimers();
});

describe("reversing a position", () => {
  it("cancels everything with the protection, then sends one market order for twice the size", async () => {
    start();
    await holding(0.3);
    await hotkeys.runAction("reverse");
    expect(asked).toEqual(["Reverse the BTCUSDT position (SELL at market x2)?"]);
    const calls = sent();
    expect(calls[0]).toEqual([
      "cancel_all",
      { venue: "binance", symbol: "BTCUSDT", includeProtective: true },
    ]);
    const orders = calls.filter(([c]) => c === "place_order").map(([, a]) => a);
    expect(orders).toHaveLength(1);
    expect(orders[0]).toMatchObject({ side: "SELL", orderType: "MARKET", qty: 0.6 });
  });

  it.each<[string, FakeHandlers, boolean[], string[]]>([
    ["a refused confirmation sends nothing", {}, [false], []],
    [
      "a failing cancel sends nothing more",
      { cancel_all: () => Promise.reject("cancel_all: -1021") },
      [],
      ["cancel_all"],
    ],
  ])("%s", async (_name, handlers, replies, commands) => {
    start(handlers);
    await holding(0.3);
    answers = replies;
    await hotkeys.runAction("reverse");
    expect(sent().map(([c]) => c)).toEqual(commands);
  });

  it("places the cancelled stop and targets again when the flip is refused", async () => {
    start({ place_order: () => Promise.reject("binance -2019: Margin is insufficient.") });
    await holding(0.3);
    await hotkeys.runAction("reverse");
    const calls = sent();
    expect(calls.map(([c]) => c)).toEqual(["cancel_all", "place_order", "modify_sl"]);
    expect(calls[2]?.[1]).toMatchObject({
      entrySide: "BUY",
      newSlPrice: 98,
      keepTpLegs: [
        { price: 104, qty: 0.15 },
        // The last leg closes whatever is left.
        { price: 108, qty: 0 },
      ],
    });
    expect(session.getState().activeSl).toBe(98);
  });

  it("does nothing without a position", async () => {
    start();
    await hotkeys.runAction("reverse");
    expect(sent()).toEqual([]);
  });
});

describe("cancelling every order by key", () => {
  async function resting(...prices: number[]) {
    prices.forEach((price, i) =>
      fake.emit("orderUpdate", {
        symbol: "BTCUSDT",
        clientOrderId: `ht-l${i}`,
        side: "BUY",
        orderType: "LIMIT",
        status: "NEW",
        price,
        qty: 0.1,
      }),
    );
    await vi.advanceTimersByTimeAsync(0);
    fake.calls.length = 0;
  }

  it.each<[string, boolean, boolean[], string[], string[]]>([
    [
      "asks, naming the coin and the count, then cancels",
      true,
      [true],
      ["Cancel 2 BTCUSDT orders?"],
      ["cancel_all"],
    ],
    ["a refused confirmation keeps the orders", true, [false], ["Cancel 2 BTCUSDT orders?"], []],
    ["without the trading surface focused nothing is asked or sent", false, [true], [], []],
  ])("%s", async (_name, focusedSurface, replies, titles, commands) => {
    start();
    await resting(95, 96);
    surfaceFocused = focusedSurface;
    answers = replies;
    await hotkeys.runAction("cancelAll");
    expect(asked).toEqual(titles);
    expect(sent().map(([c]) => c)).toEqual(commands);
  });

  it("counts only the entries beside a position, whose stop and targets stay", async () => {
    start();
    await holding(0.3);
    await resting(95);
    await hotkeys.runAction("cancelAll");
    expect(asked).toEqual(["Cancel 1 BTCUSDT order?"]);
    expect(sent()).toEqual([
      ["cancel_all", { venue: "binance", symbol: "BTCUSDT", includeProtective: false }],
    ]);
  });

  it("asks nothing and sends nothing when no order works", async () => {
    start();
    await hotkeys.runAction("cancelAll");
    expect(asked).toEqual([]);
    expect(sent()).toEqual([]);
  });
});

describe("closing position and orders", () => {
  it.each<[string, FakeHandlers, boolean[], string[]]>([
    ["asks, cancels with the protection, then flattens", {}, [true], ["cancel_all", "flatten"]],
    ["a refused confirmation sends nothing", {}, [false], []],
    [
      "a failing cancel never flattens",
      { cancel_all: () => Promise.reject("network: down") },
      [true],
      ["cancel_all"],
    ],
  ])("%s", async (_name, handlers, replies, commands) => {
    start(handlers);
    await holding(0.3);
    answers = replies;
    await hotkeys.runAction("flattenAndCancel");
    expect(asked).toEqual(["Close the BTCUSDT position?"]);
    expect(sent().map(([c]) => c)).toEqual(commands);
    if (commands[0] === "cancel_all")
      expect(sent()[0]?.[1]).toMatchObject({ includeProtective: true });
  });
});

describe("orders and the draft", () => {
  const placed = () =>
    sent()
      .filter(([c]) => c === "place_order")
      .map(([, a]) => ({
        side: a.side,
        orderType: a.orderType,
        price: typeof a.price === "number" ? Number(a.price.toFixed(6)) : a.price,
        qty: a.qty,
      }));

  it.each<[HotkeyAction, { side: string; orderType: string; price: number | null; qty: number }]>([
    ["buyStop", { side: "BUY", orderType: "STOP_MARKET", price: 101.101, qty: 0.01 }],
    ["sellStop", { side: "SELL", orderType: "STOP_MARKET", price: 100.899, qty: 0.01 }],
    ["buyLimitBest", { side: "BUY", orderType: "LIMIT", price: 100.9, qty: 0.01 }],
    ["sellLimitBest", { side: "SELL", orderType: "LIMIT", price: 101.1, qty: 0.01 }],
    ["market", { side: "BUY", orderType: "MARKET", price: null, qty: 0.01 }],
  ])("%s", async (action, want) => {
    start();
    await holding(0.3);
    await hotkeys.runAction(action);
    expect(placed()).toEqual([want]);
  });

  it("places a buy stop 0.1 % above a last trade of 100", async () => {
    start();
    fake.emit("tapeTrade", [{ symbol: "BTCUSDT", price: 100, qty: 1, isBuyerMaker: false, ts: 1 }]);
    frameQueue.splice(0).forEach((f) => f());
    await hotkeys.runAction("buyStop");
    expect(placed()).toEqual([{ side: "BUY", orderType: "STOP_MARKET", price: 100.1, qty: 0.01 }]);
  });

  it("steps the size without rounding and sizes a preset from the last trade", async () => {
    start();
    await hotkeys.runAction("increaseSize");
    await hotkeys.runAction("increaseSize");
    expect(session.getState().draft.qty).toBe(0.015625);
    await hotkeys.runAction("decreaseSize");
    expect(session.getState().draft.qty).toBe(0.0125);
    await holding(0.3);
    await hotkeys.runAction("preset3");
    expect(session.getState().draft.qty).toBe(0.495);
  });

  it("does nothing that needs a price without a book", async () => {
    start();
    for (const a of [
      "buyLimitBest",
      "sellLimitBest",
      "market",
      "sellMarket",
      "buyStop",
      "centerLadder",
    ] as const) {
      await hotkeys.runAction(a);
    }
    expect(sent()).toEqual([]);
    expect(focused).toEqual([]);
  });

  it("centres the ladder on the mid and cancels one side's levels", async () => {
    start();
    await holding(0.3);
    fake.emit("orderUpdate", {
      symbol: "BTCUSDT",
      clientOrderId: "ht-b",
      side: "BUY",
      orderType: "LIMIT",
      status: "NEW",
      price: 95,
      qty: 0.1,
    });
    await vi.advanceTimersByTimeAsync(0);
    fake.calls.length = 0;
    await hotkeys.runAction("centerLadder");
    expect(focused).toEqual([["BTCUSDT", 101]]);
    await hotkeys.runAction("cancelBuyOrders");
    expect(sent()).toEqual([
      ["cancel_order", { venue: "binance", symbol: "BTCUSDT", orderId: "ht-b" }],
    ]);
  });
});

describe("protection from the keys", () => {
  it("moves the stop to the entry, and to the cursor's price", async () => {
    start();
    await holding(0.3);
    await hotkeys.runAction("slToBreakeven");
    expect(sent().at(-1)?.[1]).toMatchObject({ newSlPrice: 100 });
    hovered = 99;
    await hotkeys.runAction("slToCursor");
    expect(sent().at(-1)?.[1]).toMatchObject({ newSlPrice: 99 });
  });

  it("trails the target under the pointer, else the nearest ahead", async () => {
    start();
    await holding(0.3);
    hovered = 107;
    await hotkeys.runAction("toggleTrailTp");
    expect(session.getState().trail?.tps).toEqual([null, 7]);
    hovered = null;
    await hotkeys.runAction("toggleTrailTp");
    expect(session.getState().trail?.tps).toEqual([3, 7]);
  });
});

describe("which key press acts", () => {
  const key = (code: string, init: KeyboardEventInit = {}, target: EventTarget = window) =>
    target.dispatchEvent(
      new KeyboardEvent("keydown", { code, bubbles: true, cancelable: true, ...init }),
    );
  const button = (b: number) =>
    window.dispatchEvent(
      new MouseEvent("mousedown", { button: b, bubbles: true, cancelable: true }),
    );
  let offs: (() => void)[] = [];
  afterEach(() => {
    offs.forEach((o) => o());
    offs = [];
  });

  function handlers(bindings: Bindings) {
    const dock = makeHotkeyToken();
    const ladder = makeHotkeyToken();
    const ran: [string, HotkeyAction][] = [];
    registerPrimaryHotkeys(dock);
    offs.push(listenForHotkeys(dock, bindings, (a) => ran.push(["dock", a])));
    offs.push(listenForHotkeys(ladder, bindings, (a) => ran.push(["ladder", a])));
    offs.push(() => {
      releaseHotkeys(dock);
      releaseHotkeys(ladder);
    });
    return { ran, claimLadder: () => claimHotkeys(ladder) };
  }

  it("answers with the dock until a ladder claims the keys", () => {
    start();
    const { ran, claimLadder } = handlers(DEFAULT_BINDINGS);
    key("KeyQ");
    claimLadder();
    key("KeyQ");
    expect(ran).toEqual([
      ["dock", "buyLimitBest"],
      ["ladder", "buyLimitBest"],
    ]);
  });

  it("ignores typing, Ctrl+K, auto-repeat and the trading buttons; a bound middle button acts", () => {
    start();
    const { ran } = handlers({
      ...DEFAULT_BINDINGS,
      centerLadder: { keys: [], mouseButton: 1 },
      reverse: { keys: ["ctrl", "k"], mouseButton: null },
    });
    const input = document.createElement("input");
    document.body.append(input);
    key("KeyM", {}, input);
    key("KeyK", { ctrlKey: true });
    key("KeyM", { repeat: true });
    // The keys above were never released.
    window.dispatchEvent(new Event("blur"));
    button(0);
    button(2);
    button(1);
    input.remove();
    expect(ran).toEqual([["dock", "centerLadder"]]);
  });

  it("does nothing while a modal dialog covers the terminal", () => {
    start();
    const { ran } = handlers({ ...DEFAULT_BINDINGS, centerLadder: { keys: [], mouseButton: 1 } });
    const dialog = document.createElement("div");
    dialog.setAttribute("aria-modal", "true");
    document.body.append(dialog);
    key("Escape");
    button(1);
    dialog.remove();
    key("Escape");
    expect(ran).toEqual([["dock", "cancelAll"]]);
  });

  it("leaves an Escape that closed a menu or ended a drag to it, even when it closed at once", () => {
    start();
    const { ran } = handlers(DEFAULT_BINDINGS);
    // A menu that closes on the same press, before the hotkeys hear it.
    const menu = document.createElement("div");
    menu.setAttribute("role", "menu");
    document.body.append(menu);
    const closeMenu = () => menu.remove();
    window.addEventListener("keydown", closeMenu);
    key("Escape");
    window.removeEventListener("keydown", closeMenu);
    // A drag that ends on the press.
    let dragging = true;
    const off = registerKeyLayer("drag", () => dragging);
    const endDrag = () => (dragging = false);
    window.addEventListener("keydown", endDrag);
    key("Escape");
    // The Escapes were never released.
    window.dispatchEvent(new Event("blur"));
    key("KeyQ");
    window.removeEventListener("keydown", endDrag);
    off();
    expect(ran).toEqual([["dock", "buyLimitBest"]]);
    window.dispatchEvent(new Event("blur"));
    key("Escape");
    expect(ran).toEqual([
      ["dock", "buyLimitBest"],
      ["dock", "cancelAll"],
    ]);
  });
});

describe("what an Escape closes first", () => {
  const none: OpenLayers = {
    dialog: false,
    menu: false,
    drag: false,
    placing: false,
    coinOnCursor: false,
  };
  it.each<[Partial<OpenLayers>, string]>([
    [{}, "hotkeys"],
    [{ menu: true }, "menu"],
    [{ dialog: true, menu: true }, "dialog"],
    [{ drag: true }, "drag"],
    [{ menu: true, drag: true }, "menu"],
    [{ placing: true, coinOnCursor: true }, "placing"],
    [{ coinOnCursor: true }, "coinOnCursor"],
  ])("%o → %s", (open, owner) => {
    expect(keyOwner({ ...none, ...open })).toBe(owner);
  });
});
