import { describe, expect, it } from "vitest";
import { ndjsonToFrames } from "./frames";

type Row = [string | number, string | number];

const depth = (E: number, b: Row[], a: Row[]) => ({ e: "depthUpdate", E, T: E, b, a });
const enveloped = (data: object) =>
  JSON.stringify({ stream: "btcusdt@depth@100ms", data: data as unknown });
/** n levels one tick apart on each side of 100, quantity 1. */
const levels = (n: number, from: number, dir: 1 | -1): Row[] =>
  Array.from({ length: n }, (_, i) => [String(Math.round((from + dir * i * 0.1) * 10) / 10), "1"]);
const book4 = (E: number) => depth(E, levels(4, 99.9, -1), levels(4, 100.1, 1));

describe("ndjsonToFrames", () => {
  it("reads a bare event like an enveloped one, skipping blank and unreadable lines", () => {
    const trade = { e: "aggTrade", E: 5, T: 4, p: "100.5", q: "2", m: false };
    const bare = ndjsonToFrames([JSON.stringify(book4(300)), JSON.stringify(trade)].join("\n"));
    const wrapped = ndjsonToFrames([
      "",
      "not json {",
      enveloped(book4(300)),
      "   ",
      enveloped(trade),
      "42",
    ]);
    expect(bare).toEqual(wrapped);
    expect(bare.map((f) => [f.ts, f.book !== undefined, f.trade?.price])).toEqual([
      [4, false, 100.5],
      [300, true, undefined],
    ]);
  });

  it("starts book steps once both sides hold 4 levels, then at most one per throttle", () => {
    const frames = ndjsonToFrames(
      [
        // Three bid levels are not enough, whatever the asks hold.
        depth(250, levels(3, 99.9, -1), levels(5, 100.1, 1)),
        // The fourth bid: ready, and 400 − 0 ≥ 200, so a step at once.
        depth(400, [["99.6", "1"]], []),
        depth(500, [["99.5", "1"]], []),
        depth(599, [["99.4", "1"]], []),
        depth(600, [["99.3", "1"]], []),
      ].map(enveloped),
    );
    expect(frames.map((f) => f.ts)).toEqual([400, 600]);
  });

  it.each([
    ["exactly the throttle", 200, [200]],
    ["under the throttle", 199, []],
  ])("takes the first book step at once when its time is %s above 0", (_, ts, want) => {
    expect(ndjsonToFrames([enveloped(book4(ts))]).map((f) => f.ts)).toEqual(want);
  });

  it("keeps the 3 × depth largest levels of a side, ordered by price", () => {
    const bids: Row[] = [
      ["99", "5"],
      ["98", "1"],
      ["97", "9"],
      ["96", "2"],
      ["95", "7"],
    ];
    const asks: Row[] = [
      [101, 1],
      [102, 3],
      [103, 2],
      [104, 4],
    ];
    const [frame] = ndjsonToFrames([enveloped(depth(1000, bids, asks))], { depth: 1 });
    expect(frame?.book).toEqual({
      bids: [
        [95, 7],
        [97, 9],
        [99, 5],
      ],
      asks: [
        [102, 3],
        [103, 2],
        [104, 4],
      ],
    });
  });

  it("removes a level for a quantity of 0, below 0 or not a number, and skips bad rows", () => {
    const frames = ndjsonToFrames(
      [
        depth(1000, [...levels(6, 99.9, -1)], levels(4, 100.1, 1)),
        depth(
          1300,
          [
            ["99.9", "abc"],
            ["99.8", 0],
            ["99.7", "-1"],
            ["x", "5"],
            ["99"] as unknown as Row,
            "row" as unknown as Row,
          ],
          [],
        ),
      ].map(enveloped),
    );
    expect(frames[1]?.book?.bids.map(([p]) => p)).toEqual([99.4, 99.5, 99.6]);
  });

  it.each([
    ["quantity 0", { p: "100", q: "0" }],
    ["price not a number", { p: "x", q: "1" }],
    ["quantity not a number", { p: "100", q: "abc" }],
  ])("makes no step of a trade with %s", (_, fields) => {
    expect(ndjsonToFrames([enveloped({ e: "trade", E: 10, T: 10, m: false, ...fields })])).toEqual(
      [],
    );
  });

  it("dates a trade by T, else by E, else 0, sorting the undated first; sell when m", () => {
    const frames = ndjsonToFrames(
      [
        { e: "trade", E: 50, T: 40, p: "1", q: "1", m: true },
        { e: "trade", E: 30, p: "2", q: "1", m: false },
        { e: "aggTrade", p: "3", q: "1" },
        { e: "trade", E: 20, T: 0, p: "-4", q: "1" },
      ].map(enveloped),
    );
    expect(frames).toEqual([
      { ts: 0, trade: { price: 3, qty: 1, side: "buy", market: true } },
      { ts: 20, trade: { price: -4, qty: 1, side: "buy", market: true } },
      { ts: 30, trade: { price: 2, qty: 1, side: "buy", market: true } },
      { ts: 40, trade: { price: 1, qty: 1, side: "sell", market: true } },
    ]);
  });

  it("keeps the file order of steps of equal time", () => {
    const frames = ndjsonToFrames(
      [
        { e: "trade", T: 7, p: "1", q: "1" },
        { e: "trade", T: 3, p: "2", q: "1" },
        { e: "trade", T: 7, p: "3", q: "1" },
        { e: "trade", T: 7, p: "4", q: "1" },
      ].map(enveloped),
    );
    expect(frames.map((f) => f.trade?.price)).toEqual([2, 1, 3, 4]);
  });

  it("skips events of other kinds", () => {
    const lines = [
      enveloped({ e: "bookTicker", E: 300, b: "1", a: "2" }),
      enveloped({ e: "kline", E: 300, k: {} }),
    ];
    expect(ndjsonToFrames(lines)).toEqual([]);
  });
});
