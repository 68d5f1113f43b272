// @vitest-environment node
// The radar's stream client against a scripted scanner socket on loopback, its timers on a
// hand-moved clock.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ManualClock } from "../../shared/manualClock";
import { connectRadar, STALE_AFTER_MS, SWEEP_MS, WallMerger } from "./radarStream";
import { createImpulseStore } from "../screener/impulses";
import { RECONNECT_MS } from "./scannerSocket";
import { installWebSocket, ScriptedScanner, until } from "./scriptedScanner";
import type { GlobalUpdateFrame } from "./walls";

const wall = (over: Record<string, unknown> = {}) => ({
  symbol: "BTCUSDT",
  side: "bid",
  price: 60_000,
  quantity: 10,
  value_usd: 600_000,
  distance_pct: -0.8,
  zscore: 4.2,
  lifetime_sec: 30,
  ...over,
});

let scanner: ScriptedScanner;
let clock: ManualClock;
let frames: GlobalUpdateFrame[];
let stop: () => void;

installWebSocket();

beforeEach(async () => {
  scanner = await ScriptedScanner.start();
  clock = new ManualClock();
  frames = [];
  stop = connectRadar((f) => frames.push(f), { url: scanner.url, clock });
  await until(() => scanner.open === 1, "the radar to connect");
});

afterEach(async () => {
  stop();
  await scanner.stop();
});

const last = () => frames[frames.length - 1]!;
const prices = (f: GlobalUpdateFrame) => f.data.map((w) => `${w.venue}:${w.price}`);

describe("the radar stream", () => {
  it("opens the site's /ws without a token", () => {
    const req = scanner.requests[0]!;
    expect(req.url).toBe("/ws");
    expect(req.headers.authorization).toBeUndefined();
  });

  it("lists a wall seen in two frame types once, with the longer lifetime", async () => {
    scanner.send({ type: "global_update", ts: 1, count: 1, data: [wall({ lifetime_sec: 30 })] });
    scanner.send({
      type: "global_update_spot",
      ts: 2,
      count: 1,
      data: [wall({ lifetime_sec: 90 })],
    });
    await until(() => frames.length === 2, "two merged frames");
    expect(last()).toMatchObject({ type: "global_update", ts: 2, count: 1 });
    expect(last().data).toEqual([{ ...wall({ lifetime_sec: 90 }), venue: "spot" }]);
  });

  it("ignores pings, impulses and text that is not JSON; drops malformed records only", async () => {
    scanner.send("{not json");
    scanner.send({ type: "ping" });
    scanner.send({ type: "impulse", symbol: "BTCUSDT", change_pct: 3 });
    scanner.send({
      type: "global_update_okx",
      ts: 5,
      data: [
        wall({ price: 1 }),
        wall({ price: 2, symbol: "btc usdt" }),
        wall({ price: 3, side: "buy" }),
        wall({ price: 4, zscore: "high" }),
        wall({ price: 5, symbol: "USDCUSDT" }),
        null,
      ],
    });
    await until(() => frames.length === 1, "the wall frame");
    expect(prices(frames[0]!)).toEqual(["okx:1"]);
  });

  it("drops a frame type silent for over 20 s at the next sweep, with no other frame", async () => {
    scanner.send({ type: "global_update", data: [wall({ price: 1 })] });
    scanner.send({ type: "global_update_bybit", data: [wall({ price: 2 })] });
    await until(() => frames.length === 2, "both frames");
    expect(last().ts).toBe(clock.now());
    clock.advance(12_000);
    scanner.send({ type: "global_update_bybit", data: [wall({ price: 2 })] });
    await until(() => frames.length === 6, "the third bybit frame");
    clock.advance(STALE_AFTER_MS - 12_000);
    expect(prices(last())).toEqual(["binance:1", "bybit:2"]);
    const before = frames.length;
    clock.advance(SWEEP_MS);
    expect(frames.length).toBe(before + 1);
    expect(prices(last())).toEqual(["bybit:2"]);
    expect(last().ts).toBe(clock.now());
  });

  it("sweeps nothing before the first wall frame", () => {
    clock.advance(SWEEP_MS * 3);
    expect(frames).toEqual([]);
  });

  it("reconnects 3 s after a lost connection, and not after stop", async () => {
    scanner.dropAll();
    await until(() => clock.pending === 2, "the reconnection timer");
    clock.advance(RECONNECT_MS - 1);
    expect(clock.pending).toBe(2);
    clock.advance(1);
    await until(() => scanner.open === 1, "the second connection");
    expect(scanner.requests).toHaveLength(2);
    scanner.send({ type: "global_update", data: [wall()] });
    await until(() => frames.length === 1, "a frame on the new connection");
    stop();
    await until(() => scanner.open === 0, "the socket to close");
    expect(clock.pending).toBe(0);
  });
});

describe("one stream for the whole window", () => {
  it("serves every panel from one socket and one merge, hands a late panel the walls at once, and closes with the last", async () => {
    scanner.send({ type: "global_update", ts: 1, count: 1, data: [wall()] });
    await until(() => frames.length === 1, "the first frame");
    // A chart grid's panels and the screener's impulses listen too.
    const late: GlobalUpdateFrame[] = [];
    const stopLate = connectRadar((f) => late.push(f), { url: scanner.url, clock });
    const impulses = createImpulseStore({ url: scanner.url, clock, cue: () => {} });
    const stopImpulses = impulses.subscribeImpulses(() => {});
    expect(late.map(prices)).toEqual([["binance:60000"]]);
    scanner.send({ type: "global_update", ts: 2, count: 1, data: [wall({ price: 61_000 })] });
    await until(() => late.length === 2 && frames.length === 2, "the second frame in both");
    expect(late[1]).toBe(frames[1]);
    expect(scanner.requests).toHaveLength(1);

    stop();
    stopImpulses();
    scanner.send({ type: "global_update", ts: 3, count: 1, data: [wall({ price: 62_000 })] });
    await until(() => late.length === 3, "the third frame for the panel still open");
    expect(frames).toHaveLength(2);
    stopLate();
    await until(() => scanner.open === 0, "the socket to close with the last panel");
    stop = () => {};
  });
});

describe("the merge over a long session", () => {
  // 240,000 walls go through the merge: minutes on a busy machine, a second on an idle one.
  it(
    "still lists each wall once, with the longer lifetime, after more distinct walls than it keeps identities for",
    { timeout: 120_000 },
    () => {
      const merger = new WallMerger();
      const frame = (type: string, first: number, lifetime: number) => ({
        type,
        data: Array.from({ length: 2000 }, (_, i) =>
          wall({ price: first + i, lifetime_sec: lifetime }),
        ),
      });
      // The spot rows are held across the restart of the identities: 2,000 new futures prices a
      // frame, 120 frames hand out 240,000 of them.
      merger.accept(frame("global_update_spot", 119 * 2000 + 1000, 50), 0);
      for (let n = 0; n < 120; n++) merger.accept(frame("global_update", n * 2000, 5), 0);
      const merged = merger.merged(0, 0);
      expect(merged.count).toBe(3000);
      const lifetimes = new Map(merged.data.map((w) => [w.price, w.lifetime_sec]));
      expect([lifetimes.get(238_000), lifetimes.get(239_000), lifetimes.get(240_999)]).toEqual([
        5, 50, 50,
      ]);
    },
  );
});
