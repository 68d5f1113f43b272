// @vitest-environment node
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { parseFpMinute } from "./footprintHistory";
import type { FpMinute } from "./footprintMath";
import { defaultHistoryEnv, MinuteHistory } from "./minuteHistory";

const H = 3600;
const NOW = 1_700_000_000;

/** A service that records every request and answers as told. */
let server: Server;
let base = "";
const asked: { path: string; venue: string; from: number; to: number }[] = [];
let answer: { status: number; body: string } = { status: 200, body: '{"minutes":[]}' };

beforeAll(async () => {
  server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://x");
    asked.push({
      path: url.pathname,
      venue: url.searchParams.get("venue") ?? "",
      from: Number(url.searchParams.get("from")),
      to: Number(url.searchParams.get("to")),
    });
    res.writeHead(answer.status, { "content-type": "application/json" });
    res.end(answer.body);
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((done) => server.close(() => done())));

function store() {
  const clock = { ms: NOW * 1000 };
  const h = new MinuteHistory<FpMinute>("/market/fp-minutes/", parseFpMinute, {
    now: () => clock.ms,
    base: () => base,
    getJson: defaultHistoryEnv.getJson,
  });
  return { h, clock };
}

/** Touches once, waits until that load (if any) has answered and says how many requests went. */
async function touch(h: MinuteHistory<FpMinute>, need: number): Promise<number> {
  const before = asked.length;
  h.touch("binance", "BTC/USDT", need);
  await h.idle();
  return asked.length - before;
}

describe("footprint history loads", () => {
  it("asks the last 6 h, then 12 h chunks back to 8 days, then polls every 60 s", async () => {
    answer = { status: 200, body: '{"minutes":[]}' };
    asked.length = 0;
    const { h, clock } = store();
    expect(await touch(h, NOW)).toBe(1);
    expect(asked[0]).toEqual({
      path: "/market/fp-minutes/BTC%2FUSDT",
      venue: "binance",
      from: NOW - 6 * H,
      to: NOW,
    });
    expect(await touch(h, NOW - H)).toBe(0);

    // The view reaches left: 12 h chunks until the 8 days the service keeps.
    for (let i = 0; i < 20; i++) await touch(h, NOW - 30 * 24 * H);
    const chunks = asked.slice(1);
    expect(chunks[0]).toMatchObject({ from: NOW - 18 * H, to: NOW - 6 * H - 1 });
    expect(chunks[1]).toMatchObject({ from: NOW - 30 * H, to: NOW - 18 * H - 1 });
    expect(chunks.at(-1)).toMatchObject({ from: NOW - 8 * 24 * H });
    expect(chunks).toHaveLength(16);

    clock.ms += 59_000;
    expect(await touch(h, NOW)).toBe(0);
    clock.ms += 2_000;
    expect(await touch(h, NOW)).toBe(1);
    expect(asked.at(-1)).toMatchObject({ from: NOW - 120, to: NOW + 61 });
  });

  it("a near need loads no chunk", async () => {
    asked.length = 0;
    const { h } = store();
    await touch(h, NOW);
    expect(await touch(h, NOW - 6 * H - 60)).toBe(0);
    expect(await touch(h, NOW - 6 * H - 61)).toBe(1);
  });

  it.each([
    ["a 500", { status: 500, body: '{"error":"x"}' }],
    ["an unreadable answer", { status: 200, body: "<html>" }],
    ["an answer without a list", { status: 200, body: '{"rows":[]}' }],
  ])("backs off 30 s after %s and keeps the range", async (_name, failure) => {
    asked.length = 0;
    answer = failure;
    const { h, clock } = store();
    expect(await touch(h, NOW)).toBe(1);
    clock.ms += 29_000;
    expect(await touch(h, NOW)).toBe(0);
    answer = { status: 200, body: '{"minutes":[]}' };
    clock.ms += 2_000;
    expect(await touch(h, NOW)).toBe(1);
    // The range was still empty: the retry asks the first 6 h again.
    expect(asked.at(-1)).toMatchObject({ from: NOW + 31 - 6 * H, to: NOW + 31 });
  });

  it("skips a malformed minute or row alone and replaces a minute sent again", async () => {
    asked.length = 0;
    const good = { t: NOW - 120, b: 5, o: 1, h: 2, l: 0.5, c: 1.5, r: [[1, 2, 3]] };
    answer = {
      status: 200,
      body: JSON.stringify({
        minutes: [
          good,
          { t: NOW - 60, b: "5", o: 1, h: 1, l: 1, c: 1, r: [] },
          { t: NOW, b: 5, o: 1, h: 1, l: 1, c: 1, r: [[2, 1, "x"], [3, 4, 5], "y"] },
          null,
        ],
      }),
    };
    const { h, clock } = store();
    await touch(h, NOW);
    expect(h.minute("binance", "BTC/USDT", NOW - 120)?.rows).toEqual([[1, 2, 3]]);
    expect(h.minute("binance", "BTC/USDT", NOW - 60)).toBeUndefined();
    expect(h.minute("binance", "BTC/USDT", NOW)?.rows).toEqual([[3, 4, 5]]);

    answer = { status: 200, body: JSON.stringify({ minutes: [{ ...good, r: [[9, 9, 9]] }] }) };
    clock.ms += 61_000;
    await touch(h, NOW);
    expect(h.minute("binance", "BTC/USDT", NOW - 120)?.rows).toEqual([[9, 9, 9]]);
    expect(h.minutes("binance", "BTC/USDT").map((m) => m.t)).toEqual([NOW - 120, NOW]);
  });
});
