import { describe, expect, it } from "vitest";
import {
  autoStopStep,
  gapTrailStep,
  toggleGapTrail,
  TRAIL_SPACING_MS,
  type AutoStopState,
  type GapTrail,
  type TrailContext,
} from "./autoStop";

// A long entered at 100 with its first stop at 98: one R is 2.
const longAt = (price: number) => ({
  side: "LONG" as const,
  entry: 100,
  price,
  pnlR: (price - 100) / 2,
});

/** Feeds the prices in turn and lists the stop moves. */
function movesOver(
  prices: number[],
  settings: { autoBeAtR: number; autoTrailStepR: number },
  handedOver = false,
): (number | null)[] {
  let state: AutoStopState | null = null;
  return prices.map((p) => {
    const step = autoStopStep(state, longAt(p), settings, handedOver);
    state = step.state;
    return step.moveSl;
  });
}

describe("automatic break-even and R-step trail", () => {
  it.each<[string, number[], { autoBeAtR: number; autoTrailStepR: number }, (number | null)[]]>([
    [
      "break-even once at 1 R",
      [101, 102, 102.5, 102],
      { autoBeAtR: 1, autoTrailStepR: 0 },
      [null, 100, null, null],
    ],
    [
      "a step of 1 R trails one step behind",
      [102, 106, 106.5, 108],
      { autoBeAtR: 1, autoTrailStepR: 1 },
      [100, 104, null, 106],
    ],
    [
      "the trail waits for break-even",
      [106, 108],
      { autoBeAtR: 0, autoTrailStepR: 1 },
      [null, null],
    ],
    [
      "never moves back",
      [102, 108, 104, 108],
      { autoBeAtR: 1, autoTrailStepR: 1 },
      [100, 106, null, null],
    ],
    ["both off", [102, 110], { autoBeAtR: 0, autoTrailStepR: 0 }, [null, null]],
  ])("%s", (_name, prices, settings, want) => {
    expect(movesOver(prices, settings)).toEqual(want);
  });

  it("never loosens a stop the trader already moved past the level", () => {
    const settings = { autoBeAtR: 1, autoTrailStepR: 1 };
    const be = autoStopStep(null, { ...longAt(102), sl: 101 }, settings, false);
    expect(be.moveSl).toBeNull();
    expect(be.state?.beDone).toBe(true);
    expect(autoStopStep(be.state, { ...longAt(106), sl: 101 }, settings, false).moveSl).toBe(104);
  });

  it("moves nothing while handed over or without an R basis", () => {
    expect(movesOver([102, 106], { autoBeAtR: 1, autoTrailStepR: 1 }, true)).toEqual([null, null]);
    const noBasis = { ...longAt(104), pnlR: null };
    expect(autoStopStep(null, noBasis, { autoBeAtR: 1, autoTrailStepR: 1 }, false).moveSl).toBe(
      null,
    );
  });

  it("starts over for a new entry and trails a short downwards", () => {
    const settings = { autoBeAtR: 1, autoTrailStepR: 1 };
    const first = autoStopStep(null, longAt(102), settings, false);
    const reentered = autoStopStep(
      first.state,
      { side: "LONG", entry: 101, price: 103, pnlR: 1 },
      settings,
      false,
    );
    expect(reentered.moveSl).toBe(101);
    let state: AutoStopState | null = null;
    const short = [98, 94].map((price) => {
      const step = autoStopStep(
        state,
        { side: "SHORT", entry: 100, price, pnlR: (100 - price) / 2 },
        settings,
        false,
      );
      state = step.state;
      return step.moveSl;
    });
    expect(short).toEqual([100, 96]);
  });
});

const long = { size: 1, entry: 100 };
const ctxAt = (price: number, stop: number | null, legs: TrailContext["legs"] = []) => ({
  position: long,
  price,
  stop,
  legs,
});

