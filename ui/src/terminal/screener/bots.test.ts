/// <reference types="node" />
// The bot registry: local reports from the ladders, the service's answers from a real HTTP server
// on loopback, the 5-minute life of a local sighting on a hand-moved clock.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ManualClock } from "../../shared/manualClock";
import { until } from "../radar/scriptedScanner";
import { createBotRegistry, LOCAL_TTL_MS, SERVER_POLL_MS, type BotRegistry } from "./bots";

let clock: ManualClock;
let bots: BotRegistry;
let notified = 0;

// The service: every GET answers the next scripted reply (the last one repeats).
let replies: { status: number; body: unknown; held?: Promise<void> }[] = [];
let paths: string[] = [];
let server: Server;
let origin = "";

beforeAll(async () => {
  server = createServer((req, res) => {
    paths.push(`${req.method} ${req.url}`);
    const reply = replies.length > 1 ? replies.shift()! : replies[0]!;
    res.statusCode = reply.status;
    void (reply.held ?? Promise.resolve()).then(() => res.end(JSON.stringify(reply.body)));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

let answered = 0;
const request = async (path: string) => {
  const res = await fetch(origin + path);
  const body = (await res.json()) as unknown;
  answered += 1;
  if (!res.ok) throw new Error(`status ${res.status}`);
  return body;
};

beforeEach(() => {
  clock = new ManualClock();
  bots = createBotRegistry(clock, request);
  notified = 0;
  bots.subscribeBots(() => (notified += 1));
  replies = [];
  paths = [];
  answered = 0;
});

const run = (count: number, usd: number, side: "buy" | "sell" = "buy") => ({
  count,
  usd,
  gapMs: 1500,
  side,
});
const row = (symbol: string, over: Record<string, unknown> = {}) => ({
  symbol,
  side: "sell",
  usd: 2000,
  gapMs: 900,
  count: 40,
  firstSeen: 1,
  lastSeen: 2,
  ...over,
});

describe("local bot reports", () => {
  it("a sighting lives 5 minutes after its last report", () => {
    bots.reportLocalBot("SOLUSDT", run(10, 500));
    const first = clock.now();
    clock.advance(60_000);
    bots.reportLocalBot("SOLUSDT", run(12, 500));
    expect(bots.botFor("SOLUSDT")).toMatchObject({
      totalUsd: 6000,
      firstSeen: first,
      lastSeen: first + 60_000,
      source: "local",
    });
    clock.advance(LOCAL_TTL_MS);
    expect([bots.allBots().length, bots.botCoverage().localSymbols]).toEqual([1, 1]);
    clock.advance(1000);
    expect([bots.botFor("SOLUSDT"), bots.allBots(), bots.botCoverage()]).toEqual([
      null,
      [],
      { serverBacked: false, localSymbols: 0 },
    ]);
  });

  it("the end of a run removes the sighting; an unknown symbol's end changes nothing", () => {
    bots.reportLocalBot("SOLUSDT", run(10, 500));
    bots.reportLocalBot("SOLUSDT", null);
    bots.reportLocalBot("XRPUSDT", null);
    expect([bots.botFor("SOLUSDT"), notified]).toEqual([null, 2]);
  });

  it("lists every fresh sighting, the largest total first", () => {
    bots.reportLocalBot("AUSDT", run(10, 100));
    bots.reportLocalBot("BUSDT", run(10, 1000, "sell"));
    bots.applyServerBots([row("CUSDT", { count: 3, usd: 2000 })]);
    expect(bots.allBots().map((b) => [b.symbol, b.totalUsd])).toEqual([
      ["BUSDT", 10_000],
      ["CUSDT", 6000],
      ["AUSDT", 1000],
    ]);
  });
});

describe("service sightings", () => {
  it("outrank local reports; an answer without a symbol drops only that server sighting", () => {
    bots.reportLocalBot("SOLUSDT", run(10, 500));
    bots.applyServerBots([row("BTCUSDT"), row("SOLUSDT")]);
    bots.reportLocalBot("BTCUSDT", run(1, 1));
    bots.reportLocalBot("BTCUSDT", null);
    expect(bots.botFor("BTCUSDT")).toMatchObject({ source: "server", totalUsd: 80_000 });
    expect(bots.botFor("SOLUSDT")?.source).toBe("server");

    bots.reportLocalBot("ETHUSDT", run(5, 100));
    bots.applyServerBots([row("SOLUSDT")]);
    expect([bots.botFor("BTCUSDT"), bots.botFor("ETHUSDT")?.source]).toEqual([null, "local"]);
    bots.reportLocalBot("BTCUSDT", run(2, 10));
    expect(bots.botFor("BTCUSDT")?.source).toBe("local");
    expect(bots.botCoverage()).toEqual({ serverBacked: true, localSymbols: 2 });
  });

  it.each([
    ["a lower-case symbol", { symbol: "solusdt" }],
    ["an unknown side", { side: "long" }],
    ["a count sent as text", { count: "40" }],
    ["a missing gap", { gapMs: undefined }],
    ["a total that is not finite", { usd: Number.POSITIVE_INFINITY }],
  ])("drops a row with %s", (_name, over) => {
    bots.applyServerBots([row("BTCUSDT"), row("SOLUSDT", over)]);
    expect(bots.allBots().map((b) => b.symbol)).toEqual(["BTCUSDT"]);
  });
});

describe("the service poll", () => {
  it("asks /market/bots at once and every 20 s; a failed poll keeps what is known", async () => {
    replies = [
      { status: 200, body: { bots: [row("BTCUSDT")] } },
      { status: 500, body: { error: "down" } },
      { status: 200, body: { nothing: true } },
      { status: 200, body: { bots: [] } },
    ];
    const stop = bots.startServerBotFeed();
    await until(() => bots.botFor("BTCUSDT") !== null, "the first answer");
    expect(paths).toEqual(["GET /market/bots"]);
    clock.advance(SERVER_POLL_MS);
    clock.advance(SERVER_POLL_MS);
    await until(() => paths.length === 3, "two more polls");
    clock.advance(SERVER_POLL_MS);
    await until(() => bots.botFor("BTCUSDT") === null, "the empty answer");
    stop();
    clock.advance(SERVER_POLL_MS * 3);
    expect([paths.length, clock.pending]).toEqual([4, 0]);
  });

  it("an answer overtaken by a later one changes nothing", async () => {
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    replies = [
      { status: 200, body: { bots: [row("BTCUSDT")] }, held },
      { status: 200, body: { bots: [row("ETHUSDT")] } },
    ];
    const stop = bots.startServerBotFeed();
    await until(() => paths.length === 1, "the first poll");
    clock.advance(SERVER_POLL_MS);
    await until(() => bots.botFor("ETHUSDT") !== null, "the second answer");
    release();
    // The registry handles an answer in the microtasks right after it is read, before the
    // timer that sees the count runs.
    await until(() => answered === 2, "the first answer, late");
    expect([bots.botFor("BTCUSDT"), bots.botFor("ETHUSDT")?.source]).toEqual([null, "server"]);
    stop();
  });

  it("runs once per page: a second start returns a stop that does nothing", async () => {
    replies = [{ status: 200, body: { bots: [] } }];
    const stop = bots.startServerBotFeed();
    const again = bots.startServerBotFeed();
    await until(() => bots.botCoverage().serverBacked, "the first answer");
    again();
    expect(clock.pending).toBe(1);
    stop();
    expect(clock.pending).toBe(0);
    const restarted = bots.startServerBotFeed();
    expect(clock.pending).toBe(1);
    restarted();
  });
});
