import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, render } from "@halvern/ui/testing";

const KEY = "ht.panelSettings.v1";

async function load(stored?: unknown) {
  localStorage.clear();
  if (stored !== undefined) {
    localStorage.setItem(KEY, typeof stored === "string" ? stored : JSON.stringify(stored));
  }
  vi.resetModules();
  const store = await import("./panelSettings");
  const lock = await import("../trading/overlay/LockButton");
  return { ...store, ...lock };
}

const saved = () =>
  JSON.parse(localStorage.getItem(KEY) ?? "null") as Record<string, Record<string, unknown>>;

afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe("reading the panel settings", () => {
  it.each([
    ["nothing", undefined],
    ["garbage", "{oops"],
    ["a list", "[]"],
  ])("gives the defaults for %s", async (_name, stored) => {
    const m = await load(stored);
    expect(m.getPanelSettings("ladder")).toEqual(m.getPanelDefaults("ladder"));
    expect(m.getPanelSettings("ladder").tickCount).toBe(26);
    expect(m.getPanelSettings("trade").tpRMultiples).toEqual([1, 2, 3]);
    expect(m.getPanelSettings("chart")).toEqual({});
  });

  it.each([
    ["without domFields.spoof", { tickCount: 30, domFields: { cvd: false } }, true],
    ["with domFields.spoof false", { domFields: { spoof: false } }, false],
  ])("reads a stored ladder %s with spoof %s", async (_name, ladder, spoof) => {
    const m = await load({ ladder });
    const read = m.getPanelSettings("ladder");
    expect(read.domFields.spoof).toBe(spoof);
    expect(Object.keys(read.domFields)).toEqual([...m.DOM_FIELDS]);
    expect(read.qtyUnit).toBe("usd");
  });

  it("overlays the stored fields that fit their defaults and keeps a default for the rest", async () => {
    const m = await load({
      ladder: { tickCount: "30", qtyUnit: "coin", volumeStyle: "blocks", hideBeyondPct: 2 },
      radar: { side: "bid", limit: null },
      screener: { columns: { bot: false, extra: false }, onlyGroups: ["red", 4] },
      trade: {
        tpRMultiples: [1.5, 3],
        locks: { sl: true },
        confirmMarket: false,
        marginMode: "cross",
      },
      chart: { scopes: { "main|chart": { weis: true } } },
    });
    expect(m.getPanelSettings("ladder")).toMatchObject({
      tickCount: 26,
      qtyUnit: "coin",
      volumeStyle: "fill",
      hideBeyondPct: 2,
    });
    expect(m.getPanelSettings("radar")).toMatchObject({ side: "bid", limit: 100 });
    expect(m.getPanelSettings("screener").columns).toEqual({
      price: true,
      changePct: true,
      quoteVolume: true,
      walls: true,
      alert: true,
      impulse: true,
      bot: false,
    });
    expect(m.getPanelSettings("screener").onlyGroups).toEqual([]);
    expect(m.getPanelSettings("trade")).toMatchObject({
      tpRMultiples: [1.5, 3],
      locks: { sl: true, tps: false, rr: false },
      confirmMarket: false,
    });
    expect(m.getPanelSettings("chart")).toEqual({ scopes: { "main|chart": { weis: true } } });
  });
});

describe("writing the panel settings", () => {
  it("merges a patch into its slice, stores the whole object and tells subscribers", async () => {
    const m = await load({ ladder: { showClusters: false } });
    const radarBefore = m.getPanelSettings("radar");
    const heard = vi.fn();
    m.subscribePanelSettings(heard);
    m.setPanelSettings("ladder", { tickCount: 30 });
    expect(m.getPanelSettings("ladder")).toEqual({
      ...m.getPanelDefaults("ladder"),
      showClusters: false,
      tickCount: 30,
    });
    expect(m.getPanelSettings("radar")).toBe(radarBefore);
    expect(saved().ladder).toMatchObject({ tickCount: 30, showClusters: false });
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it("drops patch fields of the wrong kind and completes a partial switch map", async () => {
    const m = await load();
    m.setPanelSettings("ladder", {
      tickCount: "many",
      domFields: { spoof: false },
      clusterView: "3d",
    } as never);
    const ladder = m.getPanelSettings("ladder");
    expect(ladder.tickCount).toBe(26);
    expect(ladder.clusterView).toBe("split");
    expect(ladder.domFields).toEqual({ ...m.getPanelDefaults("ladder").domFields, spoof: false });
  });

  it("keeps a change in the window when storage refuses it", async () => {
    const m = await load();
    const refuse = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    m.setPanelSettings("trade", { oneClickArm: true });
    refuse.mockRestore();
    expect(m.getPanelSettings("trade").oneClickArm).toBe(true);
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it("resets every slice, dropping the chart windows' own sets", async () => {
    const m = await load({
      trade: { tpRMultiples: [2] },
      chart: { scopes: { "w1|chart": { weis: true } } },
    });
    m.resetAllPanelSettings();
    expect(m.getPanelSettings("trade").tpRMultiples).toEqual([1, 2, 3]);
    expect(m.getPanelSettings("chart")).toEqual({});
    expect(saved().chart).toEqual({});
  });

  it("gives a fresh copy of the defaults each time", async () => {
    const m = await load();
    const d = m.getPanelDefaults("trade");
    d.tpRMultiples.push(9);
    d.locks.sl = true;
    expect(m.getPanelDefaults("trade").tpRMultiples).toEqual([1, 2, 3]);
    expect(m.getPanelDefaults("trade").locks.sl).toBe(false);
  });

  it("follows another window's write through the storage notification", async () => {
    const m = await load();
    const heard = vi.fn();
    m.subscribePanelSettings(heard);
    localStorage.setItem(KEY, JSON.stringify({ ladder: { tickCount: 30 } }));
    window.dispatchEvent(new StorageEvent("storage", { key: "ht.other", newValue: "1" }));
    expect(heard).not.toHaveBeenCalled();
    window.dispatchEvent(new StorageEvent("storage", { key: KEY }));
    expect(m.getPanelSettings("ladder").tickCount).toBe(30);
    expect(m.getPanelSettings("ladder").showClusters).toBe(true);
    expect(heard).toHaveBeenCalledTimes(1);
  });
});

describe("usePanelSettings and the lock button", () => {
  it("re-renders a slice's readers on a patch", async () => {
    const m = await load();
    function Probe() {
      const [ladder, patch] = m.usePanelSettings("ladder");
      return (
        <button type="button" onClick={() => patch({ tickCount: ladder.tickCount + 1 })}>
          {ladder.tickCount}
        </button>
      );
    }
    const { container } = render(<Probe />);
    click(container.querySelector("button"));
    click(container.querySelector("button"));
    expect(container.textContent).toBe("28");
    act(() => m.setPanelSettings("ladder", { tickCount: 8 }));
    expect(container.textContent).toBe("8");
  });

  it("flips its own lock only, with the tooltip of its state", async () => {
    const m = await load({ trade: { locks: { rr: true } } });
    const { container } = render(<m.LockButton field="sl" />);
    const button = () => container.querySelector("button");
    expect(button()?.getAttribute("aria-pressed")).toBe("false");
    expect(button()?.getAttribute("data-tip")).toMatch(/^Unlocked — the calculators can change it/);
    click(button());
    expect(m.getPanelSettings("trade").locks).toEqual({ sl: true, tps: false, rr: true });
    expect(button()?.getAttribute("aria-pressed")).toBe("true");
    expect(button()?.getAttribute("data-tip")).toBe(
      "Locked to Settings → Trading — the calculators show it read-only. Click to unlock.",
    );
  });
});
