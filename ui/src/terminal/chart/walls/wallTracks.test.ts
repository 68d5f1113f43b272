import { describe, expect, it } from "vitest";
import {
  WallTracker,
  drawableWalls,
  updateWallTracks,
  wallShapes,
  wallValueText,
  type WallInput,
  type WallTrack,
  type WallTrackStore,
} from "./wallTracks";

const wall = (side: "bid" | "ask", price: number, extra: Partial<WallInput> = {}): WallInput => ({
  symbol: "BTCUSDT",
  side,
  price,
  value_usd: 500_000,
  zscore: 6,
  lifetime_sec: 0,
  ...extra,
});

const states = (tracks: readonly WallTrack[]) =>
  tracks.map((t) => `${t.key}:${t.alive ? "alive" : `gone@${t.lastSeenMs}`}`);

describe("wall lifetime", () => {
  // Seen in the snapshot at 0, missing from the one at 1000 (which still carries another wall).
  it.each([
    [1000, ["bid|100:alive"]],
    [4000, ["bid|100:alive"]],
    [4001, ["bid|100:gone@0"]],
    [600_000, ["bid|100:gone@0"]],
    [600_001, []],
  ])("a wall present then absent, seen at %i ms: %j", (now, expected) => {
    const store: WallTrackStore = new Map();
    updateWallTracks(store, [wall("bid", 100), wall("ask", 110)], 0, 5, 0);
    updateWallTracks(store, [wall("ask", 110)], 1000, 5, 1000);
    const tracks = updateWallTracks(store, [wall("ask", 110)], now, 5, 1000);
    expect(states(tracks).filter((s) => s.startsWith("bid"))).toEqual(expected);
  });

  it.each([
    [1000, "alive"],
    [4000, "alive"],
    [4001, "vanished"],
    [60_000, "vanished"],
  ])("a frozen feed (one list since 0) at %i ms reads every wall %s", (now, verdict) => {
    const tracker = new WallTracker();
    const frozen = [wall("bid", 100), wall("ask", 110), wall("bid", 95)];
    for (let t = 0; t <= now; t += 1000) {
      tracker.receive("BTCUSDT", frozen, t);
      tracker.tracks(t, 5);
    }
    const tracks = tracker.tracks(now, 5);
    expect(tracks).toHaveLength(3);
    expect(tracks.every((t) => t.alive === (verdict === "alive"))).toBe(true);
  });

  it("a fresh list of the same walls keeps them alive; a symbol switch forgets them", () => {
    const tracker = new WallTracker();
    for (let t = 0; t <= 60_000; t += 1000) tracker.receive("BTCUSDT", [wall("bid", 100)], t);
    expect(states(tracker.tracks(60_000, 5))).toEqual(["bid|100:alive"]);
    tracker.receive("ETHUSDT", [], 61_000);
    expect(tracker.tracks(61_000, 5)).toEqual([]);
  });

  it.each([
    [5, 5],
    [1, 1],
    [0, 8],
  ])("with a limit of %i, %i vanished walls stay per side, the latest ones", (limit, kept) => {
    const store: WallTrackStore = new Map();
    // Eight walls a side, each pulled one snapshot after the one before; one alive wall a side.
    const live = [wall("bid", 50), wall("ask", 150)];
    for (let i = 0; i < 8; i++) {
      const resting = [];
      for (let j = i; j < 8; j++) resting.push(wall("bid", 90 - j), wall("ask", 110 + j));
      updateWallTracks(store, [...live, ...resting], i * 1000, limit, i * 1000);
    }
    const tracks = updateWallTracks(store, live, 20_000, limit, 20_000);
    for (const side of ["bid", "ask"] as const) {
      const gone = tracks.filter((t) => t.side === side && !t.alive);
      expect(gone).toHaveLength(kept);
      // The most recently vanished were last seen latest: walls 7, 6, 5 … of the side.
      const lastSeen = gone.map((t) => t.lastSeenMs).sort((a, b) => b - a);
      expect(lastSeen).toEqual([7000, 6000, 5000, 4000, 3000, 2000, 1000, 0].slice(0, kept));
      expect(tracks.filter((t) => t.side === side && t.alive)).toHaveLength(1);
    }
  });

  it("a wall is born when it started resting, never before the epoch, and keeps that birth", () => {
    const store: WallTrackStore = new Map();
    updateWallTracks(
      store,
      [wall("bid", 100, { lifetime_sec: 30 }), wall("ask", 120, { lifetime_sec: 500 })],
      400_000,
      5,
      100_000,
    );
    const later = updateWallTracks(
      store,
      [wall("bid", 100, { lifetime_sec: 31, value_usd: 9e6, zscore: 12 })],
      101_000,
      5,
      101_000,
    );
    // Ordered by birth: the ask's clamped birth of 0 comes first.
    expect(later.map((t) => [t.key, t.bornMs])).toEqual([
      ["ask|120", 0],
      ["bid|100", 70_000],
    ]);
    expect(later[1]).toMatchObject({ valueUsd: 9e6, zscore: 12, lastSeenMs: 101_000 });
  });

  it("a wall without a positive price is never tracked", () => {
    const store: WallTrackStore = new Map();
    expect(updateWallTracks(store, [wall("bid", 0), wall("ask", -1)], 0, 5, 0)).toEqual([]);
  });
});

