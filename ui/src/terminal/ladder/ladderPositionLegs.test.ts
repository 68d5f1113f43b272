import { describe, expect, it } from "vitest";
import { NO_LEGS, nextSeenLegs, type LegSource } from "./ladderPositionLegs";

const at = (size: number, legs: LegSource["legs"], activeTp: number | null = null): LegSource => ({
  position: { entry: 100, size },
  legs,
  activeTp,
});

describe("seen take-profit legs of the ladder's position card", () => {
  it("ticks the leg that vanished while the position shrank, and forgets one moved away", () => {
    let s = nextSeenLegs(
      NO_LEGS,
      at(3, [
        { price: 101, qty: 1 },
        { price: 102, qty: 2 },
      ]),
    );
    s = nextSeenLegs(s, at(2, [{ price: 102, qty: 2 }]));
    expect(s.legs).toEqual([
      { price: 101, qty: 1, filledQty: 1 },
      { price: 102, qty: 2, filledQty: 0 },
    ]);
    // The second leg dragged to 103: no shrink, so 102 is dropped, not filled.
    s = nextSeenLegs(s, at(2, [{ price: 103, qty: 2 }]));
    expect(s.legs.map((l) => [l.price, l.filledQty])).toEqual([
      [101, 1],
      [103, 0],
    ]);
  });

  it("counts a single resting target as one leg of the whole size", () => {
    expect(nextSeenLegs(NO_LEGS, at(-2, null, 95)).legs).toEqual([
      { price: 95, qty: 2, filledQty: 0 },
    ]);
  });

  it("starts over for a new entry or side and empties when flat", () => {
    const s = nextSeenLegs(nextSeenLegs(NO_LEGS, at(3, [{ price: 101, qty: 1 }])), at(2, []));
    expect(s.legs).toHaveLength(1);
    const flipped = nextSeenLegs(s, {
      position: { entry: 100, size: -1 },
      legs: [],
      activeTp: null,
    });
    expect(flipped.legs).toEqual([]);
    expect(nextSeenLegs(s, { position: null, legs: null, activeTp: null })).toBe(NO_LEGS);
  });
});
