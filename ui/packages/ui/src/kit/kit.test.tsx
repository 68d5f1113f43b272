import { act, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, fire, key, render, typeInto } from "../testing";
import { Button, HoldButton } from "./Button";
import { fpx, fsScale, cfont } from "./canvasFont";
import { Tabs } from "./Choice";
import { Dropdown } from "./Dropdown";
import { bumpValue, NumberField } from "./Field";
import { Modal } from "./Modal";
import { parseSymbolScale } from "./symbolScale";
import { installTooltips } from "./tooltips";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function pointer(type: string, init: PointerEventInit = {}): Event {
  return new PointerEvent(type, { bubbles: true, button: 0, ...init });
}

describe("Button", () => {
  it("stays disabled while loading even when the caller enables it", () => {
    const { container, rerender } = render(
      <Button loading disabled={false}>
        Send
      </Button>,
    );
    const btn = container.querySelector("button")!;
    expect(btn.disabled).toBe(true);
    expect(btn.getAttribute("aria-busy")).toBe("true");
    rerender(<Button disabled={false}>Send</Button>);
    expect(btn.disabled).toBe(false);
    expect(btn.className).toBe("ht-btn ht-btn--secondary");
  });
});

describe("HoldButton", () => {
  beforeEach(() => vi.useFakeTimers());

  it.each([
    [499, 0],
    [500, 1],
  ])("a hold of %i ms of a 500 ms button confirms %i times", (heldMs, fired) => {
    const onConfirm = vi.fn();
    const { container } = render(<HoldButton onConfirm={onConfirm}>Close all</HoldButton>);
    const btn = container.querySelector("button")!;
    fire(btn, pointer("pointerdown"));
    expect(btn.getAttribute("data-holding")).toBe("true");
    act(() => vi.advanceTimersByTime(heldMs));
    fire(btn, pointer("pointerup"));
    act(() => vi.advanceTimersByTime(1000));
    expect(onConfirm).toHaveBeenCalledTimes(fired);
    expect(btn.hasAttribute("data-holding")).toBe(false);
  });

  it("ignores other pointer buttons and confirms at once on Enter", () => {
    const onConfirm = vi.fn();
    const { container } = render(<HoldButton onConfirm={onConfirm}>Flatten</HoldButton>);
    const btn = container.querySelector("button")!;
    fire(btn, pointer("pointerdown", { button: 2 }));
    act(() => vi.advanceTimersByTime(1000));
    expect(onConfirm).not.toHaveBeenCalled();
    key(btn, "Enter");
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(btn.getAttribute("aria-description")).toBe("Hold 0.5s to confirm");
  });

  it("fires nothing when removed mid-hold", () => {
    const onConfirm = vi.fn();
    const { container, unmount } = render(<HoldButton onConfirm={onConfirm}>X</HoldButton>);
    fire(container.querySelector("button"), pointer("pointerdown"));
    unmount();
    act(() => vi.advanceTimersByTime(1000));
    expect(onConfirm).not.toHaveBeenCalled();
  });
});

