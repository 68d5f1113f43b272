import { describe, expect, it, vi } from "vitest";
import { AlertMonitor, alertLockName, type AlertLocks, type AlertWatch } from "./alertMonitor";
import { DrawingStore, type Drawing, type DrawingStoreEnv } from "./drawingStore";

/** The web view's locks as every window of the terminal sees them: one holder per name, the
 *  waiting requests granted in order when it lets go. */
function terminalLocks() {
  const held = new Set<string>();
  const waiting = new Map<string, { grant: () => void; signal: AbortSignal }[]>();
  const grantNext = (name: string) => {
    const queue = waiting.get(name) ?? [];
    const next = queue.shift();
    if (next === undefined) held.delete(name);
    else next.grant();
  };
  const locks: AlertLocks = {
    request: (name, { signal }, callback) =>
      new Promise((resolve, reject) => {
        const grant = () => {
          held.add(name);
          void callback().then(() => {
            resolve(undefined);
            grantNext(name);
          });
        };
        if (!held.has(name)) {
          grant();
          return;
        }
        const entry = { grant, signal };
        waiting.set(name, [...(waiting.get(name) ?? []), entry]);
        signal.addEventListener("abort", () => {
          const queue = waiting.get(name) ?? [];
          if (!queue.includes(entry)) return;
          waiting.set(
            name,
            queue.filter((e) => e !== entry),
          );
          reject(new DOMException("aborted", "AbortError"));
        });
      }),
  };
  return { locks, held };
}

/** One machine's storage whose change notices have not reached the other windows yet. */
function storage(): DrawingStoreEnv {
  const data = new Map<string, string>();
  return {
    storage: { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) },
    onStorage: () => () => {},
    publish: () => {},
  };
}

function chart(drawings: () => readonly Drawing[]) {
  const notify = vi.fn();
  const watch: AlertWatch = { visible: drawings, notify };
  return { watch, notify };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

function window(env: DrawingStoreEnv, locks: AlertLocks | null) {
  const store = new DrawingStore(false, env);
  const sound = vi.fn();
  const relay = vi.fn();
  const monitor = new AlertMonitor({
    consume: store.consumeDrawing,
    locks,
    sound,
    nowSec: () => 50,
    relay,
  });
  const open = () => {
    const c = chart(() => store.getDrawings().BTC ?? []);
    const release = monitor.watch("BTC", c.watch);
    const feed = (...prices: number[]) => {
      for (const p of prices) monitor.price("BTC", c.watch, p);
    };
    return { ...c, release, feed };
  };
  return { store, monitor, sound, relay, open };
}

const level: Drawing = {
  id: "lvl",
  tool: "horizontal",
  alertOn: true,
  points: [{ ts: 0, price: 100 }],
};
const box: Drawing = {
  id: "box",
  tool: "rect",
  alertOn: true,
  points: [
    { ts: 0, price: 99.5 },
    { ts: 100, price: 100.5 },
  ],
};
const oneShot: Drawing = { id: "once", tool: "alert", points: [{ ts: 0, price: 100 }] };

describe("the terminal's one alert checker per coin", () => {
  it.each([
    ["an armed level", level, "Level crossed"],
    ["an armed rectangle", box, "Entered rectangle"],
    ["a one-shot alert", oneShot, "Alert fired"],
  ])("%s shown by two charts of one window fires once", (_name, drawing, message) => {
    const w = window(storage(), null);
    w.store.addDrawing("BTC", drawing);
    const base = w.open();
    const cell = w.open();
    base.feed(99, 100.2);
    cell.feed(99, 100.2);
    expect(base.notify).toHaveBeenCalledTimes(1);
    expect(base.notify.mock.calls[0]![2]).toEqual(expect.objectContaining({ message }));
    expect(cell.notify).not.toHaveBeenCalled();
    expect(w.sound).toHaveBeenCalledTimes(1);
    expect(w.relay.mock.calls).toEqual([["BTC", 100.2, message]]);
  });

  it("one window of the terminal checks a coin; the next takes over when it closes", async () => {
    const env = storage();
    const { locks, held } = terminalLocks();
    const a = window(env, locks);
    const b = window(env, locks);
    a.store.addDrawing("BTC", level);
    b.store.addDrawing("BTC", level);
    const inA = a.open();
    const inB = b.open();
    await flush();
    expect(a.monitor.owns("BTC")).toBe(true);
    expect(b.monitor.owns("BTC")).toBe(false);
    inA.feed(99, 101);
    inB.feed(99, 101);
    expect(inA.notify).toHaveBeenCalledTimes(1);
    expect(inB.notify).not.toHaveBeenCalled();

    inA.release();
    await flush();
    expect(b.monitor.owns("BTC")).toBe(true);
    // The new owner's first price only primes: a price seen by the old owner never fires here.
    inB.feed(101, 99);
    expect(inB.notify).toHaveBeenCalledTimes(1);
    inB.release();
    await flush();
    expect(held.has(alertLockName("BTC"))).toBe(false);
  });

  it("a one-shot alert fired in one window is not fired again by the window that takes over", async () => {
    const env = storage();
    const { locks } = terminalLocks();
    const a = window(env, locks);
    a.store.addDrawing("BTC", oneShot);
    // The second window loaded the alert and has not heard of its removal yet.
    const b = window(env, locks);
    const inA = a.open();
    const inB = b.open();
    await flush();
    inA.feed(99, 100);
    expect(inA.notify).toHaveBeenCalledTimes(1);
    expect(b.store.getDrawings().BTC).toEqual([oneShot]);

    inA.release();
    await flush();
    inB.feed(99, 100);
    expect(inB.notify).not.toHaveBeenCalled();
    expect(a.relay).toHaveBeenCalledTimes(1);
    expect(b.relay).not.toHaveBeenCalled();
    expect(b.store.getDrawings().BTC).toBeUndefined();
  });

  it("a window that lets go of a coin before it was granted leaves the lock to the others", async () => {
    const { locks } = terminalLocks();
    const a = window(storage(), locks);
    const b = window(storage(), locks);
    const inA = a.open();
    const inB = b.open();
    await flush();
    inB.release();
    inA.release();
    await flush();
    const c = window(storage(), locks);
    c.open();
    await flush();
    expect(c.monitor.owns("BTC")).toBe(true);
  });
});
