import { describe, expect, it } from "vitest";
import { Conveyor, conveyorSlots, flightAlpha, flightX, type ConveyorTrade } from "./conveyor";
import { HitModel } from "./hits";

const OPTS = { floorUsd: 1000, showBots: true, step: 1 };
/** A buy print of `usd` dollars at `price`, stamped `ts`. */
const buy = (ts: number, usd: number, price = 100): ConveyorTrade => ({
  price,
  qty: usd / price,
  isBuyerMaker: false,
  ts,
});

describe("conveyor", () => {
  it.each([
    [60, 40],
    [2, 8],
    [26, 26],
    [25.6, 26],
  ])("a tick count of %d gives %d slots", (count, slots) => {
    expect(conveyorSlots(count)).toBe(slots);
  });

  it("merges a burst within 85 ms and 3 steps, and starts a new flight 4 steps away", () => {
    const c = new Conveyor(new HitModel());
    c.add(buy(1, 2000, 100), OPTS, 1000);
    c.add(buy(2, 2000, 101), OPTS, 1030);
    c.add(buy(3, 2000, 103), OPTS, 1080);
    expect(c.flights).toHaveLength(1);
    expect(c.flights[0]).toMatchObject({ price: 103, seq: 1 });
    expect(c.flights[0]?.value).toBeCloseTo(6000);
    c.add(buy(4, 2000, 107), OPTS, 1084);
    expect(c.flights.map((f) => f.seq)).toEqual([1, 2]);
  });

  it("starts a new flight 85 ms after the newest was created", () => {
    const c = new Conveyor(new HitModel());
    c.add(buy(1, 2000), OPTS, 1000);
    c.add(buy(2, 2000), OPTS, 1085);
    expect(c.flights).toHaveLength(2);
  });

  it("keeps prints below the floor off the belt and holds at most 49 flights", () => {
    const c = new Conveyor(new HitModel());
    c.add(buy(1, 999), OPTS, 1000);
    expect(c.flights).toHaveLength(0);
    // Sizes and gaps irregular enough that no bot run forms.
    let ts = 0;
    for (let i = 0; i < 60; i++) {
      ts += 300 + ((i * 7919) % 2000);
      c.add(buy(ts, 2000 * (1 + ((i * 7) % 13))), OPTS, 10_000 + i * 100);
    }
    expect(c.flights).toHaveLength(49);
    expect(c.flights[48]?.seq).toBe(60);
  });

  it("lays flights out from the depth cell toward the footprint, fading with age", () => {
    expect(flightX(0, 26, 300, 40)).toBe(300);
    expect(flightX(13, 26, 300, 40)).toBe(170);
    expect(flightX(26, 26, 300, 40)).toBeNull();
    expect(flightAlpha(13, 26)).toBeCloseTo(0.61);
  });
});
