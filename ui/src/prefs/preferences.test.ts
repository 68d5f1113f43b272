// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { themeVars } from "@halvern/tokens";

async function load(stored: Record<string, string> = {}) {
  localStorage.clear();
  document.documentElement.removeAttribute("style");
  document.documentElement.removeAttribute("data-theme");
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
  vi.resetModules();
  const prefs = await import("./uiPrefs");
  const appearance = await import("./appearance");
  const silent = await import("./silentEdit");
  return { ...prefs, ...appearance, ...silent };
}

const root = () => document.documentElement;
const inline = (name: string) => root().style.getPropertyValue(name);

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe("interface preferences", () => {
  it.each([
    ['{"textScale":200}', { textScale: 130 }],
    ['{"textScale":"abc"}', { textScale: 100 }],
    ['{"textScale":95}', { textScale: 95 }],
    ['{"clock":true}', { clock: true, clockTz: "UTC", pnlWidget: true, textScale: 100 }],
    [
      '{"clock":"yes","toastCorner":"middle","toastSeconds":"9"}',
      { clock: false, toastCorner: "bottom-right", toastSeconds: 4 },
    ],
    ["[1,2]", { clock: false, textScale: 100 }],
    ["{not json", { clock: false, textScale: 100 }],
  ])("stored %s loads with %j", async (stored, fields) => {
    const m = await load({ "ht.uiPrefs.v1": stored });
    expect(m.getUiPrefs()).toMatchObject(fields);
  });

  it("clamps a text size on write, stores the record and tells subscribers in order", async () => {
    const m = await load();
    const order: string[] = [];
    m.subscribeUiPrefs(() => order.push("a"));
    m.subscribeUiPrefs(() => order.push("b"));
    m.setUiPref("textScale", 85);
    expect(m.getUiPrefs().textScale).toBe(90);
    expect(JSON.parse(localStorage.getItem("ht.uiPrefs.v1") ?? "{}").textScale).toBe(90);
    expect(order).toEqual(["a", "b"]);
  });

  it("lists 28 clock zones", async () => {
    const m = await load();
    expect(m.CLOCK_TZS).toHaveLength(28);
    expect(m.CLOCK_TZS.slice(0, 3)).toEqual(["local", "UTC", "UTC+1"]);
    expect(m.CLOCK_TZS.at(-1)).toBe("UTC-12");
  });

  it.each([
    ["UTC+3", "2026-10-08T12:00:00Z", "15:00:00"],
    ["UTC-12", "2026-10-08T05:00:00Z", "17:00:00"],
    ["UTC", "2026-10-08T05:06:07Z", "05:06:07"],
    ["Asia/Tokyo", "2026-10-08T05:00:00Z", "14:00:00"],
  ])("clockText(%s) at %s is %s", async (zone, at, text) => {
    const m = await load();
    expect(m.clockText(zone, new Date(at))).toBe(text);
  });

  it("shows the local time for an unknown zone name", async () => {
    const m = await load();
    const at = new Date("2026-10-08T05:00:00Z");
    expect(m.clockText("Mars/Olympus", at)).toBe(m.clockText("local", at));
  });
});

describe("theme and appearance", () => {
  it("moves an old dark default to graphite once, then keeps a later choice of dark", async () => {
    const m = await load({ "ht.theme": "dark" });
    expect(m.getTheme()).toBe("graphite");
    expect(localStorage.getItem("ht.theme")).toBe("graphite");
    m.applyTheme("dark");
    const again = await load({ "ht.theme": "dark", "ht.theme.graphite-migrated": "1" });
    expect(again.getTheme()).toBe("dark");
  });

  it("shows graphite for an unknown stored theme without rewriting it", async () => {
    const m = await load({ "ht.theme": "sepia", "ht.theme.graphite-migrated": "1" });
    expect(m.getTheme()).toBe("graphite");
    expect(localStorage.getItem("ht.theme")).toBe("sepia");
  });

  it("paints the theme, the overrides over it and the text scale, and leaves nothing stale", async () => {
    const m = await load({ "ht.uiPrefs.v1": '{"textScale":110}' });
    m.initAppearance();
    expect(root().getAttribute("data-theme")).toBe("dark");
    expect(inline("--void")).toBe(themeVars("graphite")["--void"]);
    expect(inline("--fs-scale")).toBe("1.1");

    m.setDesignOverride("--acc", "#123456");
    expect(inline("--acc")).toBe("#123456");
    m.applyTheme("dawn");
    expect(root().getAttribute("data-theme")).toBe("light");
    expect(inline("--acc")).toBe("#123456");
    expect(inline("--void")).toBe(themeVars("dawn")["--void"]);
    m.clearDesignOverride("--acc");
    expect(inline("--acc")).toBe(themeVars("dawn")["--acc"]);

    m.setDesignOverride("--my-extra", "3px");
    m.clearAllDesignOverrides();
    expect(inline("--my-extra")).toBe("");
    m.setUiPref("textScale", 125);
    expect(inline("--fs-scale")).toBe("1.25");
  });

  it("accepts only custom-property names from a stored override map", async () => {
    const m = await load({
      "ht.design.v1": JSON.stringify({ "--acc": "#fff", color: "red", "--x": 5 }),
    });
    expect(m.getDesignOverrides()).toEqual({ "--acc": "#fff" });
    expect(m.isDesignOverridden("--acc")).toBe(true);
    expect(m.getDesignValue("--bull")).toBe("#2CF5A7");
    expect(m.getDesignValue("--nothing")).toBe("");
    expect(m.DESIGN_GROUPS).toEqual(["Accent", "Surfaces", "Text", "Typography", "Shape"]);
  });
});

describe("the silent-edit gate", () => {
  it("stays on until 3 s after the later of two overlapping edits settles", async () => {
    vi.useFakeTimers();
    const m = await load();
    let settleFirst!: () => void;
    let failSecond!: (e: Error) => void;
    const first = m.silentEdit(new Promise<void>((r) => (settleFirst = r)));
    const second = m.silentEdit(new Promise<void>((_, j) => (failSecond = j)));
    expect(m.silentEditsActive()).toBe(true);
    settleFirst();
    await first;
    await vi.advanceTimersByTimeAsync(2000);
    failSecond(new Error("rejected"));
    await expect(second).rejects.toThrow("rejected");
    await vi.advanceTimersByTimeAsync(2999);
    expect(m.silentEditsActive()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(m.silentEditsActive()).toBe(false);
  });

  it("is never on while silent automatic edits are switched off", async () => {
    const m = await load({ "ht.uiPrefs.v1": '{"silentAuto":false}' });
    void m.silentEdit(new Promise(() => {}));
    expect(m.silentEditsActive()).toBe(false);
  });
});
