// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import { WEBVIEW_BROWSER_ARGS } from "../shared/webviewArgs";
import { routeOf } from "../shared/routing";

type Module = typeof import("./secondaryWindows");
let mod: Module;
let fake: InstalledFakeIpc | null = null;

// Each test is a fresh page: the restore latch lives in the module.
beforeEach(async () => {
  vi.resetModules();
  mod = await import("./secondaryWindows");
});
afterEach(() => {
  fake?.uninstall();
  fake = null;
  localStorage.clear();
  vi.restoreAllMocks();
});

function shellFake(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  fake = installFakeIpc({
    "webview:create_webview_window": () => null,
    "window:set_position": () => null,
    "window:set_size": () => null,
    ...extra,
  });
  return fake;
}

const created = (f: InstalledFakeIpc) =>
  f.calls.filter((c) => c.command === "webview:create_webview_window").map((c) => c.args);

describe("restoring the dock windows after sign-in", () => {
  it("opens the first twelve, forgets the rest with their keys, and restores once per page", async () => {
    const f = shellFake();
    localStorage.setItem(mod.PURGE_MARK_KEY, "1");
    localStorage.setItem(mod.SESSION_SHUTDOWN_KEY, "123");
    const ids = Array.from({ length: 14 }, (_, i) => `w${i}`);
    for (const id of ids) {
      mod.registerSecondaryWindow(id, "BTCUSDT", "ladder");
      localStorage.setItem(mod.secondaryKey(id, "dockTree"), "{}");
    }
    await mod.restoreSecondaryWindows();
    expect(created(f).map((a) => a.label)).toEqual(ids.slice(0, 12).map((id) => `dock-${id}`));
    expect(mod.listSecondaryWindows().map((r) => r.winId)).toEqual(ids.slice(0, 12));
    for (const id of ids.slice(12)) {
      expect(localStorage.getItem(mod.secondaryKey(id, "dockTree"))).toBeNull();
    }
    expect(localStorage.getItem(mod.SESSION_SHUTDOWN_KEY)).toBeNull();
    expect(created(f)[0]).toMatchObject({
      url: "index.html?dock=w0&seedKind=ladder&seedSymbol=BTCUSDT",
      title: "Secondary terminal",
      width: 960,
      height: 700,
      additionalBrowserArgs: WEBVIEW_BROWSER_ARGS,
    });

    await mod.restoreSecondaryWindows();
    expect(created(f)).toHaveLength(12);
  });

  it.each([
    ["valid bounds", { x: -1500, y: 40, width: 900, height: 600 }, true],
    ["width 200", { x: 0, y: 0, width: 200, height: 600 }, false],
    ["height 150", { x: 0, y: 0, width: 900, height: 150 }, false],
    ["a text member", { x: "0", y: 0, width: 900, height: 600 }, false],
  ])(
    "places a restored window at its stored bounds only when they count: %s",
    async (_, b, placed) => {
      const f = shellFake();
      localStorage.setItem(mod.PURGE_MARK_KEY, "1");
      mod.registerSecondaryWindow("a1", "ETHUSDT", "chart");
      localStorage.setItem(mod.secondaryKey("a1", "bounds"), JSON.stringify(b));
      await mod.restoreSecondaryWindows();
      const positions = f.calls.filter((c) => c.command === "window:set_position");
      expect(positions).toEqual(
        placed
          ? [{ command: "window:set_position", args: { label: "dock-a1", x: b.x, y: b.y } }]
          : [],
      );
    },
  );

  it("purges every registered window once, before the first restore with the mark", async () => {
    const f = shellFake();
    mod.registerSecondaryWindow("old", "BTCUSDT", "chart");
    await mod.restoreSecondaryWindows();
    expect(created(f)).toEqual([]);
    expect(mod.listSecondaryWindows()).toEqual([]);
    expect(localStorage.getItem(mod.PURGE_MARK_KEY)).toBe("1");
  });

  it("keeps the registry entry when the shell refuses the window, and logs it", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    shellFake({
      "webview:create_webview_window": () => {
        throw "a window with label `dock-x` already exists";
      },
    });
    mod.openSecondaryWindow({ kind: "chart", symbol: "BTCUSDT" });
    await vi.waitFor(() => expect(error).toHaveBeenCalled());
    expect(error.mock.calls[0]?.[0]).toBe("[dock-window]");
    expect(mod.listSecondaryWindows()).toHaveLength(1);
  });
});

