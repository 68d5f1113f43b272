// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  ANCHORED_VWAP_KEY,
  getAnchoredVwapAnchor,
  setAnchoredVwapAnchor,
  subscribeAnchoredVwapAnchor,
} from "./anchoredVwap";

afterEach(() => localStorage.clear());

describe("the anchored VWAP's anchor", () => {
  it("keeps one time per symbol, clears one alone and tells its listeners", () => {
    const heard = vi.fn();
    const off = subscribeAnchoredVwapAnchor(heard);
    setAnchoredVwapAnchor("BTCUSDT", 1_700_000_000);
    setAnchoredVwapAnchor("ETHUSDT", 1_700_000_060);
    setAnchoredVwapAnchor("BTCUSDT", null);
    off();
    expect(getAnchoredVwapAnchor("BTCUSDT")).toBeNull();
    expect(getAnchoredVwapAnchor("ETHUSDT")).toBe(1_700_000_060);
    expect(heard).toHaveBeenCalledTimes(3);
  });

  it.each([["not json"], ['["BTCUSDT"]'], ['{"BTCUSDT":"soon","ETHUSDT":5}']])(
    "stored %s reads without its bad entries",
    (text) => {
      localStorage.setItem(ANCHORED_VWAP_KEY, text);
      expect(getAnchoredVwapAnchor("BTCUSDT")).toBeNull();
    },
  );
});