describe("which walls a chart draws", () => {
  it.each([
    ["no venue (USD-M)", { venue: undefined }, true],
    ["binance", { venue: "binance" }, true],
    ["spot", { venue: "spot" }, true],
    ["bybit, the chart's own book there", { venue: "bybit" }, true],
    ["okx, the chart's own book there", { venue: "okx" }, true],
    ["another coin's, left over from before a switch", { symbol: "ETHUSDT" }, false],
  ])("a wall of %s is drawn: %s", (_what, over, drawn) => {
    const w = { symbol: "BTCUSDT", venue: undefined, price: 100, value_usd: 1e6, ...over };
    expect(drawableWalls([w], "BTCUSDT")).toHaveLength(drawn ? 1 : 0);
  });

  it("with a confirm function only the walls the book stands behind", () => {
    const walls = [
      { symbol: "BTCUSDT", price: 100, value_usd: 1e6 },
      { symbol: "BTCUSDT", price: 101, value_usd: 2e6 },
    ];
    expect(drawableWalls(walls, "BTCUSDT", (p) => p === 101)).toEqual([walls[1]]);
  });

  it.each([
    [1_250_000, "$1.25M"],
    [1_000_000, "$1.00M"],
    [999_999, "$1000K"],
    [250_400, "$250K"],
    [1000, "$1K"],
    [999.6, "$1000"],
    [42, "$42"],
  ])("%d dollars read %s", (usd, text) => {
    expect(wallValueText(usd)).toBe(text);
  });
});

describe("wall shapes", () => {
  // One second per pixel from 0; price 100 at y 0 down one pixel per cent.
  const frame = {
    width: 600,
    paneHeight: 340,
    xPos: (t: number) => t,
    yPos: (p: number) => (100 - p) * 100,
    // The labels' 10 px monospaced face.
    measure: (text: string) => text.length * 6,
  };
  const track = (over: Partial<WallTrack>): WallTrack => ({
    key: "bid|99",
    price: 99,
    side: "bid",
    valueUsd: 2_500_000,
    zscore: 9,
    bornMs: 100_000,
    lastSeenMs: 400_000,
    alive: true,
    ...over,
  });

  it.each([
    [
      "a live wall runs to the right edge, labelled with its z-score",
      track({}),
      { x0: 100, x1: 600, label: { text: "BID $2.50M · z9.0", x: 600 } },
    ],
    [
      "a short live line drops the z-score and sits inside the right edge",
      track({ bornMs: 500_000, side: "ask", key: "ask|99" }),
      { x0: 500, x1: 600, label: { text: "ASK $2.50M", x: 596 } },
    ],
    [
      "a vanished wall ends at its last sighting and carries no label",
      track({ alive: false }),
      { x0: 100, x1: 400, label: null },
    ],
    [
      "a birth left of the view is clamped to the plot",
      track({ bornMs: -50_000 }),
      { x0: 0, x1: 600 },
    ],
  ])("%s", (_what, t, expected) => {
    const [shape] = wallShapes([t], frame);
    expect(shape).toMatchObject({ y: 100, ...expected });
  });

  it("labels of walls a few ticks apart are stacked clear of each other", () => {
    const near = [
      track({ key: "ask|98.96", price: 98.96, side: "ask" }),
      track({ key: "ask|99", price: 99 }),
      track({ key: "bid|98.99", price: 98.99 }),
    ];
    const baselines = wallShapes(near, frame)
      .map((s) => s.label!.y)
      .sort((a, b) => a - b);
    // Lines at y 100, 101 and 104 want baselines 96, 97 and 100: the top one keeps its place,
    // each next one sits 12 + 2 px below it.
    expect(baselines).toEqual([96, 110, 124]);
  });

  it.each([
    [
      "a label above the pane's top is moved down into it",
      [track({ key: "bid|99.99", price: 99.99 })],
      [12],
    ],
    [
      "a label pushed below the pane by the ones above it is not drawn",
      [
        track({ key: "bid|96.75", price: 96.75 }),
        track({ key: "bid|96.74", price: 96.74 }),
        track({ key: "bid|96.73", price: 96.73 }),
      ],
      [321, 335, null],
    ],
  ])("%s", (_what, tracks, baselines) => {
    expect(wallShapes(tracks, frame).map((s) => s.label?.y ?? null)).toEqual(baselines);
  });

  it.each([
    ["z 3 and below: the faintest line", 2, true, 0.14, 6],
    ["z 15 and above: the boldest line", 20, true, 0.64, 14],
    ["z 9: half way", 9, true, 0.39, 10],
    ["a vanished wall at 40 %", 15, false, 0.64 * 0.4, 14],
  ])("%s", (_what, zscore, alive, opacity, band) => {
    const [shape] = wallShapes([track({ zscore, alive })], frame);
    expect(shape!.lineOpacity).toBeCloseTo(opacity, 6);
    expect(shape!.bandHeight).toBeCloseTo(band, 6);
  });

  it.each([
    ["above the pane", 100.5],
    ["in the volume pane", 96.5],
  ])("a wall %s is not drawn", (_what, price) => {
    expect(wallShapes([track({ price })], frame)).toEqual([]);
  });

  it("a vanished wall that ended before the view is not drawn", () => {
    expect(
      wallShapes([track({ bornMs: -90_000, lastSeenMs: -10_000, alive: false })], frame),
    ).toEqual([]);
  });
});
