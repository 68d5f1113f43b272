import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import { cleanup, render } from "@halvern/ui/testing";
import { readPresets } from "../../prefs/ladderPresets";
import { getPanelSettings, setPanelSettings } from "../../prefs/panelSettings";
import { LadderPresetBar } from "./LadderPresetBar";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const buttons = (root: HTMLElement) =>
  Object.fromEntries([...root.querySelectorAll("button")].map((b) => [b.textContent, b]));

function type(input: HTMLInputElement, value: string) {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
  set?.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

describe("ladder preset bar", () => {
  it("saves the current ladder look for the coin and applies a chosen preset", () => {
    setPanelSettings("ladder", { focusMode: true });
    const { container } = render(<LadderPresetBar symbol="BTCUSDT" />);
    expect(buttons(container)["update"]?.disabled).toBe(true);
    act(() => buttons(container)["+ save as"]?.click());
    expect(buttons(container)["BTC"]).toBeDefined();
    act(() => type(container.querySelector("input") as HTMLInputElement, "  scalp  "));
    act(() => buttons(container)["save"]?.click());
    const [preset] = readPresets().presets;
    expect(preset).toMatchObject({ name: "scalp", symbol: "BTCUSDT" });
    expect(preset?.settings.focusMode).toBe(true);
    expect(readPresets().lastBySymbol.BTCUSDT).toBe(preset?.id);

    setPanelSettings("ladder", { focusMode: false });
    const select = container.querySelector("select") as HTMLSelectElement;
    expect(select.options[1]?.textContent).toBe("scalp ·coin");
    act(() => {
      select.value = "";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(readPresets().lastBySymbol.BTCUSDT).toBeUndefined();
    expect(getPanelSettings("ladder").focusMode).toBe(false);
    act(() => {
      select.value = preset?.id ?? "";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(getPanelSettings("ladder").focusMode).toBe(true);
  });

  it("ignores a blank name", () => {
    const before = readPresets().presets.length;
    const { container } = render(<LadderPresetBar symbol="ETHUSDT" />);
    act(() => buttons(container)["+ save as"]?.click());
    act(() => type(container.querySelector("input") as HTMLInputElement, "   "));
    act(() => buttons(container)["save"]?.click());
    expect(readPresets().presets).toHaveLength(before);
    expect(container.querySelector("input")).not.toBeNull();
  });
});
