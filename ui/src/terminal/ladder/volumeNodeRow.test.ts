import { describe, expect, it, vi } from "vitest";
import type { VolumeNode } from "@halvern/chart";
import { withAlpha } from "@halvern/tokens";
import { DEFAULT_GESTURES } from "../../prefs/mouseGestures";
import { getPanelDefaults } from "../../prefs/panelSettings";
import type { GridContext } from "./drawGrid";
import { LadderView, type VolumeProfileSource } from "./ladderView";
import { LadderModel } from "../../market/book/model";
import { DARK } from "./testing/gridTheme";
import { RecordingContext } from "./testing/recordingContext";
import { TradeList } from "../../market/book/tradeList";
import { ladderViewProps } from "./viewProps";
import { fineDetail, nodeBarAt } from "./volumeNodeRow";

const node = (over: Partial<VolumeNode>): VolumeNode => ({
  price: 100,
  lo: 99,
  hi: 101,
  total: 10,
  delta: 1,
  strength: 0.5,
  poc: false,
  ...over,
});

describe("volume node rows", () => {
  it.each([
    ["a row spanning 0.01 % of the price", 0.01, 100, true],
    ["a row spanning 0.05 %", 0.05, 100, false],
    ["no centre yet", 1, null, true],
    ["a centre that is not positive", 1, 0, true],
  ])("fine detail: %s", (_name, step, centre, fine) => {
    expect(fineDetail(step, centre)).toBe(fine);
  });

  const nodes = [
    node({ lo: 99, hi: 101, strength: 1, delta: -3 }),
    node({ price: 105, lo: 104, hi: 106, strength: 0, poc: true }),
    node({ price: 100, lo: 100, hi: 100, strength: 0.5, poc: true }),
  ];
  it.each([
    ["half a step below the range", 98.5, { width: 14, up: false, poc: false }],
    ["the first node listed wins", 100, { width: 14, up: false, poc: false }],
    ["outside every range", 98.4, null],
    ["the POC node one step from its centre", 106, { width: 3, up: true, poc: true }],
    ["the POC node farther than a step from its centre", 106.5, { width: 3, up: true, poc: false }],
  ])("%s", (_name, price, bar) => {
    expect(nodeBarAt(nodes, price, 1)).toEqual(bar);
  });
});

describe("volume nodes on the ladder", () => {
  // A node over 99.98 … 100.02 whose centre, 100, is the profile's point of control.
  const NODE = node({ lo: 99.98, hi: 100.02, strength: 0.5, delta: 5, poc: true });

  function ladder(tick: number, showVolumeNodes = true) {
    const model = new LadderModel(() => 0);
    model.applySnapshot({ symbol: "BTCUSDT", bids: [[99.99, 1]], asks: [[100.01, 1]], seq: 1 });
    const profile = { rev: 1, nodes: vi.fn(() => [NODE]) } satisfies VolumeProfileSource;
    let clock = 0;
    const view = new LadderView(
      {
        symbol: "BTCUSDT",
        model,
        trades: new TradeList(),
        tick,
        multiplier: 1,
        autoFit: false,
        view: {
          ...ladderViewProps(getPanelDefaults("ladder"), getPanelDefaults("trade")),
          showVolumeNodes,
        },
        walls: [],
        volumeRules: [],
        gestures: { ...DEFAULT_GESTURES },
        volumeProfile: profile,
      },
      () => clock,
    );
    const paint = () => {
      clock += 2000;
      const fg = new RecordingContext();
      view.frame({
        w: 400,
        h: 400,
        dpr: 1,
        grid: { kind: "main", ctx: new RecordingContext() as unknown as GridContext },
        theme: DARK,
        fontMono: "JetBrains Mono",
        fontSize: 12,
        reducedMotion: true,
        fg: fg as unknown as CanvasRenderingContext2D,
      });
      const at0 = fg.rects.filter((r) => r.x === 0 && r.h === 18);
      return {
        bars: at0.filter((r) => r.fill === withAlpha(DARK.bull, 0.55)).map((r) => r.w),
        poc: at0.filter((r) => r.fill === "rgba(255,200,80,0.95)").map((r) => r.w),
      };
    };
    return { profile, paint };
  }

  it("marks the node's rows at fine zoom and re-reads the nodes only when the profile changes", () => {
    const { profile, paint } = ladder(0.01);
    // Width round(3 + 11 × 0.5) = 9 over five rows; the POC bar 3 px wider within a step of 100.
    expect(paint()).toEqual({ bars: [9, 9, 9, 9, 9], poc: [12, 12, 12] });
    paint();
    expect(profile.nodes).toHaveBeenCalledTimes(1);
    profile.rev = 2;
    paint();
    expect(profile.nodes).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["at coarse zoom", 0.1, true],
    ["with volume nodes off", 0.01, false],
  ])("draws none %s", (_name, tick, on) => {
    const { profile, paint } = ladder(tick, on);
    expect(paint()).toEqual({ bars: [], poc: [] });
    expect(profile.nodes).not.toHaveBeenCalled();
  });
});
