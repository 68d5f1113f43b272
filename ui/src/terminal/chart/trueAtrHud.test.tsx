import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { computeTrueAtr, type TrueAtrResult } from "@halvern/chart";
import { cleanup, fire, render } from "@halvern/ui/testing";
import { fakePlot } from "./testing/fakePlot";
import { TRUE_ATR_HUD_POS_KEY, TrueAtrHud, atrVerdict, trueAtrRows } from "./TrueAtrHud";

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** Five closed days of range 100 and a forming day of `today`, closing at 10 000. */
const result = (today: number): TrueAtrResult =>
  computeTrueAtr(
    [100, 100, 100, 100, 100, today].map((r, i) => ({
      t: i * 86_400,
      h: 10_000 + r / 2,
      l: 10_000 - r / 2,
      c: 10_000,
    })),
  )!;

describe("the true-ATR readout", () => {
  it.each([
    [0.49, "Entry OK", "bull"],
    [0.5, "Caution — half spent", "warn"],
    [0.79, "Caution — half spent", "warn"],
    [0.8, "No energy — avoid", "bear"],
    [1.4, "No energy — avoid", "bear"],
  ])("%d of the ATR travelled reads %s", (pct, text, tone) => {
    expect(atrVerdict(pct)).toEqual({ text, tone });
  });

  it("shows the ATR, today's share and the stop and target with their percents of the price", () => {
    const rows = trueAtrRows(result(50), 10_000, 0.1);
    expect(rows.map((r) => [r.label, r.value])).toEqual([
      ["ATR (D1)", "100.0"],
      ["Today", "50% of ATR"],
      ["Max SL", "20.0 · 0.20%"],
      ["Min TP 3:1", "60.0 · 0.60%"],
    ]);
    expect(trueAtrRows(result(50), 10_000, 0)[0]!.value).toBe("100.00");
  });
});

const mouse = (type: string, x: number, y: number) =>
  new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 });

async function hud(answer: TrueAtrResult | null, price: number | null = 10_000) {
  const { plot, container } = fakePlot();
  const fetch = vi.fn(async () => answer);
  const view = render(
    <TrueAtrHud
      plot={plot}
      container={container}
      symbol="BTCUSDT"
      price={price}
      tick={0.1}
      fetch={fetch}
    />,
  );
  await act(async () => {});
  const el = () => view.container.querySelector<HTMLElement>("[data-testid=true-atr-hud]");
  return { view, el, fetch };
}

describe("the true-ATR HUD", () => {
  it("shows nothing without a positive ATR", async () => {
    expect((await hud(null)).el()).toBeNull();
  });

  it("heads with the verdict and falls back to the last daily close for the percents", async () => {
    const { el } = await hud(result(85), null);
    expect(el()?.textContent).toContain("TRUE ATR · No energy — avoid");
    expect(el()?.textContent).toContain("85% of ATR");
    expect(el()?.textContent).toContain("20.0 · 0.20%");
  });

  it("asks again every minute", async () => {
    vi.useFakeTimers();
    const { fetch } = await hud(result(20));
    expect(fetch).toHaveBeenCalledTimes(1);
    await act(async () => {
      vi.advanceTimersByTime(60_000);
    });
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it("keeps a dragged place as fractions of the chart box; a double-click resets it", async () => {
    const { el } = await hud(result(20));
    expect(el()!.style.transform).toBe("translateY(-100%)");
    fire(el(), mouse("pointerdown", 20, 30));
    fire(el(), mouse("pointermove", 220, 180));
    fire(el(), mouse("pointerup", 220, 180));
    // The chart box is 400 × 300; the HUD was grabbed 20, 30 inside its own corner at 0, 0.
    expect(JSON.parse(localStorage.getItem(TRUE_ATR_HUD_POS_KEY)!)).toEqual({
      fx: 0.5,
      fy: 0.5,
    });
    expect([el()!.style.left, el()!.style.top]).toEqual(["50%", "50%"]);
    expect(el()!.style.transform).toBe("translate(-50%, -50%)");
    fire(el(), new MouseEvent("dblclick", { bubbles: true }));
    expect(localStorage.getItem(TRUE_ATR_HUD_POS_KEY)).toBeNull();
    expect(el()!.style.transform).toBe("translateY(-100%)");
  });

  it("opens where it was left, and inside the box from a place stored outside it", async () => {
    localStorage.setItem(TRUE_ATR_HUD_POS_KEY, JSON.stringify({ fx: 0.25, fy: 7 }));
    const { el } = await hud(result(20));
    expect([el()!.style.left, el()!.style.top]).toEqual(["25%", "100%"]);
    expect(el()!.style.transform).toBe("translate(-25%, -100%)");
  });

  it("with storage refusing the place, the drop still ends the drag and the HUD stays put", async () => {
    const { el } = await hud(result(20));
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    fire(el(), mouse("pointerdown", 20, 30));
    fire(el(), mouse("pointermove", 220, 180));
    fire(el(), mouse("pointerup", 220, 180));
    expect([el()!.style.left, el()!.style.top]).toEqual(["50%", "50%"]);
    // No drag is left running: a later move does not carry the HUD along.
    fire(el(), mouse("pointermove", 20, 30));
    expect([el()!.style.left, el()!.style.top]).toEqual(["50%", "50%"]);
  });
});
