// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";

type Module = typeof import("./feedHealth");
let m: Module;

beforeEach(async () => {
  vi.resetModules();
  m = await import("./feedHealth");
});

const frame = (over: Record<string, unknown> = {}) => ({
  symbol: "BTCUSDT",
  venue: "binance",
  depth5s: 50,
  trades5s: 20,
  lastTradeAgeMs: 100,
  resyncs: 0,
  skewMs: 0,
  ...over,
});

describe("feed health", () => {
  it.each(["okx", "bybit", "bitget", "binance"])(
    "says the %s book was resynced until a frame comes without a new resync",
    (venue) => {
      m.receiveFeedHealth(frame({ venue }), 1_000_000);
      expect(m.feedStatus(null, 1_000_000).status).toBe("ok");
      m.receiveFeedHealth(frame({ venue, resyncs: 1 }), 1_005_000);
      expect(m.feedStatus(null, 1_005_000)).toEqual({
        status: "degraded",
        reason: "order book resynced",
      });
      // Another feed's frame neither hides nor repeats it.
      m.receiveFeedHealth(frame({ venue, symbol: "ETHUSDT", resyncs: 4 }), 1_006_000);
      m.receiveFeedHealth(frame({ venue, resyncs: 1 }), 1_010_000);
      expect(m.feedStatus(null, 1_010_000).status).toBe("ok");
      m.receiveFeedHealth(frame({ venue, symbol: "ETHUSDT", resyncs: 4 }), 1_011_000);
      expect(m.feedStatus(null, 1_011_000).status).toBe("ok");
    },
  );

  it("stays quiet before the first frame", () => {
    expect(m.feedStatus(99_999, 0)).toEqual({ status: "ok", reason: "" });
    expect(m.clockSkewMs()).toBe(0);
    expect(m.getFeedHealth()).toBeNull();
  });

  it.each([
    ["healthy", {}, null, 1000, "ok", ""],
    ["15 s without a frame", {}, null, 15_000, "down", "feed not responding"],
    ["no book while trades flow", { depth5s: 0 }, null, 0, "down", "order book not updating"],
    ["25 s without trades", { lastTradeAgeMs: 25_000 }, null, 0, "degraded", "no trades for 25s"],
    ["3 book messages", { depth5s: 3 }, null, 0, "degraded", "order book updating slowly"],
    ["2400 ms + skew 200", { skewMs: 200 }, 2400, 0, "degraded", "latency 2600 ms"],
    ["2400 ms − skew 200", { skewMs: -200 }, 2400, 0, "ok", ""],
  ] as const)("%s", (_name, over, latency, age, status, reason) => {
    m.receiveFeedHealth(frame(over), 1_000_000);
    expect(m.feedStatus(latency, 1_000_000 + age)).toEqual({ status, reason });
  });

  it("holds the newest frame of whichever feed reported last and tells its listeners", () => {
    const seen: (string | undefined)[] = [];
    const off = m.subscribeFeedHealth(() => seen.push(m.getFeedHealth()?.symbol));
    m.receiveFeedHealth(frame({ skewMs: 40 }), 5);
    m.receiveFeedHealth(frame({ symbol: "ETHUSDT", venue: undefined, skewMs: -7 }), 6);
    m.receiveFeedHealth({ symbol: "XRPUSDT", depth5s: "lots" }, 7); // malformed: ignored
    off();
    m.receiveFeedHealth(frame(), 8);
    expect(seen).toEqual(["BTCUSDT", "ETHUSDT"]);
    expect(m.getFeedHealth()).toMatchObject({ symbol: "BTCUSDT", receivedAt: 8 });
    m.receiveFeedHealth(frame({ symbol: "ETHUSDT", venue: undefined, skewMs: -7 }), 9);
    expect(m.getFeedHealth()).toMatchObject({ venue: "binance", skewMs: -7 });
    expect(m.clockSkewMs()).toBe(-7);
  });

  it("startFeedHealth listens once to the core's frames", async () => {
    const { installFakeIpc } = await import("../../shared/ipcFake");
    const fake = installFakeIpc({});
    let calls = 0;
    m.subscribeFeedHealth(() => calls++);
    m.startFeedHealth();
    m.startFeedHealth();
    fake.emit("feedHealth", frame({ symbol: "SOLUSDT" }));
    fake.uninstall();
    expect(m.getFeedHealth()?.symbol).toBe("SOLUSDT");
    expect(calls).toBe(1);
  });
});

describe("latency budget", () => {
  it("keeps the last 20 hops, negative ones as measured, and skips incomplete events", () => {
    let calls = 0;
    m.subscribeFeedLatencyBudget(() => calls++);
    expect(m.meanFeedHop()).toBeNull();
    m.recordFeedHop(1000, 970, 1000); // exchange → core −30 ms
    expect(m.lastFeedHop()).toEqual({ exchangeToCoreMs: -30, coreToPageMs: 30 });
    for (let i = 1; i <= 20; i++) m.recordFeedHop(0, 10, 10 + i);
    m.recordFeedHop(Number.NaN, 1, 2);
    m.recordFeedHop(0, undefined as unknown as number, 2);
    expect(calls).toBe(21);
    // The first sample (−30) is gone: the mean is over the 20 later ones only.
    expect(m.meanFeedHop()).toEqual({ exchangeToCoreMs: 10, coreToPageMs: 10.5 });
    m.resetFeedLatencyBudget();
    expect(m.lastFeedHop()).toBeNull();
    expect(calls).toBe(22);
  });
});