describe("the registry and the per-window keys", () => {
  it.each([
    ["not JSON", "{", []],
    ["not an array", '{"winId":"a"}', []],
    ["entries without a text winId", '[{"winId":1},null,"a",{"winId":"b","symbol":"X"}]', ["b"]],
  ])("reads %s as the valid entries only", (_, text, ids) => {
    localStorage.setItem(mod.SECONDARY_WINDOWS_KEY, text);
    expect(mod.listSecondaryWindows().map((r) => r.winId)).toEqual(ids);
  });

  it("a user close leaves no entry and none of the four keys", () => {
    mod.registerSecondaryWindow("z", "BTCUSDT", "ladder");
    for (const k of ["dockTree", "lastSymbol", "symbolTabs", "bounds"]) {
      localStorage.setItem(mod.secondaryKey("z", k), "1");
    }
    mod.unregisterSecondaryWindow("z");
    expect(mod.listSecondaryWindows()).toEqual([]);
    expect(Object.keys(localStorage).filter((k) => k.startsWith("ht.sec.z."))).toEqual([]);
  });

  it.each([
    [null, 1000, false],
    ["1000", 1000 + 14_999, true],
    ["1000", 1000 + 15_000, false],
    ["soon", 1000, false],
  ])("the shutdown mark %s at %i means a shutdown close: %s", (mark, now, expected) => {
    if (mark !== null) localStorage.setItem(mod.SESSION_SHUTDOWN_KEY, mark);
    expect(mod.isSessionShutdown(now)).toBe(expected);
  });
});

describe("window queries as the boot code reads them", () => {
  it.each([
    ["ЭФИР/USDT", 0, false, { symbol: "ЭФИР/USDT", focusPrice: null, layout: "pair" }],
    ["BTCUSDT", 64250.5, true, { symbol: "BTCUSDT", focusPrice: 64250.5, layout: "focus" }],
    ["A&B=C", -3, false, { symbol: "A&B=C", focusPrice: null, layout: "pair" }],
  ])("a pop-out of %s at %s", (symbol, price, focus, route) => {
    const q = mod.popoutQuery(symbol, price, focus);
    expect(q).not.toMatch(/[^\x21-\x7e]/);
    if (price <= 0) expect(q).not.toContain("focusPrice");
    expect(routeOf(`?${q}`)).toEqual({ kind: "popout", ...route });
  });

  it("labels a pop-out by time, never by its symbol", async () => {
    const f = shellFake();
    await mod.openSymbolPairWindow("ЭФИРUSDT", undefined, false, 1700000000000);
    expect(created(f)[0]).toMatchObject({ label: "symbolpair-1700000000000", width: 720 });
  });

  it("creates every window in the theme the page shows, not the default dark one", async () => {
    const f = shellFake();
    // The copy of the tokens module the freshly imported windows module reads.
    const { refreshTheme } = await import("@halvern/tokens");
    document.documentElement.style.setProperty("--void", "#F4F1EA");
    refreshTheme();
    try {
      await mod.openSymbolPairWindow("ETHUSDT");
      mod.openSecondaryWindow({ kind: "chart", symbol: "ETHUSDT" });
      await vi.waitFor(() => expect(created(f)).toHaveLength(2));
      for (const args of created(f)) expect(args.backgroundColor).toBe("#F4F1EA");
    } finally {
      document.documentElement.style.removeProperty("--void");
      refreshTheme();
    }
  });

  it.each([
    [
      { kind: "ladder", symbol: "1000PEPE USDT" },
      { kind: "ladder", symbol: "1000PEPE USDT" },
    ],
    [{ symbol: "", template: "grid 4" }, { template: "grid 4" }],
  ])("a dock window's seed survives its query: %j", (rec, seed) => {
    expect(routeOf(`?${mod.dockQuery("lq3k", rec)}`)).toEqual({
      kind: "dock",
      windowId: "lq3k",
      seed,
    });
  });
});

describe("the window on top at a point", () => {
  it.each([
    ["another dock window", "dock-b", "dock-b"],
    ["the asking window itself", "dock-a", null],
    ["the main window", "main", "main"],
    ["a pop-out", "symbolpair-1", null],
    ["no window", null, null],
  ])("answers %s as %s", async (_, reply, expected) => {
    const f = shellFake({ window_label_at: () => reply, "window:scale_factor": () => 1.5 });
    expect(await mod.windowLabelAt(101, 33.4, "dock-a")).toBe(expected);
    expect(f.calls.find((c) => c.command === "window_label_at")?.args).toEqual({ x: 152, y: 50 });
  });

  it("answers null when the core fails", async () => {
    shellFake({
      window_label_at: () => {
        throw "boom";
      },
    });
    expect(await mod.windowLabelAt(1, 1, "main", 1)).toBeNull();
  });
});
