// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import {
  getBindings,
  ACTION_META,
  ACTIONS,
  DEFAULT_BINDINGS,
  HOTKEYS_KEY,
  bindingKey,
  findConflicts,
  getHeldKeys,
  keyCapText,
  mouseButtonLabel,
  normalizeKeyCode,
  parseBindings,
  resolveAction,
  resolveMouseAction,
  saveBindings,
  trackHeldKeys,
  type Binding,
  type Bindings,
  type KeyPress,
} from "./hotkeys";

const noMods = { ctrlKey: false, shiftKey: false, altKey: false, metaKey: false };
const press = (code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  code,
  ...noMods,
  ...mods,
});
const keys = (...k: string[]): Binding => ({ keys: k, mouseButton: null });

afterEach(() => localStorage.clear());

describe("the action table", () => {
  it("holds the 26 actions with the global ones first", () => {
    expect(ACTIONS).toHaveLength(26);
    const firstDom = ACTIONS.findIndex((a) => ACTION_META[a].scope === "dom");
    expect(ACTIONS.slice(firstDom).every((a) => ACTION_META[a].scope === "dom")).toBe(true);
    expect(ACTION_META.cancelAll.label).toBe("Cancel all orders");
    expect(bindingKey(DEFAULT_BINDINGS.cancelAll)).toBe("esc");
  });

  it("binds buy and sell at market by default, each on a key no other default takes", () => {
    expect(bindingKey(DEFAULT_BINDINGS.market)).toBe("m");
    expect(bindingKey(DEFAULT_BINDINGS.sellMarket)).toBe("n");
    expect(findConflicts(DEFAULT_BINDINGS)).toEqual([]);
  });

  it.each<[Binding | undefined, string | undefined]>([
    [keys("m"), "M"],
    [keys("g", "ctrl"), "CTRL+G"],
    [{ keys: [], mouseButton: 3 }, "MOUSE-BACK"],
    [undefined, undefined],
  ])("a key cap reads %o as %s", (binding, cap) => {
    expect(keyCapText(binding)).toBe(cap);
  });
});

describe("key ids and display strings", () => {
  it.each([
    ["Numpad7", "7"],
    ["Digit7", "7"],
    ["KeyQ", "q"],
    ["NumpadAdd", "+"],
    ["ControlRight", "ctrl"],
    ["Backslash", "\\"],
    ["ArrowLeft", "arrowleft"],
    ["F5", "f5"],
    ["", ""],
  ])("%s → %s", (code, id) => {
    expect(normalizeKeyCode(code)).toBe(id);
  });

  it.each([
    [{ keys: ["G", "ctrl"], mouseButton: 4 }, "ctrl+g+mouse-fwd"],
    [{ keys: ["q", "shift", "alt"], mouseButton: null }, "alt+shift+q"],
    [{ keys: ["escape"], mouseButton: null }, "esc"],
    [{ keys: ["arrowup"], mouseButton: null }, "↑"],
    [{ keys: [], mouseButton: 1 }, "mouse-mid"],
    [{ keys: [], mouseButton: null }, "—"],
  ])("%j shows as %s", (binding, shown) => {
    expect(bindingKey(binding)).toBe(shown);
  });

  it("names the mouse buttons", () => {
    expect([1, 3, 4, 6].map(mouseButtonLabel)).toEqual([
      "mouse-mid",
      "mouse-back",
      "mouse-fwd",
      "mouse-6",
    ]);
  });
});

describe("matching a key press", () => {
  const none = new Set<string>();
  it.each<[string, Bindings, KeyPress, ReadonlySet<string>, string | null]>([
    [
      "q bound, Shift+Q",
      { buyLimitBest: keys("q") },
      press("KeyQ", { shiftKey: true }),
      none,
      null,
    ],
    ["q bound, plain Q", { buyLimitBest: keys("q") }, press("KeyQ"), none, "buyLimitBest"],
    [
      "shift+q bound, Q with Shift",
      { buyLimitBest: keys("shift", "q") },
      press("KeyQ", { shiftKey: true }),
      new Set(["shift"]),
      "buyLimitBest",
    ],
    ["g+b, G then B", { reverse: keys("g", "b") }, press("KeyB"), new Set(["g"]), "reverse"],
    ["g+b, B then G", { reverse: keys("g", "b") }, press("KeyG"), new Set(["b"]), "reverse"],
    ["g+b, B alone", { reverse: keys("g", "b") }, press("KeyB"), none, null],
    ["7 from the numeric pad", { preset1: keys("7") }, press("Numpad7"), none, "preset1"],
    [
      "Numpad 7 binds as 7",
      { preset1: keys(normalizeKeyCode("Numpad7")) },
      press("Digit7"),
      none,
      "preset1",
    ],
    // A Shift released while another window had focus is not held: the flag wins.
    [
      "a stale shift in the tracker",
      { buyLimitBest: keys("q") },
      press("KeyQ"),
      new Set(["shift"]),
      "buyLimitBest",
    ],
    [
      "ctrl flag without the tracker",
      { flatten: keys("ctrl", "x") },
      press("KeyX", { ctrlKey: true }),
      none,
      "flatten",
    ],
    ["an auto-repeat", { market: keys("m") }, press("KeyM", { repeat: true }), none, null],
    ["no code", { market: keys("m") }, press(""), none, null],
    [
      "a mouse binding never matches a key",
      { market: { keys: ["m"], mouseButton: 1 } },
      press("KeyM"),
      none,
      null,
    ],
    ["an empty key list", { market: keys() }, press("KeyM"), none, null],
  ])("%s", (_name, bindings, e, held, want) => {
    expect(resolveAction(bindings, e, held)).toBe(want);
  });
});