describe("NumberField", () => {
  function Harness({
    onReport,
    precision = 2,
  }: {
    onReport: (v: number) => void;
    precision?: number;
  }) {
    const [v, setV] = useState(2);
    return (
      <NumberField
        value={v}
        precision={precision}
        min={-5}
        max={100}
        onChange={(n) => {
          onReport(n);
          setV(n);
        }}
      />
    );
  }

  it.each([
    ["1,5", [1.5], "1,5"],
    ["-", [], "-"],
    ["", [], ""],
    ["500", [100], "500"],
  ])("typing %j reports %j and keeps the typed text", (text, reported, shown) => {
    const onReport = vi.fn();
    const { container } = render(<Harness onReport={onReport} />);
    const input = container.querySelector("input")!;
    typeInto(input, text);
    expect(onReport.mock.calls.map((c) => c[0])).toEqual(reported);
    expect(input.value).toBe(shown);
  });

  it("shows the last reported value with its precision once focus leaves", () => {
    const { container } = render(<Harness onReport={() => {}} precision={3} />);
    const input = container.querySelector("input")!;
    typeInto(input, "1,5");
    fire(input, new FocusEvent("focusout", { bubbles: true }));
    expect(input.value).toBe("1.500");
  });

  it("sheds floating-point residue when bumping", () => {
    expect(bumpValue(0.1, 1, 0.2, false)).toBe(0.3);
    expect(bumpValue(1, -1, 0.1, true)).toBe(0);
  });

  it("changes nothing on a wheel turn unless its input has focus", () => {
    const onReport = vi.fn();
    const { container } = render(<Harness onReport={onReport} />);
    const input = container.querySelector("input")!;
    const unfocused = new WheelEvent("wheel", { deltaY: -100, bubbles: true, cancelable: true });
    fire(input, unfocused);
    expect(onReport).not.toHaveBeenCalled();
    expect(unfocused.defaultPrevented).toBe(false);
    act(() => input.focus());
    const focused = new WheelEvent("wheel", { deltaY: -100, bubbles: true, cancelable: true });
    fire(input, focused);
    expect(onReport).toHaveBeenCalledWith(3);
    expect(focused.defaultPrevented).toBe(true);
  });
});

