// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  DEFAULT_GESTURES,
  modifierMatches,
  mouseModifierConflicts,
  parseMouseGestures,
  resolveLadderClick,
  type MouseGestures,
} from "./mouseGestures";

const KEY = "halvern-terminal-mouse-gestures";
const none = { ctrlKey: false, shiftKey: false, altKey: false };
const click = (button: number, held: Partial<typeof none> = {}) => ({ button, ...none, ...held });

afterEach(() => localStorage.clear());

describe("loading the mouse gestures", () => {
  it.each([
    ["nothing", null, {}],
    ["garbage", "{", {}],
    ["an old alert switch that was off", '{"altClickAlert":false}', { alertClickModifier: "none" }],
    ["an old alert switch that was on", '{"altClickAlert":true}', { alertClickModifier: "alt" }],
    [
      "the new alert modifier beside the old switch",
      '{"altClickAlert":false,"alertClickModifier":"ctrl"}',
      { alertClickModifier: "ctrl" },
    ],
    [
      "values of the wrong kind",
      '{"ladderMarketModifier":"meta","wheelSpeed":"fast","ladderClickTrade":0,"panButton":"right"}',
      {},
    ],
    [
      "a partial object",
      '{"wheelInvert":true,"ladderSlModifier":"alt"}',
      { wheelInvert: true, ladderSlModifier: "alt" },
    ],
  ])("from %s", (_name, text, changed) => {
    expect(parseMouseGestures(text)).toEqual({ ...DEFAULT_GESTURES, ...changed });
  });

  it("keeps one copy per page, replaced and stored by every save", async () => {
    localStorage.setItem(KEY, '{"wheelSpeed":2}');
    vi.resetModules();
    const m = await import("./mouseGestures");
    expect(m.getMouseGestures().wheelSpeed).toBe(2);
    localStorage.setItem(KEY, '{"wheelSpeed":0.5}');
    expect(m.getMouseGestures().wheelSpeed).toBe(2);
    const heard = vi.fn();
    m.subscribeMouseGestures(heard);
    m.setMouseGestures({ ...m.getMouseGestures(), ladderClickTrade: false });
    expect(heard).toHaveBeenCalledTimes(1);
    expect(JSON.parse(localStorage.getItem(KEY) ?? "{}")).toMatchObject({
      wheelSpeed: 2,
      ladderClickTrade: false,
    });
  });
});

describe("modifierMatches", () => {
  it.each([
    ["ctrl", { ctrlKey: true }, true],
    ["ctrl", { ctrlKey: true, shiftKey: true }, true],
    ["shift", { ctrlKey: true }, false],
    ["alt", { altKey: true }, true],
    ["none", {}, true],
    ["none", { shiftKey: true }, false],
  ] as const)("%s with %j held: %s", (modifier, held, matches) => {
    expect(modifierMatches(modifier, { ...none, ...held })).toBe(matches);
  });
});

describe("resolveLadderClick", () => {
  const g = (changes: Partial<MouseGestures> = {}): MouseGestures => ({
    ...DEFAULT_GESTURES,
    ...changes,
  });

  it.each([
    ["left in the bid zone", g(), click(0), "bid", { side: "BUY", kind: "limit" }],
    ["left in the ask zone", g(), click(0), "ask", { side: "BUY", kind: "market" }],
    ["right in the ask zone", g(), click(2), "ask", { side: "SELL", kind: "limit" }],
    ["right in the bid zone", g(), click(2), "bid", { side: "SELL", kind: "market" }],
    [
      "Shift+left in the bid zone",
      g(),
      click(0, { shiftKey: true }),
      "bid",
      { side: "BUY", kind: "market" },
    ],
    [
      "Ctrl+right in the ask zone",
      g(),
      click(2, { ctrlKey: true }),
      "ask",
      { side: "SELL", kind: "stop" },
    ],
    [
      "Alt+left with no Alt binding",
      g(),
      click(0, { altKey: true }),
      "bid",
      { side: "BUY", kind: "limit" },
    ],
    [
      "Alt+left in the bid zone with the stop-loss on Alt",
      g({ ladderSlModifier: "alt" }),
      click(0, { altKey: true }),
      "bid",
      { side: "BUY", kind: "sl" },
    ],
    [
      "Alt+left in the ask zone with the stop-loss on Alt",
      g({ ladderSlModifier: "alt" }),
      click(0, { altKey: true }),
      "ask",
      { side: "BUY", kind: "sl" },
    ],
    [
      "Shift+left in the ask zone with market and stop both on Shift",
      g({ ladderStopModifier: "shift" }),
      click(0, { shiftKey: true }),
      "ask",
      { side: "BUY", kind: "market" },
    ],
    [
      "Ctrl+left with take-profit and stop both on Ctrl",
      g({ ladderTpModifier: "ctrl" }),
      click(0, { ctrlKey: true }),
      "bid",
      { side: "BUY", kind: "tp" },
    ],
    ["a middle click", g(), click(1), "bid", null],
    ["a back-button click", g(), click(3), "ask", null],
    ["a left click with click trading off", g({ ladderClickTrade: false }), click(0), "bid", null],
  ] as const)("%s", (_name, gestures, event, zone, result) => {
    expect(resolveLadderClick(gestures, event, zone)).toEqual(result);
  });
});

describe("mouseModifierConflicts", () => {
  it("lists every pair of click modifiers on one key, never the unbound ones", () => {
    expect(mouseModifierConflicts(DEFAULT_GESTURES)).toEqual([]);
    expect(mouseModifierConflicts({ ...DEFAULT_GESTURES, ladderStopModifier: "shift" })).toEqual([
      ["Market order", "Stop order"],
    ]);
    expect(
      mouseModifierConflicts({
        ...DEFAULT_GESTURES,
        ladderSlModifier: "alt",
        ladderTpModifier: "alt",
        ladderMarketModifier: "none",
      }),
    ).toEqual([
      ["Price alert", "Stop-loss to click"],
      ["Price alert", "Take-profit to click"],
      ["Stop-loss to click", "Take-profit to click"],
    ]);
  });
});
