import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render } from "@halvern/ui/testing";

const KEY = "ht.ladderPresets.v1";

async function load(
  stored?: string,
  service: () => Promise<unknown> = () => Promise.reject(new Error("401")),
) {
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem(KEY, stored);
  vi.resetModules();
  const paths: string[] = [];
  const { connectServiceRequest } = await import("../shared/serviceRequest");
  connectServiceRequest((path, init) => {
    paths.push(`${init?.method ?? "GET"} ${path}`);
    return service();
  });
  const presets = await import("./ladderPresets");
  const panel = await import("./panelSettings");
  return { ...presets, ...panel, paths };
}

const saved = () => JSON.parse(localStorage.getItem(KEY) ?? "null") as unknown;

afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe("the preset store", () => {
  it("stores a trimmed name of at most 40 characters and makes it the coin's last preset", async () => {
    const m = await load("{}");
    const name = `  ${"x".repeat(45)}abcde  `;
    const p = m.savePreset("BTCUSDT", name, false, { tickCount: 30 });
    expect(p.name).toBe("x".repeat(40));
    expect(p.symbol).toBeNull();
    expect(saved()).toEqual({ presets: [p], lastBySymbol: { BTCUSDT: p.id } });
  });

  it("clears every pointer to a removed preset", async () => {
    const m = await load("{}");
    const a = m.savePreset("BTCUSDT", "a", false, {});
    const b = m.savePreset("ETHUSDT", "b", false, {});
    m.setLastPreset("SOLUSDT", a.id);
    m.setLastPreset("ETHUSDT", a.id);
    m.setLastPreset("XRPUSDT", b.id);
    m.removePreset(a.id);
    expect(m.readPresets()).toEqual({ presets: [b], lastBySymbol: { XRPUSDT: b.id } });
    m.setLastPreset("XRPUSDT", null);
    expect(m.readPresets().lastBySymbol).toEqual({});
  });

  it("replaces a preset's settings on update", async () => {
    const m = await load("{}");
    const a = m.savePreset("BTCUSDT", "a", true, { tickCount: 30 });
    m.updatePreset(a.id, { focusMode: true });
    expect(m.readPresets().presets[0]).toEqual({ ...a, settings: { focusMode: true } });
  });

  it.each([
    ["garbage", "not json", { presets: [], lastBySymbol: {} }],
    [
      "bad entries",
      '{"presets":[{"id":"a","name":"A","symbol":"BTCUSDT","settings":{"tickCount":9}},{"id":1,"name":"B"},{"name":"C"}],"lastBySymbol":[1]}',
      {
        presets: [{ id: "a", name: "A", symbol: "BTCUSDT", settings: { tickCount: 9 } }],
        lastBySymbol: {},
      },
    ],
  ])("reads %s", async (_name, stored, expected) => {
    const m = await load(stored);
    expect(m.readPresets()).toEqual(expected);
  });

  it("never calls the service while presets are stored locally", async () => {
    const m = await load('{"presets":[],"lastBySymbol":{}}');
    m.readPresets();
    m.savePreset("BTCUSDT", "a", false, {});
    expect(m.paths).toEqual([]);
  });

  it("carries an older build's presets over from the service into an empty store, once", async () => {
    const answer = {
      presets: [{ id: "s1", name: "Scalp", settings: { tickCount: 12 } }, { id: "s2" }],
      lastBySymbol: { BTCUSDT: "s1" },
    };
    const m = await load(undefined, () => Promise.resolve(answer));
    const heard = vi.fn();
    expect(m.readPresets().presets).toEqual([]);
    function Probe() {
      heard(m.useLadderPresets("ETHUSDT").presets.length);
      return null;
    }
    render(<Probe />);
    await act(() => Promise.resolve());
    expect(m.paths).toEqual(["GET /ladder-presets"]);
    expect(saved()).toEqual({
      presets: [{ id: "s1", name: "Scalp", symbol: null, settings: { tickCount: 12 } }],
      lastBySymbol: { BTCUSDT: "s1" },
    });
    expect(heard).toHaveBeenLastCalledWith(1);
  });

  it.each([
    ["an empty answer", () => Promise.resolve({ presets: [] })],
    ["no answer", () => Promise.reject(new Error("offline"))],
  ])("leaves the store empty after %s", async (_name, service) => {
    const m = await load(undefined, service);
    m.readPresets();
    await Promise.resolve();
    await Promise.resolve();
    expect(m.readPresets().presets).toEqual([]);
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it("lets a preset saved while the service is asked win over the carry-over", async () => {
    let answer: (v: unknown) => void = () => {};
    const m = await load(undefined, () => new Promise((resolve) => (answer = resolve)));
    m.readPresets();
    const mine = m.savePreset("BTCUSDT", "mine", false, {});
    answer({ presets: [{ id: "old", name: "Old" }] });
    await Promise.resolve();
    await Promise.resolve();
    expect(m.readPresets().presets).toEqual([mine]);
  });

  it("falls back to a time-based id where random UUIDs are unavailable", async () => {
    const m = await load("{}");
    vi.spyOn(crypto, "randomUUID").mockImplementation(() => {
      throw new Error("insecure context");
    });
    expect(m.savePreset("BTCUSDT", "a", false, {}).id).toMatch(/^p[0-9a-z]+[0-9a-z]{6}$/);
  });
});

describe("useLadderPresets", () => {
  it("offers the global presets and the coin's own, and applies one to the ladder settings", async () => {
    const m = await load("{}");
    const got: { handle: ReturnType<typeof m.useLadderPresets> | null } = { handle: null };
    function Probe({ symbol }: { symbol: string }) {
      got.handle = m.useLadderPresets(symbol);
      return null;
    }
    const view = render(<Probe symbol="BTCUSDT" />);
    let own = "";
    act(() => {
      own = got.handle?.save("BTC only", true, { tickCount: 12, focusMode: true }).id ?? "";
      got.handle?.save("Everywhere", false, { tickCount: 20 });
    });
    expect(got.handle?.presets.map((p) => p.name)).toEqual(["BTC only", "Everywhere"]);
    expect(got.handle?.loaded).toBe(true);
    view.rerender(<Probe symbol="ETHUSDT" />);
    expect(got.handle?.presets.map((p) => p.name)).toEqual(["Everywhere"]);
    expect(got.handle?.lastId).toBeNull();
    act(() => got.handle?.recordLast(own));
    expect(got.handle?.lastId).toBe(own);
    act(() => got.handle?.applyPreset(own));
    expect(m.getPanelSettings("ladder")).toMatchObject({
      tickCount: 12,
      focusMode: true,
      showClusters: true,
    });
  });

  it("re-applies each coin's chosen preset when the ladder's coin changes", async () => {
    const m = await load("{}");
    const btc = m.savePreset("BTCUSDT", "BTC", true, { tickCount: 12 });
    const eth = m.savePreset("ETHUSDT", "ETH", false, { tickCount: 40 });
    expect(m.readPresets().lastBySymbol).toEqual({ BTCUSDT: btc.id, ETHUSDT: eth.id });
    // A coin-only preset pointed at from another coin is not that coin's.
    m.setLastPreset("SOLUSDT", btc.id);
    function Ladder({ symbol }: { symbol: string }) {
      m.useCoinPreset(symbol);
      return null;
    }
    const view = render(<Ladder symbol="BTCUSDT" />);
    expect(m.getPanelSettings("ladder").tickCount).toBe(12);
    view.rerender(<Ladder symbol="ETHUSDT" />);
    expect(m.getPanelSettings("ladder").tickCount).toBe(40);
    view.rerender(<Ladder symbol="SOLUSDT" />);
    expect(m.getPanelSettings("ladder").tickCount).toBe(40);
    view.rerender(<Ladder symbol="BTCUSDT" />);
    expect(m.getPanelSettings("ladder").tickCount).toBe(12);
  });
});
