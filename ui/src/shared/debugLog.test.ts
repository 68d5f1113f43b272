// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { clearDebugLog, debugEnabled, debugLine, readDebugLog, setDebugEnabled } from "./debugLog";

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("the shared debug log", () => {
  it("keeps the newest 400 lines, each stamped in UTC with its data", () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    localStorage.setItem(
      "ht.debug.log",
      JSON.stringify(Array.from({ length: 400 }, (_, i) => `line ${i}`)),
    );
    debugLine("[order] sent", { qty: 1 });
    const lines = readDebugLog().split("\n");
    expect(lines).toHaveLength(400);
    expect(lines[0]).toBe("line 1");
    expect(lines[399]).toMatch(
      /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[order\] sent \{"qty":1\}$/,
    );
  });

  it("reads a malformed stored log as empty and starts it again", () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    localStorage.setItem("ht.debug.log", "{broken");
    expect(readDebugLog()).toBe("");
    debugLine("[position] flat");
    expect(readDebugLog()).toMatch(/ \[position\] flat$/);
    clearDebugLog();
    expect(readDebugLog()).toBe("");
  });

  it("switches both flags together", () => {
    setDebugEnabled(true);
    expect([debugEnabled("orders"), debugEnabled("position")]).toEqual([true, true]);
    setDebugEnabled(false);
    expect(localStorage.getItem("ht.debug.orders")).toBeNull();
    expect(debugEnabled("position")).toBe(false);
  });
});
