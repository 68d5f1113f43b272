import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render } from "@halvern/ui/testing";
import { setMarket } from "../../prefs/marketPref";
import { resetAllPanelSettings } from "../../prefs/panelSettings";
import { setFeedVenue } from "../../prefs/symbolVenuePref";
import { FrameSource, listCoins, testWall } from "../radar/frameSource";
import { useShownWalls } from "../radar/useSymbolWalls";
import { useDomAlerts, wallAlerts, wallUsdText, type AlertWall, type PushNotif } from "./domAlerts";

afterEach(() => {
  cleanup();
  localStorage.clear();
  resetAllPanelSettings();
});

interface ProbeProps {
  symbol: string;
  walls: AlertWall[];
  push: PushNotif;
  on?: boolean;
}

function Probe({ symbol, walls, push, on = true }: ProbeProps) {
  useDomAlerts(symbol, walls, 100, push, on);
  return null;
}

const wall = (value_usd: number, price: number, side: "bid" | "ask" = "bid"): AlertWall => ({
  side,
  price,
  value_usd,
});

describe("large-limit alerts", () => {
  it.each([
    [2_340_000, "$2.34M"],
    [456_400, "$456K"],
    [1_000_000, "$1.00M"],
  ])("%d dollars read %s", (usd, text) => {
    expect(wallUsdText(usd)).toBe(text);
  });

  it.each([
    ["150k at 0.3 %", wall(150_000, 99.7), 1],
    ["150k at 0.5 %", wall(150_000, 99.5), 0],
    ["90k at 0.3 %", wall(90_000, 99.7), 0],
  ])("a new wall of %s raises %d alerts", (_n, w, count) => {
    expect(wallAlerts(new Map(), [w], 100)).toHaveLength(count);
  });

  it("announces nothing for walls of the first list after a symbol change, then new and pulled walls", () => {
    const push = vi.fn();
    const a = wall(150_000, 99.7);
    const b = wall(200_000, 100.2, "ask");
    const { rerender } = render(<Probe symbol="BTCUSDT" walls={[a]} push={push} />);
    expect(push).not.toHaveBeenCalled();
    rerender(<Probe symbol="BTCUSDT" walls={[a, b]} push={push} />);
    expect(push).toHaveBeenCalledTimes(1);
    expect(push.mock.calls[0]?.[0]).toMatchObject({
      kind: "warn",
      title: "ASK wall · BTC",
      detail: "$200K @ 100.2",
    });
    expect(push.mock.calls[0]?.[1]).toBe(6000);
    rerender(<Probe symbol="BTCUSDT" walls={[b]} push={push} />);
    expect(push.mock.calls[1]?.[0]).toMatchObject({
      title: "BID wall pulled · BTC",
      detail: "$150K @ 99.7 gone",
    });
    expect(push.mock.calls[1]?.[1]).toBe(5000);
    rerender(<Probe symbol="ETHUSDT" walls={[a, b]} push={push} />);
    expect(push).toHaveBeenCalledTimes(2);
  });

  it("stays quiet while switched off and then takes the standing walls as known", () => {
    const push = vi.fn();
    const a = wall(150_000, 99.7);
    const { rerender } = render(<Probe symbol="X" walls={[]} push={push} on={false} />);
    rerender(<Probe symbol="X" walls={[a]} push={push} on={false} />);
    rerender(<Probe symbol="X" walls={[a]} push={push} />);
    expect(push).not.toHaveBeenCalled();
  });
});

function PanelProbe(props: { symbol: string; source: FrameSource; push: PushNotif }) {
  const { walls, heard } = useShownWalls(props.symbol, {
    connect: props.source.connect,
    cue: null,
  });
  useDomAlerts(props.symbol, heard ? walls : null, 100, props.push);
  return null;
}

describe("large-limit alerts across a change of the book shown", () => {
  // Near walls of two coins on Binance futures, Binance spot and OKX, each book with its own.
  const prices: [string, string, number][] = [
    ["BTCUSDT", "binance", 99.9],
    ["BTCUSDT", "spot", 99.8],
    ["BTCUSDT", "okx", 99.7],
    ["ETHUSDT", "binance", 99.95],
    ["ETHUSDT", "spot", 99.85],
    ["ETHUSDT", "okx", 99.75],
  ];
  const frame = prices.map(([symbol, venue, price]) => testWall({ symbol, venue, price }));

  it.each([
    ["another exchange", () => act(() => setFeedVenue("BTCUSDT", "okx")), "BTCUSDT", 99.7],
    ["the spot market", () => act(() => setMarket("BTCUSDT", "spot")), "BTCUSDT", 99.8],
    ["another coin", () => {}, "ETHUSDT", 99.95],
  ])(
    "a switch to %s announces no wall as pulled or new, then watches the new book",
    async (_what, switchBook, shownAfter, wallAfter) => {
      await listCoins({ BTCUSDT: ["binance", "okx"], ETHUSDT: ["binance", "okx"] }, [
        "BTCUSDT",
        "ETHUSDT",
      ]);
      const source = new FrameSource();
      const push = vi.fn();
      const view = render(<PanelProbe symbol="BTCUSDT" source={source} push={push} />);
      source.send(frame);
      source.send(frame);
      switchBook();
      view.rerender(<PanelProbe symbol={shownAfter} source={source} push={push} />);
      source.send(frame);
      source.send(frame);
      expect(push).not.toHaveBeenCalled();
      source.send(frame.filter((w) => !(w.symbol === shownAfter && w.price === wallAfter)));
      expect(push.mock.calls.map((c) => (c[0] as { detail: string }).detail)).toEqual([
        `$500K @ ${wallAfter} gone`,
      ]);
    },
  );
});
