// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import { acquireBookFeed, bookFeedFor, releaseBookFeed } from "../market/book/bookFeed";
import { holdStartupFeed, releaseStartupFeed, STARTUP_HOLD_MS } from "./startupFeed";

let fake: InstalledFakeIpc;
const feedCalls = () =>
  fake.calls
    .filter((c) => c.command === "subscribe_symbol" || c.command === "unsubscribe_symbol")
    .map((c) => `${c.command} ${String(c.args.symbol)}@${String(c.args.venue)}`);

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeIpc({ subscribe_symbol: () => null, unsubscribe_symbol: () => null });
});
afterEach(() => {
  fake.uninstall();
  localStorage.clear();
  vi.useRealTimers();
});

describe("the main window's book asked for at start", () => {
  it.each([
    [
      "stays one subscription once the dock's session holds the coin",
      ["ETHUSDT"],
      "binance",
      ["subscribe_symbol ETHUSDT@binance"],
    ],
    [
      "is given back at once when the dock's session settled on another venue",
      ["ETHUSDT"],
      "okx",
      [
        "subscribe_symbol ETHUSDT@binance",
        "subscribe_symbol ETHUSDT@okx",
        "unsubscribe_symbol ETHUSDT@binance",
      ],
    ],
    [
      "is given back in time when no dock mounts (a window left locked)",
      ["ETHUSDT"],
      null,
      ["subscribe_symbol ETHUSDT@binance", "unsubscribe_symbol ETHUSDT@binance"],
    ],
    ["asks for nothing when the dock has no coin open", [], null, []],
  ] as const)("%s", async (_name, tabs, dockVenue, expected) => {
    localStorage.setItem("ht.lastSymbol", "ETHUSDT");
    localStorage.setItem("ht.symbolTabs", JSON.stringify(tabs));
    holdStartupFeed();
    const dock = dockVenue === null ? null : bookFeedFor("ETHUSDT", dockVenue);
    if (dock !== null) {
      acquireBookFeed(dock);
      releaseStartupFeed();
    }
    // The time-out after the dock's release gives back nothing more: the dock's hold stays.
    await vi.advanceTimersByTimeAsync(STARTUP_HOLD_MS);
    expect(feedCalls()).toEqual(expected);
    if (dock !== null) releaseBookFeed(dock);
  });
});