describe("matching a mouse press", () => {
  const none = new Set<string>();
  it.each<[string, Bindings, number, Partial<KeyPress>, ReadonlySet<string>, string | null]>([
    [
      "a bound middle button",
      { centerLadder: { keys: [], mouseButton: 1 } },
      1,
      {},
      none,
      "centerLadder",
    ],
    ["left is reserved", { centerLadder: { keys: [], mouseButton: 0 } }, 0, {}, none, null],
    ["right is reserved", { centerLadder: { keys: [], mouseButton: 2 } }, 2, {}, none, null],
    ["another button", { centerLadder: { keys: [], mouseButton: 1 } }, 3, {}, none, null],
    [
      "ctrl + back with ctrl down",
      { flatten: { keys: ["ctrl"], mouseButton: 3 } },
      3,
      { ctrlKey: true },
      none,
      "flatten",
    ],
    [
      "a mouse-only binding with a key held",
      { flatten: { keys: [], mouseButton: 3 } },
      3,
      {},
      new Set(["g"]),
      null,
    ],
  ])("%s", (_name, bindings, button, mods, held, want) => {
    expect(resolveMouseAction(bindings, { button, ...noMods, ...mods }, held)).toBe(want);
  });
});

describe("conflicts", () => {
  it("flags both actions and the first in the table's order runs", () => {
    const bindings: Bindings = { ...DEFAULT_BINDINGS, market: keys("Q") };
    expect(findConflicts(bindings)).toEqual([["buyLimitBest", "market"]]);
    expect(resolveAction(bindings, press("KeyQ"), new Set())).toBe("buyLimitBest");
  });

  it("sees the same chord in any key order", () => {
    expect(findConflicts({ flatten: keys("x", "ctrl"), reverse: keys("ctrl", "x") })).toEqual([
      ["flatten", "reverse"],
    ]);
  });

  it("finds none in the defaults", () => {
    expect(findConflicts(DEFAULT_BINDINGS)).toEqual([]);
  });
});

describe("loading the bindings", () => {
  it.each<[string, string | null, Bindings]>([
    ["nothing stored", null, {}],
    ["unreadable storage", "{nope", {}],
    ["an array", "[1]", {}],
    [
      "the older form with a mouse key",
      '{"flatten":{"key":"Mouse4","ctrl":true}}',
      { flatten: { keys: ["ctrl"], mouseButton: 3 } },
    ],
    [
      "the older form with a character and modifiers",
      '{"market":{"key":"Q","shift":true,"alt":false}}',
      { market: keys("shift", "q") },
    ],
    [
      "the older form of the other mouse buttons",
      '{"reverse":{"key":"MOUSE3"},"closeHalf":{"key":"mouse5"}}',
      { reverse: { keys: [], mouseButton: 1 }, closeHalf: { keys: [], mouseButton: 4 } },
    ],
    [
      "keys with control and a blank",
      '{"sellMarket":{"keys":["Control"," "]}}',
      { sellMarket: keys("ctrl", "space") },
    ],
    ["a bad entry keeps its default", '{"flatten":{"keys":[5]},"market":"m"}', {}],
    ["a reserved button keeps the default", '{"flatten":{"keys":[],"mouseButton":2}}', {}],
  ])("from %s", (_name, text, changed) => {
    expect(parseBindings(text)).toEqual({ ...DEFAULT_BINDINGS, ...changed });
  });

  it("keeps a cleared binding cleared after a reload", () => {
    const bindings: Bindings = { ...DEFAULT_BINDINGS };
    delete bindings.cancelAll;
    delete bindings.flatten;
    saveBindings(bindings);
    const loaded = getBindings();
    expect(loaded.cancelAll).toBeUndefined();
    expect(loaded.flatten).toBeUndefined();
    expect(loaded.market).toEqual(keys("m"));
    expect(resolveAction(loaded, press("Escape"), new Set())).toBeNull();
  });

  it("reads back what it saved", () => {
    const bindings: Bindings = {
      ...DEFAULT_BINDINGS,
      centerLadder: { keys: ["g"], mouseButton: 1 },
    };
    saveBindings(bindings);
    expect(JSON.parse(localStorage.getItem(HOTKEYS_KEY) ?? "{}").increaseSize).toEqual(keys());
    expect(getBindings()).toEqual(bindings);
  });
});

describe("the held-key tracker", () => {
  const key = (type: string, code: string) =>
    window.dispatchEvent(new KeyboardEvent(type, { code }));

  it("follows presses and releases and forgets everything on blur or when hidden", () => {
    trackHeldKeys();
    trackHeldKeys();
    key("keydown", "KeyG");
    key("keydown", "ShiftLeft");
    key("keyup", "ShiftLeft");
    expect([...getHeldKeys()]).toEqual(["g"]);
    window.dispatchEvent(new Event("blur"));
    expect(getHeldKeys().size).toBe(0);

    key("keydown", "KeyG");
    Object.defineProperty(document, "visibilityState", { configurable: true, value: "hidden" });
    document.dispatchEvent(new Event("visibilitychange"));
    delete (document as { visibilityState?: unknown }).visibilityState;
    expect(getHeldKeys().size).toBe(0);
    key("keydown", "");
    expect(getHeldKeys().size).toBe(0);
  });
});
