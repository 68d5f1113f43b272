import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render } from "@halvern/ui/testing";
import { getLadderStep, useLadderZoom, type LadderZoom } from "./ladderStep";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

/** Ladders of one page, each by its role, with the zoom each one hands its canvas. */
function ladders(list: { name: string; symbol: string; base: boolean; tick: number }[]) {
  const zoom: Record<string, LadderZoom> = {};
  function Ladder(p: { name: string; symbol: string; base: boolean; tick: number }) {
    zoom[p.name] = useLadderZoom(p.symbol, p.base, p.tick);
    return null;
  }
  const tree = (l: typeof list) => (
    <>
      {l.map((p) => (
        <Ladder key={p.name} {...p} />
      ))}
    </>
  );
  const view = render(tree(list));
  return { zoom, rerender: (l: typeof list) => view.rerender(tree(l)) };
}

describe("the zoom step of a ladder", () => {
  it("an instance ladder keeps its own step: zooming it leaves the base ladder's alone, and back", () => {
    const { zoom } = ladders([
      { name: "base", symbol: "BTCUSDT", base: true, tick: 0.1 },
      { name: "inst", symbol: "BTCUSDT", base: false, tick: 0.1 },
    ]);
    act(() => zoom.base!.onMultiplier(50));
    expect(getLadderStep("BTCUSDT")).toBe(50);
    expect(zoom.inst).toMatchObject({ multiplier: 1, autoFit: true });
    act(() => zoom.inst!.onMultiplier(7));
    expect(zoom.inst).toMatchObject({ multiplier: 7, autoFit: false });
    expect(zoom.base).toMatchObject({ multiplier: 50, autoFit: false });
    expect(getLadderStep("BTCUSDT")).toBe(50);
  });

  it.each([true, false])(
    "a step fitted to an estimated tick is fitted again when the real tick arrives (base %s)",
    (base) => {
      const at = (tick: number) => [{ name: "l", symbol: "ETHUSDT", base, tick }];
      const { zoom, rerender } = ladders(at(0));
      act(() => zoom.l!.onMultiplier(40, true));
      expect(zoom.l).toMatchObject({ multiplier: 40, autoFit: false });
      rerender(at(0.01));
      expect(zoom.l!.autoFit).toBe(true);
      act(() => zoom.l!.onMultiplier(400, true));
      expect(zoom.l).toMatchObject({ multiplier: 400, autoFit: false });
    },
  );

  it("a step the trader zoomed to before the real tick arrived is kept", () => {
    const at = (tick: number) => [{ name: "l", symbol: "ETHUSDT", base: true, tick }];
    const { zoom, rerender } = ladders(at(0));
    act(() => zoom.l!.onMultiplier(40, true));
    act(() => zoom.l!.onMultiplier(60));
    rerender(at(0.01));
    expect(zoom.l).toMatchObject({ multiplier: 60, autoFit: false });
  });
});
