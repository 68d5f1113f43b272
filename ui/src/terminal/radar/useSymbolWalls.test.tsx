import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render } from "@halvern/ui/testing";
import { setMarket } from "../../prefs/marketPref";
import { resetAllPanelSettings, setPanelSettings } from "../../prefs/panelSettings";
import { setFeedVenue } from "../../prefs/symbolVenuePref";
import { FrameSource, listCoins, testWall as wall } from "./frameSource";
import { newWallCheck, useSymbolWalls } from "./useSymbolWalls";
import type { WallRecord } from "./walls";

afterEach(() => {
  cleanup();
  localStorage.clear();
  resetAllPanelSettings();
});

describe("the new-wall check", () => {
  const a = wall({ price: 1 });
  const b = wall({ price: 2 });
  const keys = (walls: WallRecord[]) => newWallCheck(new Set(), walls).keys;
  it.each([
    ["nothing before, one wall now", [], [a], true],
    ["the same wall again", [a], [a], false],
    ["one wall gone", [a, b], [a], false],
    ["one wall added", [a], [a, b], true],
    ["same price on the other side", [a], [wall({ price: 1, side: "ask" })], true],
    ["same price on another venue", [a], [wall({ price: 1, venue: "bybit" })], true],
    [
      "same wall, grown lifetime and size",
      [a],
      [wall({ price: 1, lifetime_sec: 999, value_usd: 9e6 })],
      false,
    ],
  ])("%s → %s", (_what, before, now, fresh) => {
    expect(newWallCheck(keys(before), now).fresh).toBe(fresh);
  });
});

function Probe({ symbol, source, cues }: { symbol: string; source: FrameSource; cues: string[] }) {
  const walls = useSymbolWalls(symbol, { connect: source.connect, cue: () => cues.push(symbol) });
  return <output>{walls.map((w) => `${w.venue}:${w.price}`).join(" ")}</output>;
}

const shown = () => document.querySelector("output")?.textContent;

describe("one coin's walls for a panel", () => {
  it("gives the coin's filtered walls on its exchange and cues once per new wall, again when it returns", () => {
    const source = new FrameSource();
    const cues: string[] = [];
    render(<Probe symbol="BTCUSDT" source={source} cues={cues} />);
    const big = wall({ price: 100 });
    source.send([
      big,
      wall({ symbol: "ETHUSDT" }),
      wall({ price: 90, venue: "bybit" }),
      wall({ price: 80, value_usd: 1000 }),
    ]);
    expect([shown(), cues.length]).toEqual(["binance:100", 1]);
    source.send([big]);
    source.send([big]);
    expect(cues.length).toBe(1);
    source.send([big, wall({ price: 101 })]);
    expect([shown(), cues.length]).toEqual(["binance:100 binance:101", 2]);
    source.send([]);
    source.send([big]);
    expect([shown(), cues.length]).toEqual(["binance:100", 3]);
  });

  it("re-filters at once on a settings change, and clears on a feed-venue change until the next frame", () => {
    const source = new FrameSource();
    const cues: string[] = [];
    render(<Probe symbol="BTCUSDT" source={source} cues={cues} />);
    source.send([
      wall({ price: 100, value_usd: 300_000 }),
      wall({ price: 101, value_usd: 900_000 }),
    ]);
    expect(shown()).toBe("binance:100 binance:101");
    act(() => setPanelSettings("radar", { minUsd: 500_000 }));
    expect(shown()).toBe("binance:101");
    act(() => setFeedVenue("ETHUSDT", "bybit"));
    expect(shown()).toBe("");
    source.send([wall({ price: 101, value_usd: 900_000 })]);
    expect(shown()).toBe("binance:101");
  });

  it("takes the walls of the book the panel shows: the picked exchange, or Binance spot, cleared on a switch", async () => {
    await listCoins({ BTCUSDT: ["binance", "okx"] }, ["BTCUSDT"]);
    const source = new FrameSource();
    render(<Probe symbol="BTCUSDT" source={source} cues={[]} />);
    const frame = ["binance", "spot", "okx", "bybit", "bybit_spot"].map((venue, i) =>
      wall({ venue, price: 100 + i }),
    );
    source.send(frame);
    expect(shown()).toBe("binance:100");
    act(() => setMarket("BTCUSDT", "spot"));
    expect(shown()).toBe("");
    source.send(frame);
    expect(shown()).toBe("spot:101");
    act(() => setMarket("BTCUSDT", "futures"));
    source.send(frame);
    expect(shown()).toBe("binance:100");
    act(() => setFeedVenue("BTCUSDT", "okx"));
    expect(shown()).toBe("");
    source.send(frame);
    expect(shown()).toBe("okx:102");
  });

  it("reads the coin at frame time: a new coin applies from the next frame", () => {
    const source = new FrameSource();
    const cues: string[] = [];
    const view = render(<Probe symbol="BTCUSDT" source={source} cues={cues} />);
    const frame = [wall({ price: 100 }), wall({ symbol: "ETHUSDT", price: 5 })];
    source.send(frame);
    view.rerender(<Probe symbol="ETHUSDT" source={source} cues={cues} />);
    expect([shown(), source.opened]).toEqual(["binance:100", 1]);
    source.send(frame);
    expect(shown()).toBe("binance:5");
  });
});
