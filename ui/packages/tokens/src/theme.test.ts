import { describe, expect, it } from "vitest";
import themeCss from "./theme.css?raw";
import { APP_BG, TEXT_MUTED } from "./index";

function customProperties(css: string): Map<string, string> {
  const found = new Map<string, string>();
  for (const [, name = "", value = ""] of css.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) {
    found.set(name, value.trim());
  }
  return found;
}

describe("theme.css and the exported colours", () => {
  const declared = customProperties(themeCss);

  it.each([
    ["--ht-bg", APP_BG],
    ["--ht-text-muted", TEXT_MUTED],
  ])("%s holds %s", (property, value) => {
    expect(declared.get(property)?.toUpperCase()).toBe(value.toUpperCase());
  });
});
