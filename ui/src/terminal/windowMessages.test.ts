// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import {
  CursorWatchRule,
  DROPPED,
  endpointWindow,
  onMessage,
  parseLinkDrop,
  parseLinkSetSymbol,
  parseLinkSweep,
  parseMoveTo,
  parseMoveToAck,
  parsePanelPlacement,
  parseScreenPoint,
  parseSymbolPlacement,
  parseWindowLinkDrag,
  sendMessage,
} from "./windowMessages";

let fake: InstalledFakeIpc | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
  vi.restoreAllMocks();
});

describe("message parsers", () => {
  it.each([
    ["symbolPlacement null", parseSymbolPlacement, null, null],
    [
      "symbolPlacement with price",
      parseSymbolPlacement,
      { symbol: "BTCUSDT", price: 5 },
      { symbol: "BTCUSDT", price: 5 },
    ],
    [
      "symbolPlacement price as text",
      parseSymbolPlacement,
      { symbol: "BTCUSDT", price: "5" },
      DROPPED,
    ],
    ["symbolPlacement without symbol", parseSymbolPlacement, { price: 5 }, DROPPED],
    ["symbolPlacement empty symbol", parseSymbolPlacement, { symbol: "" }, DROPPED],
    ["symbolPlacement control character", parseSymbolPlacement, { symbol: "BTC\nUSDT" }, DROPPED],
    ["panelPlacement by panel", parsePanelPlacement, { panelId: "radar" }, { panelId: "radar" }],
    [
      "panelPlacement full tree",
      parsePanelPlacement,
      { label: "Full", seed: { kind: "full" } },
      { label: "Full", seed: { kind: "full" } },
    ],
    [
      "panelPlacement other seed kind",
      parsePanelPlacement,
      { label: "x", seed: { kind: "ladder" } },
      DROPPED,
    ],
    ["panelPlacement array", parsePanelPlacement, ["radar"], DROPPED],
    [
      "commit point",
      parseScreenPoint,
      { to: "main", screenX: 1, screenY: 2 },
      { to: "main", screenX: 1, screenY: 2 },
    ],
    ["commit point NaN", parseScreenPoint, { to: "main", screenX: NaN, screenY: 2 }, DROPPED],
    [
      "moveTo",
      parseMoveTo,
      { to: "main", kind: "radar", symbol: "" },
      { to: "main", kind: "radar", symbol: "" },
    ],
    [
      "moveTo with reqId",
      parseMoveTo,
      { to: "main", kind: "chart", symbol: "X", reqId: "ab" },
      { to: "main", kind: "chart", symbol: "X", reqId: "ab" },
    ],
    [
      "moveTo numeric reqId",
      parseMoveTo,
      { to: "main", kind: "chart", symbol: "X", reqId: 7 },
      DROPPED,
    ],
    ["moveTo without to", parseMoveTo, { kind: "chart", symbol: "X" }, DROPPED],
    ["ack", parseMoveToAck, { reqId: "ab" }, { reqId: "ab" }],
    ["ack null", parseMoveToAck, null, DROPPED],
    [
      "sweep",
      parseLinkSweep,
      { dragger: "main", from: "", symbol: "", shift: false },
      { dragger: "main", from: "", symbol: "", shift: false },
    ],
    [
      "sweep shift as text",
      parseLinkSweep,
      { dragger: "main", from: "", symbol: "", shift: "no" },
      DROPPED,
    ],
    [
      "drop",
      parseLinkDrop,
      { to: "main", from: "dock-a|win", symbol: "X", screenX: 1, screenY: 1 },
      { to: "main", from: "dock-a|win", symbol: "X", screenX: 1, screenY: 1 },
    ],
    [
      "drop with the sender's scale",
      parseLinkDrop,
      { to: "main", from: "dock-a|win", symbol: "X", screenX: 1, screenY: 1, sf: 1.5 },
      { to: "main", from: "dock-a|win", symbol: "X", screenX: 1, screenY: 1, sf: 1.5 },
    ],
    [
      "drop with a scale of zero",
      parseLinkDrop,
      { to: "main", from: "dock-a|win", symbol: "X", screenX: 1, screenY: 1, sf: 0 },
      DROPPED,
    ],
    [
      "drop without from",
      parseLinkDrop,
      { to: "main", symbol: "X", screenX: 1, screenY: 1 },
      DROPPED,
    ],
    [
      "setSymbol",
      parseLinkSetSymbol,
      { to: "main|win", symbol: "X" },
      { to: "main|win", symbol: "X" },
    ],
    ["setSymbol symbol null", parseLinkSetSymbol, { to: "main|win", symbol: null }, DROPPED],
  ] as const)("%s", (_, parse, payload, expected) => {
    expect((parse as (p: unknown) => unknown)(payload)).toEqual(expected);
  });

  it.each([
    ["another window's drag", "dock-a", "dock-a"],
    ["its own label", "main", null],
    ["the end of a drag", null, null],
    ["a number", 3, DROPPED],
  ])("windowLinkDrag: %s", (_, payload, expected) => {
    expect(parseWindowLinkDrag(payload, "main")).toEqual(expected);
  });

  it.each([
    ["main|win", "main"],
    ["dock-lq3k|ladder:BTCUSDT:inst1", "dock-lq3k"],
    ["a|b|c", "a|b"],
  ])("the window part of %s is %s", (endpoint, win) => {
    expect(endpointWindow(endpoint)).toBe(win);
  });

  it("hands on only the payloads its parser keeps", () => {
    fake = installFakeIpc({});
    const seen: unknown[] = [];
    const off = onMessage("dock:moveToAck", parseMoveToAck, (m) => seen.push(m));
    fake.emit("dock:moveToAck", { reqId: 1 });
    fake.emit("dock:moveToAck", "x");
    fake.emit("dock:moveToAck", { reqId: "k" });
    off();
    expect(seen).toEqual([{ reqId: "k" }]);
  });
});

describe("sending", () => {
  it.each([
    ["dock:moveTo", true],
    ["link:drop", true],
    ["symbolPlacement", false],
  ])("a failed emit of %s is logged under its name: %s", async (name, logged) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fake = installFakeIpc({
      "event:emit": () => {
        throw "the window may not emit";
      },
    });
    await sendMessage(name, null);
    expect(error.mock.calls).toEqual(logged ? [[`[${name}]`, "the window may not emit"]] : []);
  });
});

describe("the cursor watch rule", () => {
  it("stops at start, starts while any gesture runs and stops when none does", () => {
    const calls: string[] = [];
    const rule = new CursorWatchRule(
      () => calls.push("start"),
      () => calls.push("stop"),
    );
    rule.set("coinPlacement", true);
    rule.set("linkDrag", true);
    rule.set("coinPlacement", false);
    rule.set("linkDrag", false);
    expect(calls).toEqual(["stop", "start", "start", "start", "stop"]);
  });
});
