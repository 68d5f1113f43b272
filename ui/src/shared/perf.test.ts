// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { hzFromDeltas, parsePerfSettings } from "./perf";

async function load(stored?: string) {
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem("ht.perf.v2", stored);
  vi.resetModules();
  return import("./perf");
}

afterEach(() => localStorage.clear());

describe("stored frame-rate settings", () => {
  it.each([
    [null, { mode: "auto", fixedFps: 60 }],
    ['{"mode":"fixed","fixedFps":50}', { mode: "fixed", fixedFps: 60 }],
    ['{"mode":"fixed","fixedFps":0}', { mode: "fixed", fixedFps: 0 }],
    ['{"mode":"turbo","fixedFps":144}', { mode: "auto", fixedFps: 144 }],
    ["not json", { mode: "auto", fixedFps: 60 }],
    ["null", { mode: "auto", fixedFps: 60 }],
  ])("%s loads as %j", (text, settings) => {
    expect(parsePerfSettings(text)).toEqual(settings);
  });

  it("gives unlimited frames a frame time of 0 and caps overlays at 30 a second", async () => {
    const perf = await load('{"mode":"fixed","fixedFps":0}');
    expect(perf.primaryFrameMs()).toBe(0);
    expect(perf.secondaryFrameMs()).toBe(1000 / 30);
  });

  it("targets 60 in auto mode until the display is measured", async () => {
    const perf = await load();
    expect(perf.primaryFrameMs()).toBe(1000 / 60);
    expect(perf.secondaryFrameMs()).toBe(1000 / 30);
  });

  it("stores a fixed rate and tells its subscribers", async () => {
    const perf = await load();
    const heard = vi.fn();
    perf.subscribePerfSettings(heard);
    perf.setFixedFps(144);
    expect(perf.getPerfSettings()).toEqual({ mode: "fixed", fixedFps: 144 });
    expect(JSON.parse(localStorage.getItem("ht.perf.v2") ?? "")).toEqual({
      mode: "fixed",
      fixedFps: 144,
    });
    perf.setPerfMode("auto");
    expect(perf.getPerfSettings()).toEqual({ mode: "auto", fixedFps: 144 });
    expect(heard).toHaveBeenCalledTimes(2);
  });
});

describe("display refresh rate from frame intervals", () => {
  const sixty = (ms: number) => Array.from({ length: 60 }, () => ms);
  it.each([
    [sixty(8.3), 120],
    [sixty(16.7), 60],
    [sixty(33.3), 60],
    [sixty(6.9), 144],
    [[...sixty(16.7).slice(0, 50), ...Array.from({ length: 10 }, () => 40)], 60],
    [sixty(8.3).slice(0, 7), null],
    [[...sixty(0.2), ...sixty(2000)], null],
  ])("%#: gives %s", (deltas, hz) => {
    expect(hzFromDeltas(deltas)).toBe(hz);
  });
});
