import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { cleanup, render } from "@halvern/ui/testing";
import type { HudInput } from "./positionHud";
import { usePositionHud } from "./usePositionHud";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function Readout(props: HudInput) {
  const hud = usePositionHud(props);
  return <output>{hud === null ? "none" : `${hud.heldMs} ${hud.pnlR}`}</output>;
}

describe("usePositionHud", () => {
  it("refreshes the time in trade every 500 ms while a position is open", () => {
    vi.useFakeTimers({ now: 5_000 });
    const props: HudInput = {
      position: { size: 2, entry: 100, unrealizedPnl: 0 },
      price: 103,
      sl: 95,
      tp: null,
      tick: 0.5,
    };
    const { container, rerender } = render(<Readout {...props} />);
    const text = () => container.querySelector("output")?.textContent;
    expect(text()).toBe("0 0.6");
    act(() => vi.advanceTimersByTime(1_000));
    expect(text()).toBe("1000 0.6");

    rerender(<Readout {...props} position={null} />);
    expect(text()).toBe("none");
    expect(vi.getTimerCount()).toBe(0);
  });
});