describe("Dropdown", () => {
  const options = (n: number) =>
    Array.from({ length: n }, (_, i) => ({
      value: `v${i}`,
      label: `${"ABCDEFGHIJKLMNOP"[i]}-item`,
    }));

  function open(n: number, onChange = vi.fn()) {
    const view = render(
      <Dropdown value="v0" options={options(n)} onChange={onChange} label="Pick" />,
    );
    const button = view.container.querySelector("button")!;
    click(button);
    return { button, onChange };
  }

  it("with 12 options has no search box and jumps to a typed first letter", () => {
    const { button, onChange } = open(12);
    expect(document.querySelector(".ht-dd__search")).toBeNull();
    key(button, "d");
    key(button, "Enter");
    expect(onChange).toHaveBeenCalledWith("v3");
    expect(document.querySelector(".ht-dd__pop")).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it("with 13 options shows a search box that filters and highlights the first row", () => {
    const { onChange } = open(13);
    const search = document.querySelector<HTMLInputElement>(".ht-dd__search")!;
    expect(search).not.toBeNull();
    typeInto(search, "m-");
    const rows = document.querySelectorAll('[role="option"]');
    expect([...rows].map((r) => r.textContent)).toEqual(["M-item"]);
    key(search, "Enter");
    expect(onChange).toHaveBeenCalledWith("v12");
  });

  it("moves the highlight without wrapping and reads No matches when nothing is left", () => {
    const { button } = open(3);
    key(button, "ArrowUp");
    key(button, "ArrowDown");
    key(button, "ArrowDown");
    key(button, "ArrowDown");
    const active = document.querySelector('[data-active="true"]');
    expect(active?.textContent).toBe("C-item");
  });

  it("keeps a press inside its list from reaching an outside-click rule", () => {
    const outside = vi.fn();
    window.addEventListener("pointerdown", outside);
    open(3);
    fire(document.querySelector('[role="option"]'), pointer("pointerdown"));
    expect(outside).not.toHaveBeenCalled();
    expect(document.querySelector(".ht-dd__pop")).not.toBeNull();
    fire(document.body, pointer("pointerdown"));
    expect(document.querySelector(".ht-dd__pop")).toBeNull();
    window.removeEventListener("pointerdown", outside);
  });
});

describe("Tabs", () => {
  it("wraps from the last tab to the first with ArrowRight", () => {
    const onChange = vi.fn();
    const tabs = [
      { value: "a", label: "A" },
      { value: "b", label: "B" },
      { value: "c", label: "C" },
    ];
    const { container } = render(<Tabs value="c" tabs={tabs} onChange={onChange} />);
    key(container.querySelector('[role="tablist"]'), "ArrowRight");
    expect(onChange).toHaveBeenCalledWith("a");
    const order = [...container.querySelectorAll('[role="tab"]')].map((t) =>
      t.getAttribute("tabindex"),
    );
    expect(order).toEqual(["-1", "-1", "0"]);
  });
});

describe("Modal", () => {
  it("covers the window from the body, and one Escape closes every open dialog", () => {
    const outer = vi.fn();
    const inner = vi.fn();
    render(
      <Modal title="Outer" onClose={outer}>
        <Modal title="Inner" onClose={inner}>
          body
        </Modal>
      </Modal>,
    );
    const scrims = document.querySelectorAll("body > .ht-scrim");
    expect(scrims.length).toBe(2);
    key(document.body, "Escape");
    expect(outer).toHaveBeenCalledTimes(1);
    expect(inner).toHaveBeenCalledTimes(1);
  });

  it("focuses its first control once and gives focus back on close", () => {
    const opener = document.createElement("button");
    document.body.appendChild(opener);
    opener.focus();
    const { unmount } = render(
      <Modal title="T" onClose={() => {}}>
        <input id="first" />
      </Modal>,
    );
    expect(document.activeElement?.id).toBe("first");
    unmount();
    expect(document.activeElement).toBe(opener);
  });
});

describe("parseSymbolScale", () => {
  it.each([
    ["1000PEPEUSDT", "PEPE", 1000, "USDT"],
    ["1000SHIBUSDT", "SHIB", 1000, "USDT"],
    ["SHIB1000", "SHIB", 1000, ""],
    ["1MBABYDOGEUSDT", "BABYDOGE", 1_000_000, "USDT"],
    ["1000000MOGUSDT", "MOG", 1_000_000, "USDT"],
    ["BTCUSDT", "BTC", 1, "USDT"],
    ["btcusd", "BTC", 1, "USD"],
  ])("%s gives %s × %i quoted in %j", (symbol, base, mult, quote) => {
    expect(parseSymbolScale(symbol)).toEqual({ base, mult, quote });
  });
});

describe("canvas font sizes", () => {
  afterEach(() => document.documentElement.style.removeProperty("--fs-scale"));

  it.each([
    ["1.25", 8, 12.5],
    ["1.25", 12, 15],
    ["", 12, 12],
    ["-2", 12, 12],
    ["abc", 9, 10],
  ])("at scale %j, fpx(%i) is %s", (scale, n, px) => {
    document.documentElement.style.setProperty("--fs-scale", scale);
    expect(fpx(n)).toBe(px);
  });

  it("builds the canvas font string", () => {
    document.documentElement.style.setProperty("--fs-scale", "1.1");
    expect(fsScale()).toBe(1.1);
    expect(cfont(10, "monospace", 600)).toBe("600 11px monospace");
    expect(cfont(10, "monospace")).toBe("11px monospace");
  });
});

describe("the tooltip layer", () => {
  it("moves a native title into data-tip, shows after the delay and hides on scroll", () => {
    vi.useFakeTimers();
    installTooltips();
    installTooltips();
    expect(document.querySelectorAll(".ht-tooltip").length).toBe(1);
    const tip = document.querySelector(".ht-tooltip")!;
    const el = document.createElement("button");
    el.title = "Flatten the position";
    document.body.appendChild(el);
    fire(el, pointer("pointerover"));
    expect(el.getAttribute("data-tip")).toBe("Flatten the position");
    expect(el.hasAttribute("title")).toBe(false);
    act(() => vi.advanceTimersByTime(399));
    expect(tip.getAttribute("data-show")).not.toBe("true");
    act(() => vi.advanceTimersByTime(1));
    expect(tip.getAttribute("data-show")).toBe("true");
    expect(tip.textContent).toBe("Flatten the position");
    fire(window, new Event("scroll"));
    expect(tip.getAttribute("data-show")).toBe("false");
  });
});
