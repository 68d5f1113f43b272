import { describe, expect, it } from "vitest";
import { FeedBatcher, type FrameScheduler, type Print } from "./feedBatcher";

function manualFrames() {
  const pending = new Map<number, () => void>();
  let next = 1;
  const frames: FrameScheduler = {
    request(cb) {
      pending.set(next, cb);
      return next++;
    },
    cancel(h) {
      pending.delete(h);
    },
  };
  return {
    frames,
    pending: () => pending.size,
    run() {
      const due = [...pending.values()];
      pending.clear();
      for (const cb of due) cb();
    },
  };
}

function setup() {
  const f = manualFrames();
  const drains: number[][] = [];
  const batcher = new FeedBatcher(
    { applyPrints: (prints) => drains.push(prints.map((p) => p.price)) },
    f.frames,
  );
  return { f, drains, batcher };
}

const prints = (n: number, from = 100): Print[] =>
  Array.from({ length: n }, (_, i) => ({
    price: from + i,
    qty: 1,
    isBuyerMaker: false,
    ts: i,
    orderType: "",
  }));

describe("trade prints are applied once per display frame", () => {
  it("queues a burst into one frame and applies it in arrival order", () => {
    const { f, drains, batcher } = setup();
    for (let i = 0; i < 40; i++) batcher.pushPrints(prints(2, 100 + 2 * i));
    batcher.pushPrints([]);
    expect(f.pending()).toBe(1);
    expect(drains).toEqual([]);
    f.run();
    expect(drains).toEqual([prints(80).map((p) => p.price)]);
  });

  it("drains 801 trade prints at once, without waiting for a frame", () => {
    const { f, drains, batcher } = setup();
    batcher.pushPrints(prints(801));
    expect(drains).toHaveLength(1);
    expect(f.pending()).toBe(0);
  });

  it("drops what is queued when closed", () => {
    const { f, drains, batcher } = setup();
    batcher.pushPrints(prints(1));
    batcher.close();
    batcher.pushPrints(prints(1));
    f.run();
    expect(drains).toEqual([]);
    expect(f.pending()).toBe(0);
  });
});
