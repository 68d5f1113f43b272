// @vitest-environment node
// The impulse store against a scripted scanner socket on loopback, its timers on a hand-moved
// clock.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ManualClock } from "../../shared/manualClock";
import { RECONNECT_MS } from "../radar/scannerSocket";
import { installWebSocket, ScriptedScanner, until } from "../radar/scriptedScanner";
import { createImpulseStore, readImpulse, TTL_MS, type ImpulseStore } from "./impulses";

installWebSocket();

const NOW = 1_700_000_000_000;

describe("reading impulse frames", () => {
  it.each<[string, Record<string, unknown>, unknown]>([
    [
      "a Binance impulse in ms",
      { type: "impulse", symbol: "SOLUSDT", change_pct: 2.5, ts: NOW - 5 },
      { symbol: "SOLUSDT", changePct: 2.5, ts: NOW - 5, venue: "binance" },
    ],
    [
      "ts 1,700,000,000 read as seconds",
      { type: "impulse_bybit", symbol: "SOLUSDT", changePct: -3, ts: 1_700_000_000 },
      { symbol: "SOLUSDT", changePct: -3, ts: 1_700_000_000_000, venue: "bybit" },
    ],
    [
      "no ts: now",
      { type: "impulse_", symbol: "SOLUSDT", change_pct: 1, price: 150.5 },
      { symbol: "SOLUSDT", changePct: 1, ts: NOW, venue: "binance", price: 150.5 },
    ],
    [
      "a ts that is text: now",
      { type: "impulse_okx", symbol: "SOLUSDT", change_pct: 1, ts: "soon" },
      { symbol: "SOLUSDT", changePct: 1, ts: NOW, venue: "okx" },
    ],
    ["another frame type", { type: "impulsive", symbol: "SOLUSDT", change_pct: 1 }, null],
    ["a wall frame", { type: "global_update", symbol: "SOLUSDT", change_pct: 1 }, null],
    ["a malformed symbol", { type: "impulse", symbol: "sol", change_pct: 1 }, null],
    ["a change sent as text", { type: "impulse", symbol: "SOLUSDT", change_pct: "1" }, null],
    ["a price of 0", { type: "impulse", symbol: "SOLUSDT", change_pct: 1, price: 0 }, null],
  ])("%s", (_name, frame, impulse) => {
    expect(readImpulse(frame, NOW)).toEqual(impulse);
  });
});

describe("the impulse stream", () => {
  let scanner: ScriptedScanner;
  let clock: ManualClock;
  let store: ImpulseStore;
  let cues = 0;

  beforeEach(async () => {
    scanner = await ScriptedScanner.start();
    clock = new ManualClock(NOW);
    cues = 0;
    store = createImpulseStore({ clock, url: scanner.url, cue: () => (cues += 1) });
  });
  afterEach(() => scanner.stop());

  const impulse = (symbol: string, changePct: number, atSec: number) => ({
    type: "impulse",
    symbol,
    change_pct: changePct,
    ts: NOW + atSec * 1000,
  });

  it("keeps a developing move's peak, cues each episode once, and forgets after an hour", async () => {
    let changes = 0;
    const off = store.subscribeImpulses(() => (changes += 1));
    await until(() => scanner.open === 1, "the stream to open");
    scanner.send(impulse("SOLUSDT", 2, 0));
    scanner.send(impulse("SOLUSDT", 3, 20));
    scanner.send(impulse("SOLUSDT", 2.5, 30));
    scanner.send(impulse("ETHUSDT", -4, 30));
    await until(() => changes === 3, "the ETH impulse");
    expect([store.impulseFor("SOLUSDT")?.changePct, cues]).toEqual([3, 2]);
    scanner.send(impulse("SOLUSDT", 1, 70));
    await until(() => changes === 4, "the new episode");
    expect([store.impulseFor("SOLUSDT")?.changePct, cues]).toEqual([1, 3]);
    expect(store.allImpulses().map((i) => i.symbol)).toEqual(["ETHUSDT", "SOLUSDT"]);
    clock.advance(30_000 + TTL_MS - 1);
    expect(store.impulseFor("ETHUSDT")?.changePct).toBe(-4);
    clock.advance(1);
    expect([store.impulseFor("ETHUSDT"), store.allImpulses().length]).toEqual([null, 1]);
    off();
  });

  it("is open exactly while someone listens, and comes back 3 s after a loss", async () => {
    const offA = store.subscribeImpulses(() => {});
    const offB = store.subscribeImpulses(() => {});
    await until(() => scanner.open === 1, "the stream to open");
    expect(scanner.requests).toHaveLength(1);
    scanner.dropAll();
    await until(() => clock.pending === 1, "the reconnection timer");
    clock.advance(RECONNECT_MS);
    await until(() => scanner.open === 1, "the stream to come back");
    offA();
    offA();
    expect(scanner.open).toBe(1);
    offB();
    await until(() => scanner.open === 0, "the stream to close");
    expect(clock.pending).toBe(0);
    const offC = store.subscribeImpulses(() => {});
    await until(() => scanner.open === 1, "the stream to open again");
    expect(scanner.requests).toHaveLength(3);
    offC();
  });
});
