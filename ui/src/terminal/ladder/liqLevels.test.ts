import { afterEach, describe, expect, it, vi } from "vitest";

interface Pending {
  path: string;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

async function load() {
  vi.resetModules();
  const pending: Pending[] = [];
  const { connectServiceRequest } = await import("../../shared/serviceRequest");
  connectServiceRequest(
    (path) => new Promise((resolve, reject) => pending.push({ path, resolve, reject })),
  );
  const m = await import("./liqLevels");
  const heard = vi.fn();
  m.subscribeLiqLevels(heard);
  return { ...m, pending, heard };
}

const level = (price: number) => ({ price, longUsd: 3, shortUsd: 1, usd: 4, count: 2 });
const answer = (levels: unknown[], realised?: unknown) => ({
  available: true,
  coin: "BTC",
  levels,
  realised,
});

afterEach(() => vi.resetModules());

describe("liquidation levels", () => {
  it("asks with the symbol and the reference price encoded and keeps the answer", async () => {
    const m = await load();
    const done = m.loadLiqLevels("A&B", 101.5);
    expect(m.pending.map((p) => p.path)).toEqual([
      "/market/liquidation-levels?symbol=A%26B&price=101.5",
    ]);
    m.pending[0]?.resolve(
      answer([level(99), { price: "x" }], { available: true, levels: [level(98)] }),
    );
    await done;
    expect(m.getLiqLevels("A&B")).toEqual([level(99)]);
    expect(m.getRealisedLevels("A&B")).toEqual([level(98)]);
    expect(m.getLiqLevels("BTCUSDT")).toEqual([]);
    expect(m.heard).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["an unavailable answer", { available: false, levels: [level(1)] }],
    ["levels that are not a list", { available: true, levels: {} }],
  ])("leaves the layer empty for %s", async (_name, reply) => {
    const m = await load();
    const done = m.loadLiqLevels("BTCUSDT", 100);
    m.pending[0]?.resolve(reply);
    await done;
    expect(m.getLiqLevels("BTCUSDT")).toEqual([]);
    expect(m.heard).not.toHaveBeenCalled();
  });

  it("asks nothing without a symbol or a price, and only once while a request is out", async () => {
    const m = await load();
    void m.loadLiqLevels("", 100);
    void m.loadLiqLevels("BTCUSDT", 0);
    const first = m.loadLiqLevels("BTCUSDT", 100);
    void m.loadLiqLevels("BTCUSDT", 100);
    expect(m.pending).toHaveLength(1);
    m.pending[0]?.reject(new Error("offline"));
    await first;
    void m.loadLiqLevels("BTCUSDT", 100);
    expect(m.pending).toHaveLength(2);
  });

  it("clears one symbol's levels the moment another is asked for, and drops the late answer", async () => {
    const m = await load();
    const first = m.loadLiqLevels("BTCUSDT", 100);
    m.pending[0]?.resolve(answer([level(99)]));
    await first;
    expect(m.getLiqLevels("BTCUSDT")).toHaveLength(1);

    const eth = m.loadLiqLevels("ETHUSDT", 10);
    expect(m.getLiqLevels("BTCUSDT")).toEqual([]);
    expect(m.heard).toHaveBeenCalledTimes(2);
    const sol = m.loadLiqLevels("SOLUSDT", 5);
    m.pending[2]?.resolve(answer([level(5)]));
    await sol;
    m.pending[1]?.resolve(answer([level(10)]));
    await eth;
    expect(m.getLiqLevels("SOLUSDT")).toEqual([level(5)]);
    expect(m.getLiqLevels("ETHUSDT")).toEqual([]);
  });
});

describe("the price the levels are asked around", () => {
  it.each([
    ["the last trade, over a book whose mid lies elsewhere", 101, 99, 101],
    ["the best bid before the first trade", null, 99, 99],
    ["nothing on an empty book", null, null, null],
  ] as const)("%s", async (_name, last, bid, want) => {
    const m = await load();
    expect(m.liqReferencePrice({ lastTradePrice: last, bestBid: () => bid })).toBe(want);
  });
});
