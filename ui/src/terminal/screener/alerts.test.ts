// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { allAlerts, alertsFor, DRAWINGS_KEY, nearestAlert, type AlertLevel } from "./alerts";

afterEach(() => localStorage.clear());

const point = (price: unknown) => ({ ts: 1_700_000_000, price });

describe("armed alerts from the chart's drawings", () => {
  it("takes the alert tool and armed drawings at their first point, and skips the rest", () => {
    localStorage.setItem(
      DRAWINGS_KEY,
      JSON.stringify({
        BTCUSDT: [
          { id: "a1", tool: "alert", points: [point(65_000)] },
          { id: "h1", tool: "horizontal", alertOn: true, points: [point(60_000)], label: "floor" },
          { id: "t1", tool: "text", alertOn: true, points: [point(61_000)], text: "note" },
          {
            id: "r1",
            tool: "rect",
            alertOn: true,
            points: [point(62_000), point(63_000)],
            label: "",
            text: "box",
          },
          { id: "l1", tool: "line", points: [point(1), point(2)] },
          { id: "a2", tool: "alert", points: [point(0)] },
          { id: "a3", tool: "alert", points: [point("65000")] },
          { id: "a4", tool: "alert", points: [] },
          null,
        ],
        ETHUSDT: "broken",
        SOLUSDT: [{ id: "s1", tool: "alert", points: [point(150)] }],
      }),
    );
    const alerts = allAlerts();
    expect(alerts).toEqual([
      { symbol: "BTCUSDT", price: 65_000, id: "a1", kind: "alert", label: "" },
      { symbol: "BTCUSDT", price: 60_000, id: "h1", kind: "horizontal", label: "floor" },
      { symbol: "BTCUSDT", price: 61_000, id: "t1", kind: "text", label: "note" },
      { symbol: "BTCUSDT", price: 62_000, id: "r1", kind: "rect", label: "box" },
      { symbol: "SOLUSDT", price: 150, id: "s1", kind: "alert", label: "" },
    ]);
    expect(alertsFor("SOLUSDT").map((a) => a.id)).toEqual(["s1"]);
  });

  it.each([null, "{oops", "[1,2]", "7"])("stored %j reads as no alerts", (text) => {
    if (text !== null) localStorage.setItem(DRAWINGS_KEY, text);
    expect(allAlerts()).toEqual([]);
  });
});

describe("the nearest alert", () => {
  const level = (symbol: string, price: number, id: string): AlertLevel => ({
    symbol,
    price,
    id,
    kind: "alert",
    label: "",
  });
  const alerts = [
    level("SOLUSDT", 160, "far"),
    level("SOLUSDT", 147.75, "below"),
    level("ETHUSDT", 150.1, "other coin"),
    level("SOLUSDT", 152.25, "tie above"),
  ];

  it("is the symbol's closest on either side, signed, the first one on a tie", () => {
    expect(nearestAlert("SOLUSDT", 150, alerts)).toEqual({
      price: 147.75,
      distPct: -1.5,
      id: "below",
    });
  });

  it.each([0, -1, Number.NaN])("is none at a price of %d", (price) => {
    expect(nearestAlert("SOLUSDT", price, alerts)).toBeNull();
  });

  it("is none for a coin without alerts", () => {
    expect(nearestAlert("XRPUSDT", 1, alerts)).toBeNull();
  });
});
