// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";

let fake: InstalledFakeIpc | null = null;

// A fresh page: the stores are module state, and the window label is read once at load.
async function page(toastSeconds?: number) {
  localStorage.clear();
  if (toastSeconds !== undefined) {
    localStorage.setItem("ht.uiPrefs.v1", JSON.stringify({ toastSeconds }));
  }
  fake = installFakeIpc({
    "window:unminimize": () => null,
    "window:set_focus": () => null,
  });
  vi.resetModules();
  const m = await import("./notifications");
  return m;
}

afterEach(() => {
  fake?.uninstall();
  fake = null;
  vi.useRealTimers();
  localStorage.clear();
});

const card = (kind: "fill" | "reject" | "warn", title: string) => ({ kind, title, detail: "" });

describe("notification durations", () => {
  it.each([
    [4, 8000, 4000],
    [0, 8000, 8000],
    [0, undefined, 3000],
    [-1, 2500, 2500],
  ])("toastSeconds %s with %s asked shows for %s ms", async (seconds, asked, shown) => {
    vi.useFakeTimers();
    const m = await page(seconds);
    const store = m.createNotifStore();
    const id = store.push(card("fill", "Filled"), asked);
    expect(store.getItems()[0]?.ttlMs).toBe(shown);
    vi.advanceTimersByTime(shown - 1);
    expect(store.getItems().map((n) => n.id)).toEqual([id]);
    expect(m.getGlobalToasts().map((n) => n.id)).toEqual([id]);
    vi.advanceTimersByTime(1);
    expect(store.getItems()).toEqual([]);
    expect(m.getGlobalToasts()).toEqual([]);
  });

  it("a sticky card carries no duration and stays until dismissed", async () => {
    vi.useFakeTimers();
    const m = await page();
    const store = m.createNotifStore();
    const id = store.push({ ...card("warn", "Position has no stop-loss"), sticky: true }, 6000);
    vi.advanceTimersByTime(60_000);
    expect(store.getItems()[0]).toMatchObject({ id, sticky: true });
    expect("ttlMs" in store.getItems()[0]!).toBe(false);
    store.dismiss(id);
    expect(store.getItems()).toEqual([]);
    expect(m.getGlobalToasts()).toEqual([]);
  });
});

describe("panel lane and global store", () => {
  it.each([
    [
      ["fill", "fill", "fill"],
      ["2", "3"],
    ],
    [
      ["fill", "reject", "fill", "fill"],
      ["2", "3", "4"],
    ],
    [
      ["reject", "reject", "reject", "reject"],
      ["2", "3", "4"],
    ],
    // Held cards go first, so an older ordinary card may show after a newer rejection.
    [
      ["reject", "fill", "fill", "reject", "fill"],
      ["4", "3", "5"],
    ],
  ] as const)("pushes %j leave %j in the panel lane", async (kinds, left) => {
    const m = await page();
    const store = m.createNotifStore();
    kinds.forEach((k, i) => store.push(card(k, String(i + 1))));
    expect(store.getItems().map((n) => n.title)).toEqual(left);
  });

  it("five pushes keep four in the global store and the oldest leaves first", async () => {
    const m = await page();
    for (let i = 1; i <= 5; i += 1) m.pushGlobal(card("warn", String(i)));
    expect(m.getGlobalToasts().map((n) => n.title)).toEqual(["2", "3", "4", "5"]);
    m.dismissGlobal(m.getGlobalToasts()[3]!.id);
    expect(m.getGlobalToasts().map((n) => n.title)).toEqual(["2", "3", "4"]);
  });

  it("pushGlobal stays in its window; push sends a copy without handlers", async () => {
    const m = await page();
    m.pushGlobal(card("warn", "Exchange link lost"));
    const store = m.createNotifStore();
    const id = store.push(
      { ...card("fill", "Filled"), symbol: "BTCUSDT", onCancel: () => {}, onClick: () => {} },
      3000,
    );
    await Promise.resolve();
    const sent = fake!.calls.filter((c) => c.command === "event:emit");
    expect(sent).toHaveLength(1);
    expect(sent[0]!.args).toEqual({
      event: "ht:toast",
      payload: {
        id,
        kind: "fill",
        title: "Filled",
        detail: "",
        createdAt: expect.any(Number),
        symbol: "BTCUSDT",
        ttlMs: 4000,
        from: "main",
      },
    });
    expect(id.startsWith("main:")).toBe(true);
  });

  it("dismissing a card in a panel lane removes the copies everywhere", async () => {
    const m = await page();
    const store = m.createNotifStore();
    const id = store.push(card("fill", "Filled"));
    store.dismiss(id);
    await Promise.resolve();
    const dismissals = fake!.calls.filter(
      (c) => c.command === "event:emit" && c.args.event === "ht:toast-dismiss",
    );
    expect(dismissals.map((c) => c.args.payload)).toEqual([{ id }]);
    // An id no store holds is ignored and sends nothing.
    m.dismissGlobal("main:999");
    await Promise.resolve();
    expect(fake!.calls.filter((c) => c.args.event === "ht:toast-dismiss")).toHaveLength(1);
  });
});

