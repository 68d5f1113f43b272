import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render } from "@halvern/ui/testing";
import { HotkeyBindingList } from "./HotkeyBindingList";
import { HotkeyKeyboard, keyUsage } from "./HotkeyKeyboard";
import { getHotkeyHover } from "./hotkeyHover";
import { DEFAULT_BINDINGS, type Bindings } from "../prefs/hotkeys";

afterEach(cleanup);

function list(bindings: Bindings = DEFAULT_BINDINGS) {
  const onChange = vi.fn<(next: Bindings) => void>();
  const { container } = render(<HotkeyBindingList bindings={bindings} onChange={onChange} />);
  const row = (action: string) =>
    container.querySelector(`[data-action="${action}"]`) as HTMLElement;
  const bind = (action: string) =>
    row(action).querySelector(".ht-hotkey-row__bind") as HTMLButtonElement;
  const key = (type: "keydown" | "keyup", code: string) =>
    act(() => {
      bind("market").dispatchEvent(new KeyboardEvent(type, { code, bubbles: true }));
    });
  const click = (el: HTMLElement, button = 0) =>
    act(() => {
      el.dispatchEvent(new MouseEvent("mousedown", { button, bubbles: true }));
      if (button === 0) el.click();
    });
  return { container, row, bind, key, click, onChange };
}

describe("capturing a chord", () => {
  it.each([
    [
      "a single key commits on its release",
      "market",
      ["KeyG"],
      "KeyG",
      { keys: ["g"], mouseButton: null },
    ],
    [
      "a chord commits on the release of either half",
      "market",
      ["ShiftLeft", "KeyG", "KeyH"],
      "ShiftLeft",
      { keys: ["shift", "g"], mouseButton: null },
    ],
    [
      "Escape binds for cancel all",
      "cancelAll",
      ["Escape"],
      "Escape",
      { keys: ["escape"], mouseButton: null },
    ],
  ])("%s", (_name, action, downs, up, want) => {
    const l = list();
    l.click(l.bind(action));
    for (const code of downs) l.key("keydown", code);
    l.key("keyup", up);
    expect(l.onChange).toHaveBeenCalledTimes(1);
    expect(l.onChange.mock.calls[0]?.[0][action as "market"]).toEqual(want);
  });

  it("shows the captured keys and cancels on Escape for any other action", () => {
    const l = list();
    l.click(l.bind("market"));
    expect(l.bind("market").textContent).toBe("press keys / click…");
    l.key("keydown", "KeyG");
    expect(l.bind("market").textContent).toBe("g+…");
    l.key("keydown", "Escape");
    expect(l.bind("market").textContent).toBe("m");
    l.key("keyup", "KeyG");
    expect(l.onChange).not.toHaveBeenCalled();
  });

  it("commits a bound middle button at once with the first key and ignores left and right", () => {
    const l = list();
    l.click(l.bind("centerLadder"));
    l.key("keydown", "KeyG");
    act(() => {
      l.row("centerLadder").dispatchEvent(
        new MouseEvent("mousedown", { button: 2, bubbles: true }),
      );
    });
    expect(l.onChange).not.toHaveBeenCalled();
    act(() => {
      l.row("centerLadder").dispatchEvent(
        new MouseEvent("mousedown", { button: 1, bubbles: true }),
      );
    });
    expect(l.onChange.mock.calls[0]?.[0].centerLadder).toEqual({ keys: ["g"], mouseButton: 1 });
  });

  it("clears a binding and publishes the hovered row", () => {
    const l = list();
    const clear = l.row("flatten").querySelector(".ht-hotkey-row__clear") as HTMLButtonElement;
    expect(clear.title).toBe("Clear this binding");
    act(() => clear.click());
    expect(l.onChange.mock.calls[0]?.[0].flatten).toBeUndefined();
    act(() => {
      l.row("reverse").dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    });
    expect(getHotkeyHover()).toBe("reverse");
  });
});

describe("clashing bindings", () => {
  const clashing: Bindings = { ...DEFAULT_BINDINGS, market: { keys: ["q"], mouseButton: null } };

  it("turns both rows red, each naming the other", () => {
    const l = list(clashing);
    const line = (a: string) => l.row(a).querySelector(".ht-hotkey-row__clash")?.textContent;
    expect(line("buyLimitBest")).toBe("Same combo as “Buy at market” — rebind one");
    expect(line("market")).toBe("Same combo as “Buy limit at best bid” — rebind one");
    expect(line("sellLimitBest")).toBeUndefined();
  });

  it("outlines the shared key on the keyboard and colours keys by their first action", () => {
    const { container } = render(<HotkeyKeyboard bindings={clashing} hovered="flatten" />);
    const cap = (id: string) => container.querySelector(`[data-key="${id}"]`) as HTMLElement;
    expect(cap("q").className).toContain("ht-keycap--clash");
    expect(cap("q").title).toBe("Buy limit at best bid · Buy at market");
    expect(cap("q").textContent).toBe("QЙ");
    expect(cap("w").className).not.toContain("ht-keycap--clash");
    expect(cap("w").style.color).toBe("var(--bear)");
    expect(cap("x").className).toContain("ht-keycap--lit");
    expect(cap("b").style.color).toBe("rgb(139, 92, 246)");
  });

  it("lists mouse buttons among the used keys", () => {
    expect(keyUsage({ centerLadder: { keys: ["ctrl"], mouseButton: 3 } }).get("mouse-3")).toEqual([
      "centerLadder",
    ]);
  });
});
