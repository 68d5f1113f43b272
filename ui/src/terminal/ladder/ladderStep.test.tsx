// One coin's ladders and their steps: the base ladder keeps the coin's step for every window, an
// added ladder keeps its own in memory, and a fit to a guessed tick is not kept.

import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render } from "@halvern/ui/testing";
import {
  getLadderStep,
  LADDER_STEP_KEY,
  setLadderStep,
  usePanelStep,
  type PanelStep,
} from "./ladderStep";

afterEach(() => {
  cleanup();
  setLadderStep("BTCUSDT", null);
  localStorage.clear();
});

function Probe(props: { base: boolean; tickKnown: boolean; report: (step: PanelStep) => void }) {
  props.report(usePanelStep("BTCUSDT", props.base, props.tickKnown));
  return null;
}

function ladder(base: boolean, tickKnown = true) {
  let seen: PanelStep | undefined;
  const report = (step: PanelStep) => (seen = step);
  const view = render(<Probe base={base} tickKnown={tickKnown} report={report} />);
  return {
    get step(): PanelStep {
      return seen!;
    },
    tick: (known: boolean) =>
      view.rerender(<Probe base={base} tickKnown={known} report={report} />),
  };
}

describe("ladder steps", () => {
  it("zooming an added ladder leaves the coin's other ladders and the stored step alone", () => {
    setLadderStep("BTCUSDT", 10);
    const base = ladder(true);
    const first = ladder(false);
    const second = ladder(false);
    expect([base.step.multiplier, first.step.multiplier, second.step.multiplier]).toEqual([
      10, 10, 10,
    ]);
    act(() => first.step.onMultiplier(25));
    expect([base.step.multiplier, first.step.multiplier, second.step.multiplier]).toEqual([
      10, 25, 10,
    ]);
    expect(JSON.parse(localStorage.getItem(LADDER_STEP_KEY) ?? "{}")).toEqual({ BTCUSDT: 10 });

    // The base ladder's zoom is the coin's step; a ladder already open keeps its own.
    act(() => base.step.onMultiplier(40));
    expect(getLadderStep("BTCUSDT")).toBe(40);
    expect([base.step.multiplier, first.step.multiplier, second.step.multiplier]).toEqual([
      40, 25, 10,
    ]);

    // The setup button of an added ladder fits it again and forgets nothing stored.
    act(() => first.step.reset());
    expect(first.step.autoFit).toBe(true);
    expect(getLadderStep("BTCUSDT")).toBe(40);
  });

  it.each([
    ["the base ladder", true],
    ["an added ladder", false],
  ])("%s shows a fit to a guessed tick and fits again once the tick is known", (_n, base) => {
    const view = ladder(base, false);
    expect(view.step).toMatchObject({ multiplier: 1, autoFit: true });
    act(() => view.step.onMultiplier(1000, true));
    expect(view.step).toMatchObject({ multiplier: 1000, autoFit: true });
    expect(getLadderStep("BTCUSDT")).toBeNull();

    view.tick(true);
    act(() => view.step.onMultiplier(100, true));
    expect(view.step).toMatchObject({ multiplier: 100, autoFit: false });
    expect(getLadderStep("BTCUSDT")).toBe(base ? 100 : null);
  });

  it("keeps a zoom made while the tick is guessed", () => {
    const view = ladder(true, false);
    act(() => view.step.onMultiplier(7));
    expect(view.step).toMatchObject({ multiplier: 7, autoFit: false });
    expect(getLadderStep("BTCUSDT")).toBe(7);
  });
});
