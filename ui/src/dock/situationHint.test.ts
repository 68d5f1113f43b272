import { describe, expect, it } from "vitest";
import type { SymbolRequest } from "../services/shellRequests";
import { situationPreviewLines } from "../terminal/ladder/ladderForeground";
import { NO_HINT, nextHeldHint, previewOf, type HeldHint } from "./situationHint";

const hint = { symbol: "ETHUSDT", side: "LONG", entry: 100, sl: 90, tp: 110, tps: [110, 120] };
const jump: SymbolRequest = { symbol: "ETHUSDT", nonce: 1, situation: hint };
const plain: SymbolRequest = { symbol: "SOLUSDT", nonce: 2 };

/** Feeds the dock's renders one by one: [request, handled before, active symbol]. */
function run(steps: [SymbolRequest | null, boolean, string | null][]): (HeldHint["hint"] | null)[] {
  let held = NO_HINT;
  return steps.map(([req, handled, active]) => {
    held = nextHeldHint(held, req, handled, active);
    return held.hint;
  });
}

describe("the dock's situation hint", () => {
  it.each([
    [
      "waits for its symbol, then is dropped when another symbol becomes active",
      [
        [jump, false, "BTCUSDT"],
        [jump, false, "ETHUSDT"],
        [jump, false, "BTCUSDT"],
        [jump, false, "ETHUSDT"],
      ],
      [hint, hint, null, null],
    ],
    [
      "a later request without an idea replaces it",
      [
        [jump, false, "ETHUSDT"],
        [plain, false, "SOLUSDT"],
      ],
      [hint, null],
    ],
    [
      "a request an earlier mount of the dock handled holds nothing",
      [[jump, true, "ETHUSDT"]],
      [null],
    ],
  ] as const)("%s", (_name, steps, want) => {
    expect(run(steps as unknown as [SymbolRequest | null, boolean, string | null][])).toEqual(want);
  });

  it("keeps the same object while nothing changes, so the dock does not render again", () => {
    const held = nextHeldHint(NO_HINT, jump, false, "ETHUSDT");
    expect(nextHeldHint(held, jump, false, "ETHUSDT")).toBe(held);
  });
});

describe("the dock's journal trade", () => {
  const trade = {
    symbol: "ETHUSDT",
    side: "LONG" as const,
    entry: 100,
    exit: 110,
    openTime: 1_000_000,
    closeTime: 2_000_000,
  };
  const tradeJump: SymbolRequest = { symbol: "ETHUSDT", nonce: 3, trade };
  const held = (steps: [SymbolRequest | null, boolean, string | null][]) => {
    let h = NO_HINT;
    return steps.map(([req, handled, active]) => {
      h = nextHeldHint(h, req, handled, active);
      return h.trade;
    });
  };
  it.each([
    [
      "waits for its symbol and is dropped with it, as an idea is",
      [
        [tradeJump, false, "BTCUSDT"],
        [tradeJump, false, "ETHUSDT"],
        [tradeJump, false, "BTCUSDT"],
        [tradeJump, false, "ETHUSDT"],
      ],
      [trade, trade, null, null],
    ],
    [
      "a later plain request replaces it",
      [
        [tradeJump, false, "ETHUSDT"],
        [plain, false, "SOLUSDT"],
      ],
      [trade, null],
    ],
    ["an idea's jump holds no trade", [[jump, false, "ETHUSDT"]], [null]],
    ["a request handled by an earlier mount holds nothing", [[tradeJump, true, "ETHUSDT"]], [null]],
  ] as const)("%s", (_name, steps, want) => {
    expect(held(steps as unknown as [SymbolRequest | null, boolean, string | null][])).toEqual(
      want,
    );
  });
});

describe("the ladder's preview of an idea", () => {
  it.each([
    [
      "several targets are numbered",
      previewOf(hint),
      0,
      ["ENTRY 100", "SL 90", "TP1 110", "TP2 120"],
    ],
    [
      "a single target and no stop",
      previewOf({ ...hint, sl: null, tps: [] }),
      0,
      ["ENTRY 100", "TP 110"],
    ],
    ["nothing once a position is open", previewOf(hint), -0.5, []],
    ["nothing without an idea", previewOf(null), 0, []],
  ])("%s", (_name, preview, size, want) => {
    expect(situationPreviewLines(preview, size).map((l) => `${l.label} ${l.price}`)).toEqual(want);
  });
});