describe("copies from other windows", () => {
  const wire = (from: string, extra: Record<string, unknown> = {}) => ({
    id: `${from}:1`,
    kind: "reject",
    title: "Order rejected",
    detail: "Margin is insufficient",
    createdAt: Date.now(),
    ttlMs: 4000,
    from,
    ...extra,
  });

  it("ignores its own copy and malformed payloads, takes another window's", async () => {
    const m = await page();
    fake!.emit("ht:toast", wire("main"));
    fake!.emit("ht:toast", null);
    fake!.emit("ht:toast", { id: 5, from: "dock-x" });
    expect(m.getGlobalToasts()).toEqual([]);
    fake!.emit("ht:toast", wire("dock-k1"));
    expect(m.getGlobalToasts().map((n) => n.id)).toEqual(["dock-k1:1"]);
    expect(m.getNotifHistory().map((n) => n.id)).toEqual(["dock-k1:1"]);
  });

  it("a copy's click raises the sending window", async () => {
    const m = await page();
    fake!.emit("ht:toast", wire("dock-k1"));
    m.getGlobalToasts()[0]!.onClick!();
    await vi.waitFor(() =>
      expect(fake!.calls.filter((c) => c.command.startsWith("window:"))).toEqual([
        { command: "window:unminimize", args: { label: "dock-k1" } },
        { command: "window:set_focus", args: { label: "dock-k1" } },
      ]),
    );
  });

  it("a dismissal message removes the copy without answering it", async () => {
    const m = await page();
    fake!.emit("ht:toast", wire("dock-k1"));
    fake!.emit("ht:toast-dismiss", { id: "dock-k1:1" });
    expect(m.getGlobalToasts()).toEqual([]);
    await Promise.resolve();
    expect(fake!.calls.filter((c) => c.command === "event:emit")).toEqual([]);
  });

  it("a receiving window times its copy from the arrival", async () => {
    vi.useFakeTimers();
    const m = await page();
    fake!.emit("ht:toast", wire("dock-k1", { createdAt: Date.now() - 3500 }));
    vi.advanceTimersByTime(3999);
    expect(m.getGlobalToasts()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(m.getGlobalToasts()).toEqual([]);
  });
});

describe("history", () => {
  it("keeps 100 newest first, counts unseen up to 100, and clears", async () => {
    const m = await page();
    for (let i = 1; i <= 101; i += 1) m.pushGlobal(card("fill", String(i)));
    const h = m.getNotifHistory();
    expect(h).toHaveLength(100);
    expect([h[0]!.title, h[99]!.title]).toEqual(["101", "2"]);
    expect(m.unseenNotifCount()).toBe(100);
    const seen = vi.fn();
    m.subscribeNotifHistory(seen);
    m.markNotifsSeen();
    m.markNotifsSeen();
    expect(m.unseenNotifCount()).toBe(0);
    expect(seen).toHaveBeenCalledTimes(1);
    m.clearNotifHistory();
    expect(m.getNotifHistory()).toEqual([]);
  });

  it.each([
    [59_000, "s", 59],
    [60_000, "m", 1],
    [3_599_000, "m", 59],
    [3_600_000, "h", 1],
    [-5_000, "s", 0],
  ])("an age of %s ms reads %s with %s", async (age, unit, n) => {
    const m = await page();
    expect(m.relativeAge(1_000_000, 1_000_000 + age)).toEqual({ unit, n });
  });
});
