import { act } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { cleanup, click, render } from "@halvern/ui/testing";
import { loadTranslations, setLang } from "@halvern/ui";
import { getNotifHistory } from "../services/notifications";
import { getShellRequests } from "../services/shellRequests";
import { setUiPref } from "../prefs/uiPrefs";
import { installFakeIpc, type FakeHandlers, type InstalledFakeIpc } from "../shared/ipcFake";
import { getLayoutSettings, setScenario } from "../terminal/layout/layoutSettings";
import { Root } from "../Root";

let fake: InstalledFakeIpc | null = null;

function start(handlers: FakeHandlers) {
  fake = installFakeIpc({ lock_status: () => ({ enabled: false, unlocked: true }), ...handlers });
  return { fake, ...render(<Root route={{ kind: "main" }} />) };
}

async function settle() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

const text = () => document.body.textContent ?? "";

// The bot windows' roots come in chunks of their own: loaded before the tests, they show within
// a test's time once the page has asked for them.
beforeAll(
  () =>
    Promise.all([
      import("../bots/graph/GraphBotWindow"),
      import("../bots/instance/PopoutInstance"),
    ]),
  60000,
);

/** Waits for the page to show the words. */
const shows = (words: string) =>
  vi.waitFor(async () => {
    await act(async () => {});
    expect(text()).toContain(words);
  });

afterEach(() => {
  cleanup();
  fake?.uninstall();
  fake = null;
  vi.restoreAllMocks();
});

describe("the lock gate", () => {
  it.each([
    [{ enabled: true, unlocked: false }, "The terminal is locked"],
    [{ enabled: true, unlocked: true }, "Sign in"],
    [{ enabled: false, unlocked: true }, "Sign in"],
  ])("with lock status %j shows %j", async (status, shown) => {
    start({ lock_status: () => status, get_session: () => null });
    await settle();
    expect(text()).toContain(shown);
  });

  it("opens when the lock status cannot be read", async () => {
    start({
      lock_status: () => {
        throw "keyring unavailable";
      },
      get_session: () => null,
    });
    await settle();
    expect(text()).toContain("Sign in");
  });

  it("renders nothing while asking", () => {
    start({ lock_status: () => new Promise(() => {}) });
    expect(document.querySelector("main")).toBeNull();
  });
});

