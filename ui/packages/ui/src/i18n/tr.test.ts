// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The language is read once when the module loads, so each case loads a fresh copy over the
// storage it sets up, with its table in place as a window has it before its first render.
async function load(stored?: string) {
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem("hr_lang", stored);
  vi.resetModules();
  const lang = await import("./lang");
  const tr = await import("./tr");
  await tr.loadTranslations();
  return { ...lang, ...tr };
}

beforeEach(() => {
  document.documentElement.lang = "en";
});
afterEach(() => localStorage.clear());

describe("the language store", () => {
  it("starts unset and in English, and is set once a language is stored", async () => {
    const m = await load();
    expect(m.getLang()).toBe("en");
    expect(m.langIsUnset()).toBe(true);
    m.setLang("ru");
    expect(m.langIsUnset()).toBe(false);
    expect(m.getLang()).toBe("ru");
    expect(document.documentElement.lang).toBe("ru");
  });

  it.each(["de", "", "RU"])("treats a stored %j as no choice", async (stored) => {
    const m = await load(stored);
    expect(m.getLang()).toBe("en");
    expect(m.langIsUnset()).toBe(true);
  });

  it("ignores a language it does not have and stores nothing", async () => {
    const m = await load();
    m.setLang("de" as never);
    expect(localStorage.getItem("hr_lang")).toBeNull();
    expect(m.getLang()).toBe("en");
  });

  it("stores the choice even when it equals the current language", async () => {
    const m = await load();
    const heard = vi.fn();
    m.subscribeLang(heard);
    m.setLang("en");
    expect(localStorage.getItem("hr_lang")).toBe("en");
    expect(heard).not.toHaveBeenCalled();
  });

  it("follows a valid change made by another window", async () => {
    const m = await load("en");
    const heard = vi.fn();
    m.subscribeLang(heard);
    window.dispatchEvent(new StorageEvent("storage", { key: "hr_lang", newValue: "xx" }));
    expect(m.getLang()).toBe("en");
    window.dispatchEvent(new StorageEvent("storage", { key: "hr_lang", newValue: "ru" }));
    expect(m.getLang()).toBe("ru");
    expect(heard).toHaveBeenCalledTimes(1);
  });
});

describe("tr", () => {
  it("fills placeholders in English too, and leaves unknown ones alone", async () => {
    const m = await load("en");
    expect(m.tr("{n} changed from default", { n: 3 })).toBe("3 changed from default");
    expect(m.tr("{a} and {b}", { a: "x", c: "y" })).toBe("x and {b}");
    expect(m.tr("Reload")).toBe("Reload");
  });

  it("looks a text up in Russian and falls back to English for a missing one", async () => {
    const m = await load("ru");
    expect(m.tr("Reload")).toBe("Перезагрузить");
    expect(m.tr("The {p} panel crashed", { p: "chart" })).toBe("Панель «chart» дала сбой");
    expect(m.tr("a text nobody wrote")).toBe("a text nobody wrote");
  });

  it("translates a finished core message through its template", async () => {
    const m = await load("ru");
    expect(m.tr("trading on okx is not supported yet")).toBe(
      "Торговля на okx пока не поддерживается",
    );
    // With vars the call site's own template is the key: no matching is tried.
    expect(m.tr("trading on okx is not supported yet", {})).toBe(
      "trading on okx is not supported yet",
    );
  });
});

describe("template matching", () => {
  it("takes the first template of the table that matches the whole message", async () => {
    const { templateMatcher } = await load();
    const match = templateMatcher({
      "order {id} failed: {why}": "первый {id}: {why}",
      "order {id} failed: {a} {b}": "второй",
      "{x} and {x}": "{x} и снова {x}",
    });
    expect(match("order 7 failed: no money left")).toBe("первый 7: no money left");
    expect(match("order 7\n8 failed: x")).toBe("первый 7\n8: x");
    expect(match("a and a")).toBe("a и снова a");
    expect(match("prefix order 7 failed: x")).toBeNull();
    // A placeholder stands for at least one character.
    expect(match("order  failed: x")).toBeNull();
  });
});

describe("trText", () => {
  it("returns text unchanged in English and an absent text as empty", async () => {
    const m = await load("en");
    expect(m.trText("Reload. Cancel.")).toBe("Reload. Cancel.");
    expect(m.trText(undefined)).toBe("");
  });

  it("translates sentence by sentence when the whole is not a key", async () => {
    const m = await load("ru");
    const first = "This window is not available in this build yet.";
    expect(m.tr(first)).not.toBe(first);
    expect(m.trText(`${first}  Reload`)).toBe(`${m.tr(first)} ${m.tr("Reload")}`);
    // A full stop before a lower-case word does not cut the sentence.
    expect(m.trText("approx. price. Cancel")).toBe(`approx. price. ${m.tr("Cancel")}`);
  });
});
