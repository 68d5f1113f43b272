import { describe, expect, it } from "vitest";
import type { BookMsg } from "../../market/book/model";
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
  const applied: string[] = [];
  const drains: number[] = [];
  const batcher = new FeedBatcher(
    {
      applyBook: (kind, msg) => applied.push(`${kind}:${msg.seq}`),
      applyPrints: (prints) => drains.push(prints.length),
    },
    f.frames,
  );
  return { f, applied, drains, batcher };
}

const msg = (seq: number): BookMsg => ({ symbol: "BTCUSDT", bids: [], asks: [], seq });
const prints = (n: number): Print[] =>
  Array.from({ length: n }, (_, i) => ({
    price: 100 + i,
    qty: 1,
    isBuyerMaker: false,
    ts: i,
    orderType: "",
  }));

describe("book and trade events are applied once per display frame", () => {
  it("queues a burst into one frame and applies it in arrival order", () => {
    const { f, applied, drains, batcher } = setup();
    batcher.pushBook("snapshot", msg(1));
    for (let i = 2; i <= 40; i++) batcher.pushBook("delta", msg(i));
    batcher.pushPrints(prints(3));
    batcher.pushPrints([]);
    expect(f.pending()).toBe(1);
    expect(applied).toEqual([]);
    f.run();
    expect(applied).toHaveLength(40);
    expect(applied[0]).toBe("snapshot:1");
    expect(applied[39]).toBe("delta:40");
    expect(drains).toEqual([3]);
  });

  it.each([
    [
      "151 book messages",
      (b: FeedBatcher) => [...Array(151).keys()].forEach((i) => b.pushBook("delta", msg(i))),
      151,
      0,
    ],
    ["801 trade prints", (b: FeedBatcher) => b.pushPrints(prints(801)), 0, 1],
  ])("drains %s at once, without waiting for a frame", (_name, push, books, printDrains) => {
    const { f, applied, drains, batcher } = setup();
    push(batcher);
    expect(applied).toHaveLength(books);
    expect(drains).toHaveLength(printDrains);
    expect(f.pending()).toBe(0);
  });

  it("drops what is queued when closed", () => {
    const { f, applied, batcher } = setup();
    batcher.pushBook("delta", msg(1));
    batcher.close();
    batcher.pushBook("delta", msg(2));
    f.run();
    expect(applied).toEqual([]);
    expect(f.pending()).toBe(0);
  });
});
