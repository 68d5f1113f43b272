import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render } from "@halvern/ui/testing";
import { useDomAlerts, wallAlerts, wallUsdText, type AlertWall, type PushNotif } from "./domAlerts";

afterEach(cleanup);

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
