// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import tokensCss from "./tokens.css?raw";
import { refreshTheme, theme } from "./canvasTheme";
import { rgbOf, withAlpha } from "./color";
import { THEMES, themeDef, themeVars } from "./themes";

// The stylesheet's formatter writes hex in lower case, blanks after commas and leading zeros;
// compare values without those differences.
function normal(value: string): string {
  return value
    .replace(/\s+/g, "")
    .toLowerCase()
    .replace(/(^|[^\d])\.(\d)/g, "$10.$2");
}

function normalAll(vars: Record<string, string>): Record<string, string> {
  return Object.fromEntries(Object.entries(vars).map(([k, v]) => [k, normal(v)]));
}

function block(css: string, selector: string): Map<string, string> {
  const start = css.indexOf(`${selector} {`);
  const body = css.slice(start, css.indexOf("}", start));
  const found = new Map<string, string>();
  for (const [, name = "", value = ""] of body.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) {
    found.set(name, normal(value));
  }
  return found;
}

describe("themeVars derives every colour token from a theme's 18 colours", () => {
  it.each([
    ["graphite", "--t-num-bull", "#57DEA4"],
    ["graphite", "--t-num-bear", "#F17590"],
    ["graphite", "--surface-float", "rgba(23,28,34,0.86)"],
    ["graphite", "--acc-deep", "rgba(61,220,151,0.16)"],
    ["graphite", "--neutral-deep", "#222830"],
    ["graphite", "--on-acc", "#04121F"],
    ["dawn", "--on-acc", "#FFFFFF"],
    ["dawn", "--on-bear", "#FFFFFF"],
    ["dawn", "--surface-float", "rgba(244,246,250,0.97)"],
    ["dawn", "--w-scrim", "rgba(20,28,40,.4)"],
    ["colorblind", "--bull", "#4DA8F5"],
    ["colorblind", "--bear", "#E67300"],
    ["colorblind", "--t-num-bull", "#64B2F5"],
  ])("%s paints %s as %s", (id, token, value) => {
    expect(themeVars(id)[token]).toBe(value);
  });

  it("paints liquidation in the bear colour and levels in the muted colour", () => {
    for (const t of THEMES) {
      const vars = themeVars(t.id);
      expect(vars["--liq"]).toBe(vars["--bear"]);
      expect(vars["--level"]).toBe(vars["--low"]);
    }
  });

  it("gives every theme the same token names", () => {
    const names = Object.keys(themeVars("graphite")).sort();
    for (const t of THEMES) expect(Object.keys(themeVars(t.id)).sort()).toEqual(names);
  });

  it("falls back to graphite for an id that is not in the list", () => {
    expect(themeDef("sepia").id).toBe("graphite");
    expect(themeVars("sepia")).toEqual(themeVars("graphite"));
  });
});

describe("the stylesheet's base blocks", () => {
  it.each([
    [':root[data-theme="dark"]', "dark"],
    [':root[data-theme="light"]', "light"],
  ])("%s holds exactly themeVars(%s)", (selector, id) => {
    const declared = block(tokensCss, selector);
    expect(Object.fromEntries(declared)).toEqual(normalAll(themeVars(id)));
  });
});

describe("rgbOf and withAlpha", () => {
  it.each([
    ["#3ddc9724", "61,220,151"],
    ["#3DDC97", "61,220,151"],
    ["#fff", "255,255,255"],
    ["rgba(3, 5, 10, .62)", "3,5,10"],
    ["rgb(1,2,3)", "1,2,3"],
    ["transparent", "140,150,172"],
    ["#12", "140,150,172"],
    ["", "140,150,172"],
  ])("rgbOf(%j) is %s", (color, rgb) => {
    expect(rgbOf(color)).toBe(rgb);
  });

  it("builds an rgba() text at the given alpha", () => {
    expect(withAlpha("#22774A", 0.5)).toBe("rgba(34,119,74,0.5)");
    expect(withAlpha("nonsense", 0.2)).toBe("rgba(140,150,172,0.2)");
  });
});

describe("the canvas colour cache", () => {
  afterEach(() => {
    document.documentElement.removeAttribute("style");
  });

  it("follows inline tokens on the root and keeps entries whose token reads empty", () => {
    const light = themeVars("light");
    const before = theme.zebra;
    for (const [name, value] of Object.entries(light)) {
      if (name !== "--w-zebra") document.documentElement.style.setProperty(name, value);
    }
    refreshTheme();
    expect(theme.bg).toBe(light["--void"]);
    expect(withAlpha(theme.bull, 0.5)).toBe("rgba(34,119,74,0.5)");
    expect(theme.zebra).toBe(before);
  });
});
