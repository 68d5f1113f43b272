import { describe, expect, it } from "vitest";
import { routeOf } from "./routing";

describe("routing by query string", () => {
  it.each([
    ["", { kind: "main" }],
    ["?ghost=1&dock=abc", { kind: "ghost" }],
    ["?ghost=true", { kind: "main" }],
    ["?popoutInstance=42&popoutSymbol=BTCUSDT", { kind: "botInstance", id: "42" }],
    ["?popoutInstance=&graphBot=s1", { kind: "graphBot", scriptId: "s1" }],
    [
      "?popoutSymbol=ETHUSDT&focusPrice=abc&layout=grid",
      { kind: "popout", symbol: "ETHUSDT", focusPrice: null, layout: "pair" },
    ],
    [
      "?popoutSymbol=ETHUSDT&focusPrice=0&layout=focus",
      { kind: "popout", symbol: "ETHUSDT", focusPrice: null, layout: "focus" },
    ],
    [
      "?popoutSymbol=ETHUSDT&focusPrice=2450.5",
      { kind: "popout", symbol: "ETHUSDT", focusPrice: 2450.5, layout: "pair" },
    ],
    ["?dock=k3&seedKind=ladder", { kind: "dock", windowId: "k3", seed: null }],
    [
      "?dock=k3&seedKind=ladder&seedSymbol=",
      { kind: "dock", windowId: "k3", seed: { kind: "ladder", symbol: "" } },
    ],
    [
      "?dock=k3&seedTemplate=quad&seedKind=ladder&seedSymbol=BTCUSDT",
      { kind: "dock", windowId: "k3", seed: { template: "quad" } },
    ],
  ])("%j routes to %j", (search, route) => {
    expect(routeOf(search)).toEqual(route);
  });
});
