import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import { loadTranslations, setLang } from "@halvern/ui";
import { cleanup, render } from "@halvern/ui/testing";
import { keyOwner, openLayers } from "../trading/keyGate";
import { HotkeyMap, hotkeyColumns } from "./HotkeyMap";

afterEach(() => {
  cleanup();
  setLang("en");
});

const press = (type: "keydown" | "keyup", target: EventTarget = window, key = "?") =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent(type, { key, bubbles: true }));
  });
const shown = () => document.querySelector(".ht-hotkeys") !== null;

describe("hotkey map", () => {
  it("eleven bound actions make 18 entries, nine a column", () => {
    const bound = Array.from({ length: 11 }, (_, i) => ({ keys: `shift+${i}`, label: `a${i}` }));
    const [left, right] = hotkeyColumns(bound);
    expect([left.length, right.length]).toEqual([9, 9]);
    expect(left[0]).toEqual({ keys: "SHIFT+0", label: "a0" });
    expect(right.map((e) => e.keys).slice(-2)).toEqual(["F6", "F5"]);
  });

  it("shows while ? is held, but not when ? is typed into a field", () => {
    render(<HotkeyMap bound={[]} />);
    const field = document.createElement("input");
    document.body.appendChild(field);
    press("keydown", field);
    expect(document.querySelector(".ht-hotkeys")).toBeNull();
    press("keydown");
    expect(document.querySelectorAll(".ht-hotkeys__row")).toHaveLength(7);
    press("keyup");
    expect(document.querySelector(".ht-hotkeys")).toBeNull();
  });

  // Shift released before the key reports "/"; a lost focus never reports the release at all.
  it.each([
    ["? released as / after Shift", () => press("keyup", window, "/")],
    ["Escape", () => press("keydown", window, "Escape")],
    ["the window losing the focus", () => act(() => void window.dispatchEvent(new Event("blur")))],
  ])("goes away on %s", (_what, end) => {
    render(<HotkeyMap bound={[]} />);
    press("keydown");
    expect(shown()).toBe(true);
    end();
    expect(shown()).toBe(false);
  });

  it("holds the keys like a dialog while it covers the window", () => {
    render(<HotkeyMap bound={[]} />);
    expect(keyOwner(openLayers())).toBe("hotkeys");
    press("keydown");
    expect(keyOwner(openLayers())).toBe("dialog");
  });

  it("reads the fixed keys' column in the interface language", async () => {
    setLang("ru");
    await loadTranslations();
    render(<HotkeyMap bound={[{ keys: "M", label: "Рыночная покупка" }]} />);
    press("keydown");
    const what = [...document.querySelectorAll(".ht-hotkeys__what")].map((e) => e.textContent);
    expect(what).toEqual([
      "Рыночная покупка",
      "палитра команд",
      "рабочее пространство",
      "следующий символ",
      "центрировать стакан",
      "группировка тиков",
      "компилировать",
      "запустить экземпляр",
    ]);
  });
});
