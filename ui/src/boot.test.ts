// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type InstalledFakeIpc } from "./shared/ipcFake";

let fake: InstalledFakeIpc | null = null;

async function load(stored: Record<string, string>, installer: () => unknown) {
  localStorage.clear();
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
  vi.resetModules();
  fake = installFakeIpc({ installer_language: installer });
  const boot = await import("./boot");
  const reload = vi.fn();
  return { ...boot, reload, fake };
}

afterEach(() => {
  fake?.uninstall();
  localStorage.clear();
  vi.useRealTimers();
});

describe("the first-start language", () => {
  it.each([
    ["ru", "ru", 1, false],
    ["en", "en", 0, true],
    [null, null, 0, true],
    ["de", null, 0, true],
  ])(
    "installer answer %j stores %j and reloads %i times",
    async (answer, stored, reloads, render) => {
      const m = await load({}, () => answer);
      expect(await m.boot({ reload: m.reload })).toBe(render);
      expect(localStorage.getItem("hr_lang")).toBe(stored);
      expect(m.reload).toHaveBeenCalledTimes(reloads);
    },
  );

  it("asks nothing once a language is stored", async () => {
    const m = await load({ hr_lang: "ru" }, () => "en");
    expect(await m.boot({ reload: m.reload })).toBe(true);
    expect(m.fake.calls).toEqual([]);
    expect(document.documentElement.lang).toBe("ru");
  });

  it("stores nothing when the question fails, so it is asked again next time", async () => {
    const m = await load({}, () => {
      throw "lang.txt unreadable";
    });
    expect(await m.boot({ reload: m.reload })).toBe(true);
    expect(localStorage.getItem("hr_lang")).toBeNull();
    expect(document.documentElement.lang).toBe("en");
  });

  it("renders in English when the core does not answer in time", async () => {
    vi.useFakeTimers();
    const m = await load({}, () => new Promise(() => {}));
    const rendered = m.settleFirstLanguage({ reload: m.reload });
    await vi.advanceTimersByTimeAsync(3000);
    expect(await rendered).toBe(false);
  });
});

describe("page-wide handlers", () => {
  it("reloads on another window's language or cloud-pull change only", async () => {
    const m = await load({ hr_lang: "en" }, () => null);
    m.installPageHandlers({ reload: m.reload });
    for (const key of ["hr_lang", "hsync.applied", "ht.theme", null]) {
      window.dispatchEvent(new StorageEvent("storage", { key }));
    }
    expect(m.reload).toHaveBeenCalledTimes(2);
  });

  it("keeps the web view's menu for text fields only", async () => {
    const m = await load({ hr_lang: "en" }, () => null);
    m.installPageHandlers({ reload: m.reload });
    const menu = (el: Element) => {
      const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      el.dispatchEvent(e);
      return e.defaultPrevented;
    };
    const input = document.createElement("input");
    const editable = document.createElement("div");
    editable.setAttribute("contenteditable", "true");
    const inner = document.createElement("span");
    editable.appendChild(inner);
    const plain = document.createElement("div");
    document.body.append(input, editable, plain);
    expect([menu(input), menu(inner), menu(plain)]).toEqual([false, false, true]);
  });

  it("logs uncaught errors and unhandled rejections with their tags", async () => {
    const m = await load({ hr_lang: "en" }, () => null);
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    m.installPageHandlers({ reload: m.reload });
    const error = new Error("boom");
    window.dispatchEvent(new ErrorEvent("error", { error, message: "boom" }));
    const rejection = new Event("unhandledrejection") as Event & { reason?: unknown };
    rejection.reason = "no answer";
    window.dispatchEvent(rejection);
    expect(logged).toHaveBeenCalledWith("[window.error]", error);
    expect(logged).toHaveBeenCalledWith("[unhandledrejection]", "no answer");
    logged.mockRestore();
  });
});
