// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { GridFrame } from "./gridFrame";

/** A stand-in for the browser's worker: it keeps what it is sent and can raise an error. */
class FakeWorker {
  static made: FakeWorker[] = [];
  sent: { msg: { type: string; id?: string }; transfer: unknown[] }[] = [];
  terminated = false;
  private onError: ((e: ErrorEvent) => void) | null = null;
  constructor() {
    FakeWorker.made.push(this);
  }
  postMessage(msg: { type: string; id?: string }, transfer: unknown[] = []) {
    this.sent.push({ msg, transfer });
  }
  addEventListener(type: string, fn: (e: ErrorEvent) => void) {
    if (type === "error") this.onError = fn;
  }
  terminate() {
    this.terminated = true;
  }
  fail(message: string) {
    this.onError?.({ message, preventDefault() {} } as ErrorEvent);
  }
  types() {
    return this.sent.map((s) => s.msg.type);
  }
}

function canvas(transfer: () => unknown = () => ({ offscreen: true })): HTMLCanvasElement {
  const el = document.createElement("canvas");
  Object.defineProperty(el, "transferControlToOffscreen", { value: transfer });
  return el;
}

const FRAME = { w: 10, h: 10, dpr: 1 } as GridFrame;

async function client() {
  vi.resetModules();
  return import("./gridClient");
}

beforeEach(() => {
  FakeWorker.made = [];
  vi.stubGlobal("Worker", FakeWorker);
  vi.stubGlobal("OffscreenCanvas", class {});
  Object.defineProperty(HTMLCanvasElement.prototype, "transferControlToOffscreen", {
    value: () => ({}),
    configurable: true,
  });
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete (HTMLCanvasElement.prototype as { transferControlToOffscreen?: unknown })
    .transferControlToOffscreen;
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("grid worker client", () => {
  it('with the mode stored as "main" never starts a worker', async () => {
    localStorage.setItem("ht.ladderRender", "main");
    const c = await client();
    expect(c.attachLadderCanvas(canvas())).toBeNull();
    expect(FakeWorker.made).toEqual([]);
  });

  it("starts one worker for every ladder, sends the font first and the canvas as a transfer", async () => {
    const c = await client();
    const a = c.attachLadderCanvas(canvas());
    const b = c.attachLadderCanvas(canvas());
    expect(a).toMatch(/^ldr-/);
    expect(b).toMatch(/^ldr-/);
    expect(FakeWorker.made).toHaveLength(1);
    const w = FakeWorker.made[0] as FakeWorker;
    expect(w.types()).toEqual(["font", "attach", "attach"]);
    expect(w.sent[1]?.transfer).toHaveLength(1);
    c.sendLadderFrame(a as string, FRAME);
    expect(w.sent.at(-1)?.msg).toEqual({ type: "frame", id: a, frame: FRAME });
  });

  it("keeps an element's surface through a remount within 30 s, and detaches it after", async () => {
    const c = await client();
    const el = canvas();
    const id = c.attachLadderCanvas(el) as string;
    const w = FakeWorker.made[0] as FakeWorker;
    c.detachLadderCanvas(id);
    vi.advanceTimersByTime(29_000);
    expect(c.attachLadderCanvas(el)).toBe(id); // the element can be handed over only once
    vi.advanceTimersByTime(5_000);
    expect(w.types()).not.toContain("detach");
    c.detachLadderCanvas(id);
    vi.advanceTimersByTime(30_000);
    expect(w.sent.at(-1)?.msg).toEqual({ type: "detach", id });
  });

  it("gives an element whose hand-over fails a dead id, whose frames go nowhere", async () => {
    const c = await client();
    c.attachLadderCanvas(canvas());
    const dead = c.attachLadderCanvas(
      canvas(() => {
        throw new Error("InvalidStateError");
      }),
    ) as string;
    expect(dead).toMatch(/^dead-/);
    const w = FakeWorker.made[0] as FakeWorker;
    const before = w.sent.length;
    c.sendLadderFrame(dead, FRAME);
    c.detachLadderCanvas(dead);
    expect(w.sent.length).toBe(before);
  });

  it("a worker error switches every ladder to the page for the rest of the run", async () => {
    const c = await client();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const heard = vi.fn();
    c.subscribeLadderRenderMode(heard);
    c.attachLadderCanvas(canvas());
    const w = FakeWorker.made[0] as FakeWorker;
    w.fail("boom");
    expect(error).toHaveBeenCalledWith(
      "[ladder] grid worker failed — drawing on the main thread:",
      "boom",
    );
    expect(w.terminated).toBe(true);
    expect(heard).toHaveBeenCalledTimes(1);
    expect(c.workerRenderingAvailable()).toBe(false);
    c.setLadderRenderMode("auto"); // back to auto: still the page until a reload
    expect(c.attachLadderCanvas(canvas())).toBeNull();
    expect(FakeWorker.made).toHaveLength(1);
  });
});