describe("the session gate", () => {
  it("shows Loading session… until the session read settles, then the sign-in screen", async () => {
    let answer!: (v: unknown) => void;
    start({ get_session: () => new Promise((r) => (answer = r)) });
    await settle();
    expect(text()).toContain("Loading session…");
    answer(null);
    await settle();
    expect(text()).toContain("Sign in");
    expect(text()).not.toContain("Loading session…");
  });

  it("shows a failed session read's message on the sign-in screen", async () => {
    start({
      get_session: () => {
        throw "GET /me -> 503 Service Unavailable";
      },
    });
    await settle();
    expect(document.querySelector('[role="alert"]')?.textContent).toBe(
      "GET /me -> 503 Service Unavailable",
    );
  });

  it("signs in from the screen and follows authChanged in and out", async () => {
    const { fake } = start({ get_session: () => null, login: () => null });
    await settle();
    click([...document.querySelectorAll("button")].find((b) => b.textContent === "Sign in"));
    await settle();
    expect(fake.calls.map((c) => c.command)).toContain("login");
    act(() => fake.emit("authChanged", { ok: false, error: "sign-in timed out" }));
    expect(document.querySelector('[role="alert"]')?.textContent).toBe("sign-in timed out");
    act(() => fake.emit("authChanged", { ok: false }));
    expect(document.querySelector('[role="alert"]')?.textContent).toBe("sign-in timed out");
    act(() => fake.emit("authChanged", { ok: true, session: { token: "t1", user: { id: 7 } } }));
    expect(text()).not.toContain("Sign in");
    expect(document.querySelector('[role="alert"]')).toBeNull();
    act(() => fake.emit("authChanged", { ok: false }));
    expect(text()).toContain("Sign in");
  });

  it("hands every session's token to the bots' live channel and closes it at sign-out", async () => {
    // Records the sockets the page opens; the channel's own behaviour is tested beside it.
    const sockets: { url: string; closed: boolean }[] = [];
    class Recorder {
      static readonly CONNECTING = 0;
      static readonly OPEN = 1;
      readyState = 0;
      onopen = null;
      onmessage = null;
      onclose = null;
      onerror = null;
      private readonly row: { url: string; closed: boolean };
      constructor(url: string) {
        this.row = { url, closed: false };
        sockets.push(this.row);
      }
      close() {
        this.readyState = 3;
        this.row.closed = true;
      }
    }
    vi.stubGlobal("WebSocket", Recorder);
    try {
      const { fake } = start({ get_session: () => ({ token: "first", user: null }) });
      await settle();
      act(() => fake.emit("authChanged", { ok: true, session: { token: "second", user: null } }));
      act(() => fake.emit("authChanged", { ok: false }));
      expect(sockets.map((s) => [s.url.replace(/^.*\?/, ""), s.closed])).toEqual([
        ["token=first", true],
        ["token=second", true],
      ]);
      expect(sockets[0]?.url).toMatch(/^wss?:\/\/.*\/bots-ws\?token=first$/);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it.each([
    { lang: "en" as const, notice: "Signed in as ann", shown: "Signed in as ann" },
    {
      lang: "ru" as const,
      notice: "Signed in as ann for this run only: system keyring unavailable: no keyring",
      shown:
        "Вход выполнен: ann — только до закрытия терминала: системное хранилище ключей недоступно: no keyring",
    },
  ])("names the signed-in account from the sign-in's notice in $lang", async (c) => {
    setLang(c.lang);
    await loadTranslations();
    const { fake } = start({ get_session: () => null });
    await settle();
    act(() =>
      fake.emit("authChanged", {
        ok: true,
        session: { token: "t1", user: { login: "ann" } },
        notice: c.notice,
      }),
    );
    expect(getNotifHistory()[0]?.title).toBe(c.shown);
    setLang("en");
  });

  it("lets an authChanged that arrives while the session read is pending win", async () => {
    let answer!: (v: unknown) => void;
    const { fake } = start({ get_session: () => new Promise((r) => (answer = r)) });
    await settle();
    act(() => fake.emit("authChanged", { ok: true, session: { token: "fresh", user: null } }));
    answer(null);
    await settle();
    expect(text()).not.toContain("Sign in");
  });

  it("signs out on session expiry with the expiry message, even when logout fails", async () => {
    const { fake } = start({
      get_session: () => ({ token: "t1", user: {} }),
      logout: () => {
        throw "keyring unavailable";
      },
    });
    await settle();
    expect(text()).not.toContain("Sign in");
    act(() => {
      window.dispatchEvent(new Event("ht:session-expired"));
    });
    await settle();
    expect(fake.calls.map((c) => c.command)).toContain("logout");
    expect(document.querySelector('[role="alert"]')?.textContent).toBe(
      "Session expired - sign in again",
    );
  });
});

describe("deep links and the main window", () => {
  it("focuses a linked symbol with its chart before sign-in and asks the chart for the timeframe", async () => {
    const { fake } = start({ get_session: () => null });
    await settle();
    const intervals: unknown[] = [];
    const onInterval = (e: Event) => intervals.push((e as CustomEvent).detail);
    window.addEventListener("ht:setChartInterval", onInterval);
    act(() =>
      fake.emit("deep-link", [
        "https://example.com/symbol/BTCUSDT",
        "halvern://symbol/ethusdt?tf=5m&layout=custom",
      ]),
    );
    window.removeEventListener("ht:setChartInterval", onInterval);
    const requests = getShellRequests();
    expect(requests.section).toBe("terminal");
    expect(requests.symbolRequest?.symbol).toBe("ETHUSDT");
    expect(requests.panelRequest?.id).toBe("chart");
    expect(requests.panelRequest?.nonce).toBe(requests.symbolRequest?.nonce);
    expect(intervals).toEqual(["5m"]);
    expect(getLayoutSettings().scenario).toBe("custom");
    // The link of another scheme is named to the trader with the reason, not skipped in silence.
    expect(getNotifHistory().map((n) => [n.title, n.detail])).toContainEqual([
      "Link not opened",
      "not a halvern link: https://example.com/symbol/BTCUSDT",
    ]);
  });

  // [the link's interval, what the chart is asked for]: a link may come from any web page.
  it.each([
    ["5m", ["5m"]],
    ["custom:7", ["custom:7"]],
    ["7x", []],
    ["custom:0", []],
  ])("with the interval %s focuses the coin and asks the chart for %j", async (tf, asked) => {
    const { fake } = start({ get_session: () => null });
    await settle();
    const before = getNotifHistory().length;
    const intervals: unknown[] = [];
    const onInterval = (e: Event) => intervals.push((e as CustomEvent).detail);
    window.addEventListener("ht:setChartInterval", onInterval);
    act(() => fake.emit("deep-link", [`halvern://symbol/SOLUSDT?tf=${encodeURIComponent(tf)}`]));
    window.removeEventListener("ht:setChartInterval", onInterval);
    expect(getShellRequests().symbolRequest?.symbol).toBe("SOLUSDT");
    expect(intervals).toEqual(asked);
    expect(getNotifHistory()).toHaveLength(before);
  });

  it("puts a known layout scenario of a link in force", async () => {
    const { fake } = start({ get_session: () => null });
    await settle();
    act(() => fake.emit("deep-link", ["halvern://symbol/SOLUSDT?layout=focus"]));
    expect(getShellRequests().symbolRequest?.symbol).toBe("SOLUSDT");
    expect(getLayoutSettings().scenario).toBe("focus");
    setScenario("custom");
  });

  it("titles the window and keeps its always-on-top state in step with the preference", async () => {
    const { fake } = start({
      get_session: () => null,
      "window:set_title": () => null,
      "window:set_always_on_top": () => null,
    });
    await settle();
    act(() => setUiPref("alwaysOnTop", true));
    await settle();
    const windowCalls = fake.calls.filter((c) => c.command.startsWith("window:"));
    expect(windowCalls).toEqual([
      { command: "window:set_title", args: { title: "Main terminal" } },
      { command: "window:set_always_on_top", args: { alwaysOnTop: false } },
      { command: "window:set_always_on_top", args: { alwaysOnTop: true } },
    ]);
    act(() => setUiPref("alwaysOnTop", false));
  });
});

describe("routed windows", () => {
  it.each([
    ["a dock window", { kind: "dock", windowId: "w", seed: null }],
    ["a pop-out", { kind: "popout", symbol: "SOLUSDT", focusPrice: null, layout: "pair" }],
    ["a bot instance window", { kind: "botInstance", id: "1" }],
    ["the graph editor", { kind: "graphBot", scriptId: "s" }],
  ] as const)(
    "%s signs in again and says when there is no session or the read fails",
    async (_, route) => {
      fake = installFakeIpc({
        lock_status: () => ({ enabled: false, unlocked: true }),
        get_session: () => null,
      });
      const first = render(<Root route={route} />);
      await shows("no active session");
      expect(fake.calls.map((c) => c.command)).toEqual(["lock_status", "get_session"]);
      first.unmount();
      fake.uninstall();
      fake = installFakeIpc({
        lock_status: () => ({ enabled: false, unlocked: true }),
        get_session: () => {
          throw "system keyring unavailable: locked";
        },
      });
      render(<Root route={route} />);
      await shows("system keyring unavailable: locked");
    },
  );

  it("renders only the placement frame for the ghost, asking the core nothing", () => {
    fake = installFakeIpc({});
    const { container } = render(<Root route={{ kind: "ghost" }} />);
    const frame = container.firstElementChild as HTMLElement;
    expect(frame.style.position).toBe("fixed");
    expect(frame.style.border).toBe("2px solid var(--acc)");
    expect(document.body.style.background).toBe("transparent");
    expect(fake.calls).toEqual([]);
  });
});
