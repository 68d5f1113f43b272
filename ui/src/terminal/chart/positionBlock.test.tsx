import { act } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { cleanup, render } from "@halvern/ui/testing";
import { fakePlot } from "./testing/fakePlot";
import { setChartAdapter } from "@halvern/chart";
import { OrderLines } from "./OrderLines";
import { PositionOverlay } from "./PositionOverlay";
import { blockLines, formatTagPrice, trailArrows } from "./positionBlock";

beforeAll(() => {
  setChartAdapter({ colors: () => ({}), klines: async () => [], dailyBars: async () => [] });
});

afterEach(cleanup);

/** A pointer or mouse event as the page would deliver it (the test document has no PointerEvent). */
function fire(target: Element, type: string, clientY = 0): void {
  act(() => {
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, clientY }));
  });
}

describe("the block's lines and tags", () => {
  it.each([
    [null, "—"],
    [1234.5, "1,234.50"],
    [100, "100.0000"],
    [1.5, "1.5000"],
    [0.01234, "0.012340"],
  ])("a tag price of %s reads %s", (p, want) => {
    expect(formatTagPrice(p)).toBe(want);
  });

  it("a long with a stop and one target: entry with R:R, signed percentages, a trailing stop starred", () => {
    const lines = blockLines({ entry: 100, stop: 98, tp: 104, side: "BUY", trailSl: true });
    expect(lines.map((l) => l.text)).toEqual([
      "100.0000  ENTRY  R:R 2.00",
      "98.0000  *SL*  -2.00%",
      "104.00  TP  +4.00%",
    ]);
  });

  it("a ladder replaces the single target, numbered from the entry out, the R:R over its legs", () => {
    const lines = blockLines({
      entry: 200,
      stop: 202,
      tp: 150,
      tpLevels: [190, 196, 0],
      side: "SELL",
      trailTps: [true, false, false],
    });
    expect(lines.map((l) => [l.id, l.text])).toEqual([
      ["entry", "200.00  ENTRY  R:R 3.50"],
      ["sl", "202.00  SL  +1.00%"],
      ["tp1", "196.00  TP1  -2.00%"],
      ["tp0", "190.00  *TP2*  -5.00%"],
    ]);
  });

  it("an entry without stop reads ENTRY alone; nothing without an entry", () => {
    expect(blockLines({ entry: 5, stop: null, tp: null, side: "BUY" })[0]!.text).toBe(
      "5.0000  ENTRY",
    );
    expect(blockLines({ entry: null, stop: 1, tp: 2, side: "BUY" })).toEqual([]);
  });

  it("trail arrows run from the stop to the price that pushed it and from that price to a target", () => {
    const lines = blockLines({
      entry: 100,
      stop: 98,
      tp: 104,
      side: "BUY",
      trailSl: true,
      trailTps: [true],
    });
    expect(trailArrows(lines, "BUY", { sl: 1.5, tps: [0.5] })).toEqual([
      { id: "sl", from: 98, to: 99.5 },
      { id: "tp", from: 103.5, to: 104 },
    ]);
    expect(trailArrows(lines, "SELL", { sl: 1.5, tps: [null] })).toEqual([
      { id: "sl", from: 98, to: 96.5 },
    ]);
  });
});

describe("dragging the block", () => {
  it.each([
    ["a 3 px drag modifies nothing", 3, 0],
    ["a 4 px drag modifies once", 4, 1],
    ["a 20 px drag upwards modifies once", -20, 1],
  ])("%s", (_name, dy, calls) => {
    const { plot, container } = fakePlot();
    const onModifySl = vi.fn();
    const onModifyTp = vi.fn();
    const view = render(
      <PositionOverlay
        plot={plot}
        container={container}
        entry={100}
        stop={98}
        tp={104}
        side="BUY"
        onModifySl={onModifySl}
        onModifyTp={onModifyTp}
      />,
    );
    const hit = view.container.querySelector('[data-line="sl"] .ht-posblock__hit')!;
    // The stop at 98 sits at y = 180.
    fire(hit, "pointerdown", 180);
    fire(hit, "pointermove", 180 + dy);
    fire(hit, "pointerup", 180 + dy);
    expect(onModifySl).toHaveBeenCalledTimes(calls);
    if (calls > 0) expect(onModifySl).toHaveBeenCalledWith("BUY", 98 - (dy / 300) * 20);
    expect(onModifyTp).not.toHaveBeenCalled();
  });

  it("double-clicks on tags toggle the stop's and the target's trailing at their prices", () => {
    const { plot, container } = fakePlot();
    const onToggleTrail = vi.fn();
    const view = render(
      <PositionOverlay
        plot={plot}
        container={container}
        entry={100}
        stop={98}
        tp={104}
        side="BUY"
        onToggleTrail={onToggleTrail}
      />,
    );
    fire(view.container.querySelector('[data-line="sl"] .ht-posblock__tag')!, "dblclick");
    fire(view.container.querySelector('[data-line="tp"] .ht-posblock__tag')!, "dblclick");
    expect(onToggleTrail.mock.calls).toEqual([
      ["sl", 98],
      ["tp", 104],
    ]);
  });

  it("a press while a drawing tool is active drags nothing", () => {
    const { plot, container } = fakePlot();
    const onModifySl = vi.fn();
    const view = render(
      <PositionOverlay
        plot={plot}
        container={container}
        entry={100}
        stop={98}
        tp={null}
        side="BUY"
        drawingActive
        onModifySl={onModifySl}
      />,
    );
    const hit = view.container.querySelector('[data-line="sl"] .ht-posblock__hit')!;
    fire(hit, "pointerdown", 180);
    fire(hit, "pointerup", 240);
    expect(onModifySl).not.toHaveBeenCalled();
  });
});

// The plot's lowest 15 % carry the volume bars; the candles and the price axis run there too.
describe("a stop under the lowest candles, over the volume bars", () => {
  it("is drawn by the position block and by the working orders' lines", () => {
    const { plot, container } = fakePlot();
    const view = render(
      <>
        <PositionOverlay
          plot={plot}
          container={container}
          entry={100}
          stop={91}
          tp={104}
          side="BUY"
        />
        <OrderLines
          plot={plot}
          container={container}
          lines={[{ id: "s1", kind: "stop", side: "SELL", price: 91, text: "91 STOP", width: 60 }]}
        />
      </>,
    );
    const prices = [...view.container.querySelectorAll("[data-price]")].map((g) =>
      g.getAttribute("data-price"),
    );
    expect(prices).toEqual(expect.arrayContaining(["100", "91", "104"]));
    expect(view.container.querySelector('.ht-orderlines [data-price="91"]')).not.toBeNull();
  });
});