describe("switching gap trailing", () => {
  it.each<[string, "sl" | "tp", number | null, TrailContext, GapTrail | null, string]>([
    [
      "no position",
      "sl",
      null,
      { ...ctxAt(100, 98), position: null },
      null,
      "Needs an open position",
    ],
    ["no price", "sl", null, { ...ctxAt(100, 98), price: null }, null, "Needs an open position"],
    [
      "a stop above a long's price",
      "sl",
      null,
      ctxAt(100, 101),
      null,
      "Needs a stop on the loss side of the price",
    ],
    ["no stop", "sl", null, ctxAt(100, null), null, "Needs a stop on the loss side of the price"],
    ["no take profit", "tp", null, ctxAt(100, 98), null, "Needs a take profit"],
    [
      "no target ahead",
      "tp",
      null,
      ctxAt(100, 98, [{ price: 99, qty: 1 }]),
      null,
      "No take profit ahead of the price",
    ],
    [
      "a target without a stop",
      "tp",
      null,
      ctxAt(100, null, [{ price: 110, qty: 1 }]),
      null,
      "Needs a stop and a take profit",
    ],
    [
      "a clicked target behind the price",
      "tp",
      99,
      ctxAt(100, 98, [{ price: 99, qty: 1 }]),
      null,
      "That take profit is behind the price",
    ],
  ])("refuses %s", (_name, which, at, ctx, trail, reason) => {
    expect(toggleGapTrail(trail, which, at, ctx)).toEqual({ ok: false, reason });
  });

  it("keeps the stop's gap and switches it off again", () => {
    const on = toggleGapTrail(null, "sl", null, ctxAt(100, 98));
    expect(on).toEqual({
      ok: true,
      trail: { sl: 2, tps: [], key: "1|100" },
      message: "Stop trailing on",
      on: true,
    });
    const off = toggleGapTrail(on.ok ? on.trail : null, "sl", null, ctxAt(101, 99));
    expect(off).toEqual({ ok: true, trail: null, message: "Stop trailing off", on: false });
  });

  it("picks the target nearest the pointer, else the nearest ahead of the price", () => {
    const legs = [
      { price: 105, qty: 0.5 },
      { price: 110, qty: 0.5 },
    ];
    const near = toggleGapTrail(null, "tp", null, ctxAt(101, 98, legs));
    expect(near.ok && near.trail?.tps).toEqual([4, null]);
    const clicked = toggleGapTrail(null, "tp", 109, ctxAt(101, 98, legs));
    expect(clicked.ok && clicked.trail?.tps).toEqual([null, 9]);
    const off = toggleGapTrail(clicked.ok ? clicked.trail : null, "tp", 110, ctxAt(101, 98, legs));
    expect(off).toMatchObject({ ok: true, trail: null, message: "Target trailing off" });
  });
});

function stepAt(
  trail: GapTrail,
  price: number,
  stop: number,
  legs: TrailContext["legs"] = [],
  extra = {},
) {
  return gapTrailStep(trail, {
    ...ctxAt(price, stop, legs),
    tick: 0.1,
    editing: false,
    now: 10_000,
    lastMoveAt: 0,
    ...extra,
  });
}

describe("a gap-trail step", () => {
  const stopTrail: GapTrail = { sl: 2, tps: [], key: "1|100" };
  const targetTrail: GapTrail = { sl: null, tps: [5], key: "1|100" };
  const target = [{ price: 110, qty: 1 }];

  it.each<
    [string, GapTrail, number, number, TrailContext["legs"], { sl: number; legs: number[] } | null]
  >([
    ["the stop follows to 101 at 103", stopTrail, 103, 99, [], { sl: 101, legs: [] }],
    ["a stop already at 101 stays at 102", stopTrail, 102, 101, [], null],
    ["the target is pushed to 111 at 106", targetTrail, 106, 98, target, { sl: 98, legs: [111] }],
    ["a pushed target stays at 104", targetTrail, 104, 98, [{ price: 111, qty: 1 }], null],
    // 0.1 moves less than a tenth of the gap of 2.
    ["a move below the minimum step", stopTrail, 100.1, 98, [], null],
  ])("%s", (_name, trail, price, stop, legs, want) => {
    const d = stepAt(trail, price, stop, legs);
    if (want === null) expect(d).toBeNull();
    else
      expect(d).toMatchObject({
        drop: false,
        sl: want.sl,
        legs: want.legs.map((p) => ({ price: p })),
      });
  });

  it("waits 1.5 s between moves and while an edit is in flight", () => {
    expect(
      stepAt(stopTrail, 103, 99, [], { lastMoveAt: 10_000 - TRAIL_SPACING_MS + 1 }),
    ).toBeNull();
    expect(
      stepAt(stopTrail, 103, 99, [], { lastMoveAt: 10_000 - TRAIL_SPACING_MS }),
    ).not.toBeNull();
    expect(stepAt(stopTrail, 103, 99, [], { editing: true })).toBeNull();
  });

  it("drops the trail once the position is flattened or re-entered at another price", () => {
    expect(
      gapTrailStep(stopTrail, {
        ...ctxAt(103, 99),
        position: null,
        tick: 0.1,
        editing: false,
        now: 1e5,
        lastMoveAt: 0,
      }),
    ).toEqual({ drop: true });
    expect(
      gapTrailStep(stopTrail, {
        ...ctxAt(103, 99),
        position: { size: 1, entry: 101 },
        tick: 0.1,
        editing: false,
        now: 1e5,
        lastMoveAt: 0,
      }),
    ).toEqual({ drop: true });
  });

  it("keeps a target's flag when it overtakes its neighbour", () => {
    const trail: GapTrail = { sl: null, tps: [2, null], key: "1|100" };
    const d = stepAt(trail, 109, 98, [
      { price: 105, qty: 0.5 },
      { price: 108, qty: 0.5 },
    ]);
    expect(d).toMatchObject({
      drop: false,
      legs: [{ price: 108 }, { price: 111 }],
      tps: [null, 2],
      movedLegs: [1],
      slMoved: false,
    });
  });
});
