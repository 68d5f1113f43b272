import { act } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { cleanup, click, fire, key, render } from "@halvern/ui/testing";
import { getChartSettings, setChartSettings } from "../../prefs/chartSettings";
import { getPanelDefaults, getPanelSettings, setPanelSettings } from "../../prefs/panelSettings";
import { PanelSettingsSection } from "./PanelSettingsSection";

afterEach(() => {
  cleanup();
  setPanelSettings("trade", getPanelDefaults("trade"));
});

it("shows one section's rows, resets the section at once, and closes on Done, Escape or the scrim", () => {
  const onClose = vi.fn();
  render(<PanelSettingsSection section="trading" onClose={onClose} />);
  expect(document.querySelector(".ht-gear__title")?.textContent).toBe("Trading settings");
  const reset = () =>
    [...document.querySelectorAll(".ht-gear__hd button")].find((b) => b.textContent === "Reset");
  expect(reset()).toBeUndefined();
  act(() => setPanelSettings("trade", { marginMode: "isolated" }));
  click(reset());
  expect(getPanelSettings("trade").marginMode).toBe("cross");
  expect(reset()).toBeUndefined();
  key(document.body, "Escape");
  expect(onClose).toHaveBeenCalledTimes(1);
  fire(document.querySelector(".ht-gear__body"), new MouseEvent("pointerdown", { bubbles: true }));
  expect(onClose).toHaveBeenCalledTimes(1);
  fire(document.querySelector(".ht-gear-scrim"), new MouseEvent("pointerdown", { bubbles: true }));
  expect(onClose).toHaveBeenCalledTimes(2);
  click(
    [...document.querySelectorAll(".ht-gear__hd button")].find((b) => b.textContent === "Done"),
  );
  expect(onClose).toHaveBeenCalledTimes(3);
});

it("holding a visual row shows the preview as it was when the window opened, with the BEFORE chip", () => {
  setChartSettings(null, { chartStyle: "candles" });
  render(<PanelSettingsSection section="chart" onClose={() => {}} />);
  const line = () => document.querySelectorAll(".ht-gear__preview .ht-mini-chart polyline").length;
  const chip = () => document.querySelector(".ht-gear__before")?.textContent ?? null;
  expect(document.querySelector(".ht-gear__preview .ht-preview__hd")?.textContent).toBe(
    "Live preview",
  );
  act(() => setChartSettings(null, { chartStyle: "line" }));
  expect([line(), chip()]).toEqual([1, null]);

  const text = document.querySelector('[data-setting="chart.style"] .ht-setrow__text')!;
  fire(text, new MouseEvent("pointerdown", { bubbles: true, button: 0 }));
  expect([line(), chip()]).toEqual([0, "BEFORE"]);
  // Nothing was written back while held.
  expect(getChartSettings().chartStyle).toBe("line");
  act(() => {
    window.dispatchEvent(new MouseEvent("pointerup"));
  });
  expect([line(), chip()]).toEqual([1, null]);
  setChartSettings(null, { chartStyle: "candles" });
});
