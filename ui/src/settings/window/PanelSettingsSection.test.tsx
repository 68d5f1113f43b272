import { act } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { cleanup, click, fire, key, render } from "@halvern/ui/testing";
import { getPanelDefaults, getPanelSettings, setPanelSettings } from "../panelSettings";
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
