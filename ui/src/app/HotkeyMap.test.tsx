import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import { setLang } from "@halvern/ui";
import { cleanup, render } from "@halvern/ui/testing";
import { HotkeyMap, hotkeyColumns } from "./HotkeyMap";

afterEach(() => {
  cleanup();
  setLang("en");
});

const press = (type: "keydown" | "keyup", target: EventTarget = window) =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent(type, { key: "?", bubbles: true }));
  });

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

  it("reads the fixed keys' column in the interface language", () => {
    setLang("ru");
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
