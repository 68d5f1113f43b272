import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { cleanup, render } from "@halvern/ui/testing";
import { installFakeIpc, type InstalledFakeIpc } from "../../shared/ipcFake";
import { MiniFeed } from "./miniFeed";
import { MiniLadder } from "./MiniLadder";

let fake: InstalledFakeIpc | null = null;

afterEach(() => {
  cleanup();
  fake?.uninstall();
  fake = null;
});

const SNAPSHOT = { symbol: "BTCUSDT", bids: [[100, 2]], asks: [[101, 1]], seq: 7 };
const settle = () => act(() => Promise.resolve());

describe("mini ladder feed", () => {
  it("listens before subscribing, so a live feed's catch-up snapshot reaches the book", async () => {
    fake = installFakeIpc({
      subscribe_symbol: () => {
        fake?.emit("bookSnapshot", SNAPSHOT);
        return null;
      },
      unsubscribe_symbol: () => null,
    });
    const feed = new MiniFeed("BTCUSDT", "binance", 0.1);
    feed.start();
    await settle();
    expect(feed.model.bestBid()).toBe(100);
    expect(fake.calls[0]).toEqual({
      command: "subscribe_symbol",
      args: { symbol: "BTCUSDT", venue: "binance", clusterBinSize: 0.1 },
    });
    fake.emit("tapeTrade", [
      { symbol: "BTCUSDT", price: 100.5, qty: 1, isBuyerMaker: true },
      { symbol: "BTCUSDT", venue: "okx", price: 1, qty: 1, isBuyerMaker: false },
    ]);
    expect(feed.model.lastTradePrice).toBe(100.5);
    expect(feed.lastSide).toBe("sell");
    feed.stop();
    await settle();
    expect(fake.calls.map((c) => c.command)).toEqual(["subscribe_symbol", "unsubscribe_symbol"]);
    fake.emit("bookSnapshot", { ...SNAPSHOT, bids: [[90, 1]] });
    expect(feed.model.bestBid()).toBe(100);
  });

  it("takes back a subscription that answers after the tile left", async () => {
    let answer: (v: unknown) => void = () => {};
    fake = installFakeIpc({
      subscribe_symbol: () => new Promise((r) => (answer = r)),
      unsubscribe_symbol: () => null,
    });
    const feed = new MiniFeed("BTCUSDT", "binance");
    feed.start();
    feed.stop();
    answer(null);
    await settle();
    await settle();
    expect(fake.calls.map((c) => c.command)).toEqual(["subscribe_symbol", "unsubscribe_symbol"]);
  });

  it("logs a refused subscription", async () => {
    fake = installFakeIpc({
      subscribe_symbol: () => {
        throw "feed down";
      },
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    new MiniFeed("BTCUSDT", "binance").start();
    await settle();
    expect(error).toHaveBeenCalledWith("[miniLadder] subscribe_symbol:", "BTCUSDT", "feed down");
    error.mockRestore();
  });
});

describe("mini ladder tiles", () => {
  it("two tiles of one coin share the native feed: each counts once, closing one leaves the other", async () => {
    fake = installFakeIpc({ subscribe_symbol: () => null, unsubscribe_symbol: () => null });
    const both = render(
      <>
        <MiniLadder symbol="ETHUSDT" />
        <MiniLadder symbol="ETHUSDT" />
      </>,
    );
    await settle();
    const subs = fake.calls.filter((c) => c.command === "subscribe_symbol");
    expect(subs.map((c) => c.args)).toEqual([
      { symbol: "ETHUSDT", venue: "binance" },
      { symbol: "ETHUSDT", venue: "binance" },
    ]);
    both.rerender(<MiniLadder symbol="ETHUSDT" />);
    await settle();
    expect(fake.calls.filter((c) => c.command === "unsubscribe_symbol")).toHaveLength(1);
  });
});
