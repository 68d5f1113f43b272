// The radar stream's work per scanner frame: five venues' frames of 2,000 walls each are held,
// and every new frame (already parsed by the socket) is read record by record and merged with the
// others into one list, which the screener then counts per coin with the radar's thresholds. The
// goal is at most 2 ms a frame for both together; the reference beside it is a bare JSON.parse of
// the same frame's text, measured in the same run, for scale.

import { bench, describe } from "vitest";
import { panelDefaults } from "../../prefs/panelSettings";
import { WallMerger } from "./radarStream";
import { wallCounts } from "./radarTable";

const TYPES = [
  "global_update",
  "global_update_bybit",
  "global_update_okx",
  "global_update_bitget",
  "global_update_spot",
];
const WALLS = 2000;
const COINS = 600;

// A fixed pseudo-random sequence, so every run merges the same walls.
let seed = 7;
const rnd = () => (seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31) / 2 ** 31;

function frameText(type: string): string {
  const data = [];
  for (let i = 0; i < WALLS; i++) {
    const coin = Math.floor(rnd() * COINS);
    const price = Math.round((1 + coin) * (1 + rnd() / 10) * 100) / 100;
    data.push({
      symbol: `C${coin}USDT`,
      side: rnd() < 0.5 ? "bid" : "ask",
      price,
      quantity: Math.round(rnd() * 1e5),
      value_usd: Math.round(50_000 + rnd() * 5e6),
      distance_pct: (rnd() - 0.5) * 10,
      intensity: rnd() * 5,
      zscore: rnd() * 8,
      lifetime_sec: Math.floor(rnd() * 3600),
      mid_price: price,
    });
  }
  return JSON.stringify({ type, ts: 1_700_000_000_000, count: WALLS, data });
}

const TEXTS = TYPES.map(frameText);
const FRAMES: unknown[] = TEXTS.map((t) => JSON.parse(t));
const merger = new WallMerger();
for (const frame of FRAMES) merger.accept(frame, 0);
const MERGED = merger.merged(0, 0).data;

const spent = new Map<string, { runs: number; ms: number }>();
const perFrame = (name: string) => {
  const s = spent.get(name);
  return s && s.runs > 0 ? s.ms / s.runs : 0;
};

function timed(name: string, work: () => void): () => void {
  const acc = { runs: 0, ms: 0 };
  spent.set(name, acc);
  return () => {
    const t0 = performance.now();
    work();
    acc.ms += performance.now() - t0;
    acc.runs++;
  };
}

const measured = (name: string, report?: () => void) => ({
  setup: (_task: unknown, mode?: string) => {
    const acc = spent.get(name);
    if (mode === "run" && acc) {
      acc.runs = 0;
      acc.ms = 0;
    }
  },
  teardown: (_task: unknown, mode?: string) => {
    if (mode === "run") report?.();
  },
});

let next = 0;
let listed = 0;
let counted = 0;
const RADAR = panelDefaults().radar;
const SCOPE = {
  isHidden: (symbol: string) => symbol === "C7USDT",
  venues: new Set(["binance", "bybit", "okx", "bitget"]),
};

describe(`radar merge: ${TYPES.length} frame types of ${WALLS} walls over ${COINS} coins`, () => {
  bench(
    "reference: JSON.parse of one frame",
    timed("reference", () => {
      JSON.parse(TEXTS[next++ % TEXTS.length]!);
    }),
    measured("reference"),
  );
  bench(
    "read + merge of one frame",
    timed("merge", () => {
      merger.accept(FRAMES[next++ % FRAMES.length], 0);
      listed = merger.merged(0, 0).count;
    }),
    measured("merge"),
  );
  bench(
    "the screener's wall count of the merged list",
    timed("count", () => {
      counted = wallCounts(MERGED, SCOPE, RADAR).size;
    }),
    measured("count", () =>
      console.log(
        `radar merge: ${perFrame("merge").toFixed(3)} ms a frame (${listed} walls listed) + the ` +
          `screener's count over ${counted} coins ${perFrame("count").toFixed(3)} ms = ` +
          `${(perFrame("merge") + perFrame("count")).toFixed(3)} ms (goal ≤ 2 ms); reference, ` +
          `JSON.parse alone: ${perFrame("reference").toFixed(3)} ms`,
      ),
    ),
  );
});
