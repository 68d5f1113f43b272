// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { readDebugLog } from "../../shared/debugLog";
import { logPositionHide, logRealFrameIgnored } from "./positionDebug";

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("position diagnostics", () => {
  it("writes why a position went away only while the position switch is on", () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    logPositionHide("BTCUSDT", "flat frame", { size: 1 });
    expect(readDebugLog()).toBe("");

    localStorage.setItem("ht.debug.position", "1");
    logPositionHide("BTCUSDT", "flat frame", { size: 1, entry: 100 });
    logRealFrameIgnored("ETHUSDT", "positionUpdate");
    const lines = readDebugLog().split("\n");
    expect(lines[0]).toMatch(/ \[position\] BTCUSDT hidden: flat frame \{"size":1,"entry":100\}$/);
    expect(lines[1]).toMatch(
      / \[position\] ETHUSDT: real-account positionUpdate ignored \(paper mode\)$/,
    );
  });
});
