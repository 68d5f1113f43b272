import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, render } from "@halvern/ui/testing";
import { DEFAULT_THEME } from "@halvern/tokens";
import {
  appearanceVars,
  clearAllDesignOverrides,
  getDesignOverrides,
  paintableOverride,
} from "../prefs/appearance";
import { ColorControl } from "./ColorControl";
import { FAV_COLOURS_KEY, getFavourites, parseFavourites, PALETTE } from "./colourFavourites";
import { DesignSettings } from "./DesignSettings";

beforeEach(() => {
  localStorage.clear();
  clearAllDesignOverrides();
});
afterEach(cleanup);

const typeInto = (input: HTMLInputElement, text: string) =>
  act(() => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
    set?.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });

describe("design overrides", () => {
  it("stores a non-hex accent as typed, shows black in its picker and paints the theme's", () => {
    const { container } = render(<DesignSettings />);
    const text = container.querySelector('input[aria-label$="(--acc)"]') as HTMLInputElement;
    typeInto(text, "#4aa8f");
    expect(getDesignOverrides()["--acc"]).toBe("#4aa8f");
    const picker = container.querySelector(
      '[data-token="--acc"] input[type="color"]',
    ) as HTMLInputElement;
    expect(picker.value).toBe("#000000");
    expect(appearanceVars(DEFAULT_THEME)["--acc"]).not.toBe("#4aa8f");
    typeInto(text, "#4aa8ff");
    expect(appearanceVars(DEFAULT_THEME)["--acc"]).toBe("#4aa8ff");
    // The row's reset and the editor's "Reset all" show only while something is overridden.
    expect(container.textContent).toContain("Reset all");
    act(() => (container.querySelector('[title="Reset to theme default"]') as HTMLElement).click());
    expect(getDesignOverrides()).toEqual({});
    expect(container.textContent).not.toContain("Reset all");
  });

  it.each([
    ["a colour", "--bull", "#2cf5a7", true],
    ["a colour function", "--bear", "rgba(255, 92, 135, 0.9)", true],
    ["half a colour", "--bull", "#2cf5a", false],
    ["a size", "--fs-base", "13px", true],
    ["a unitless line height", "--lh-base", "1.5", true],
    ["a size that is no size", "--r-ctrl", "big", false],
    ["an unknown variable", "--whatever", "#ffffff", false],
  ] as const)("paints %s only when it reads as its kind", (_n, cssVar, value, painted) => {
    expect(paintableOverride(cssVar, value)).toBe(painted);
  });
});

describe("the colour field", () => {
  it("reads at most 12 valid favourites from a longer stored list", () => {
    const stored = Array.from({ length: 15 }, (_, i) =>
      i === 2 ? "red" : `#0000${(i + 16).toString(16)}`,
    );
    expect(parseFavourites(JSON.stringify(stored))).toEqual(
      stored.filter((c) => c !== "red").slice(0, 12),
    );
    expect(parseFavourites("{")).toEqual([]);
  });

  it("stores a palette colour, and saves and removes the current colour as a favourite", () => {
    const onChange = vi.fn();
    const { container, rerender } = render(
      <ColorControl value="#ff4d4d" onChange={onChange} label="Line" />,
    );
    act(() => (container.querySelector('button[aria-label="Line"]') as HTMLElement).click());
    const swatches = container.querySelectorAll(".ht-colour__grid")[0]?.querySelectorAll("button");
    expect(swatches).toHaveLength(PALETTE.length);
    act(() => (swatches?.[15] as HTMLElement).click());
    expect(onChange).toHaveBeenLastCalledWith("#3b82f6");
    expect(container.textContent).toContain("Nothing saved yet");
    const star = () => container.querySelector(".ht-colour__star") as HTMLElement;
    expect(star().textContent).toBe("☆");
    act(() => star().click());
    expect(getFavourites()).toEqual(["#ff4d4d"]);
    expect(JSON.parse(localStorage.getItem(FAV_COLOURS_KEY) ?? "[]")).toEqual(["#ff4d4d"]);
    rerender(<ColorControl value="#ff4d4d" onChange={onChange} label="Line" />);
    expect(star().textContent).toBe("★");
    act(() => star().click());
    expect(getFavourites()).toEqual([]);
  });
});
