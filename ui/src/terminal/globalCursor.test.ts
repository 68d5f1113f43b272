// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import {
  readWindowBounds,
  startGlobalCursorWatch,
  stopGlobalCursorWatch,
  subscribeGlobalCursorMove,
  toLocalPoint,
  WindowBoundsTracker,
  type WindowBounds,
} from "./globalCursor";

let fake: InstalledFakeIpc | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const bounds: WindowBounds = { x: 100, y: 50, w: 800, h: 600, sf: 2 };

describe("desktop points in page pixels", () => {
  it.each([
    ["the top-left pixel", 100, 50, { lx: 0, ly: 0 }],
    ["one pixel left of the client area", 99, 50, null],
    ["one pixel above", 100, 49, null],
    ["the bottom-right edge", 900, 650, { lx: 400, ly: 300 }],
    ["past the right edge", 901, 60, null],
    ["inside", 300, 150, { lx: 100, ly: 50 }],
  ])("%s", (_, x, y, expected) => {
    expect(toLocalPoint(bounds, x, y)).toEqual(expected);
  });

  it("has no point without bounds", () => {
    expect(toLocalPoint(null, 0, 0)).toBeNull();
  });
});

describe("the bounds tracker", () => {
  it("reads at once and every 400 ms with one timer, and forgets its bounds on stop", async () => {
    vi.useFakeTimers();
    let reads = 0;
    const tracker = new WindowBoundsTracker(() => {
      reads += 1;
      return Promise.resolve(bounds);
    });
    tracker.start();
    tracker.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(reads).toBe(1);
    expect(tracker.toLocal(100, 50)).toEqual({ lx: 0, ly: 0 });
    await vi.advanceTimersByTimeAsync(400);
    expect(reads).toBe(2);
    tracker.stop();
    expect(tracker.toLocal(100, 50)).toBeNull();
    await vi.advanceTimersByTimeAsync(2000);
    expect(reads).toBe(2);
  });

  it("answers none after a failed read until one succeeds", async () => {
    fake = installFakeIpc({
      "window:inner_position": () => ({ x: 10, y: 20 }),
      "window:inner_size": () => ({ width: 300, height: 200 }),
      "window:scale_factor": () => {
        throw "window not found";
      },
    });
    expect(await readWindowBounds()).toBeNull();
  });
});

describe("the watch wrappers", () => {
  it("log a failed start with its prefix and swallow a failed stop", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const needsX11 = "the global cursor watch needs an X11 session (Wayland is not supported)";
    fake = installFakeIpc({
      start_global_cursor_watch: () => {
        throw needsX11;
      },
      stop_global_cursor_watch: () => {
        throw "no";
      },
    });
    await startGlobalCursorWatch();
    expect(error).toHaveBeenCalledWith("[globalCursor] start:", needsX11);
    await expect(stopGlobalCursorWatch()).resolves.toBeUndefined();
  });

  it("pass a missing over as null and ignore samples without a point", () => {
    fake = installFakeIpc({});
    const seen: unknown[] = [];
    const off = subscribeGlobalCursorMove((x, y, over) => seen.push([x, y, over]));
    fake.emit("globalCursorMove", { x: -1920, y: 4 });
    fake.emit("globalCursorMove", { over: "main", x: 1, y: 2 });
    fake.emit("globalCursorMove", { over: "main" });
    off();
    fake.emit("globalCursorMove", { x: 9, y: 9 });
    expect(seen).toEqual([
      [-1920, 4, null],
      [1, 2, "main"],
    ]);
  });
});
