import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { cleanup, render } from "@halvern/ui/testing";
import { parseSlPct, PositionBar, readOffset, type PositionBarProps } from "./PositionBar";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const leg = (price: number, qty = 1) => ({ price, qty, filledQty: 0 });

function bar(over: Partial<PositionBarProps> = {}) {
  const props: PositionBarProps = {
    side: "LONG",
    entry: 100,
    price: 101.5,
    sl: 99,
    tps: [leg(101), leg(102), leg(103)],
    size: 3,
    qtyLabel: "3",
    fmtPrice: (p) => p.toFixed(1),
    fmtTpSize: (q) => `${q} BTC`,
    pnlUsdLabel: "+$4.50",
    ...over,
  };
  return render(<PositionBar {...props} />);
}

describe("position bar", () => {
  it("heads the card with side, size, entry, reward to risk and the live result", () => {
    const { container } = bar({ minRr: 3 });
    const head = container.querySelector(".ht-posbar__hd")?.textContent ?? "";
    expect(head).toContain("LONG: 3 @ 100.0");
    expect(head).toContain("RR 1:2.00");
    expect(head).toContain("+1.50%");
    expect(container.querySelector(".ht-posbar__rr")?.getAttribute("title")).toBe(
      "Below the minimum R:R from Settings → Trading (3)",
    );
    expect(container.querySelectorAll(".ht-posbar__cell")).toHaveLength(4);
  });

  it("shows a dash without a live price, and no fill", () => {
    const { container } = bar({ price: null, pnlUsdLabel: "—" });
    expect(container.querySelector(".ht-posbar__hd")?.textContent).toContain("—");
    expect(container.querySelector(".ht-posbar__fill")).toBeNull();
  });

  it("sets a missing stop from a typed percentage, ignoring zero", () => {
    const onSetSlPct = vi.fn();
    const { container } = bar({ sl: null, onSetSlPct, defaultSlPct: 1.5 });
    act(() => container.querySelector<HTMLButtonElement>(".ht-posbar__sladd")?.click());
    const input = container.querySelector("input") as HTMLInputElement;
    expect(input.value).toBe("1.5");
    expect([parseSlPct("0,5"), parseSlPct("0"), parseSlPct(""), parseSlPct("x")]).toEqual([
      0.5,
      null,
      null,
      null,
    ]);
    act(() => container.querySelector<HTMLButtonElement>(".ht-posbar__sledit button")?.click());
    expect(onSetSlPct).toHaveBeenCalledWith(1.5);
    expect(container.querySelector("input")).toBeNull();
  });

  it("names a closing target's size all, and counts the rest of the position for its result", () => {
    const { container } = bar({ tps: [leg(101, 1), leg(103, 0)] });
    const cells = [...container.querySelectorAll(".ht-posbar__cell--tp")];
    expect(cells.map((c) => c.getAttribute("title"))).toEqual([
      "TP1: 101.0 · 1 BTC",
      "TP2: 103.0 · all",
    ]);
    expect(cells[1]?.textContent).toContain("+$5.80"); // the two left, 3 above the entry, less fees
  });

  it("disables adding a leg at ten", () => {
    const tps = Array.from({ length: 10 }, (_, i) => leg(101 + i));
    const { container } = bar({ tps, onAddTp: () => {} });
    expect(container.querySelector<HTMLButtonElement>(".ht-posbar__addtp")?.disabled).toBe(true);
  });

  it("puts the card at its default place for a malformed stored offset", () => {
    localStorage.setItem("ht.posbar.ladder", "{nope");
    expect(readOffset("ladder")).toEqual({ x: 0, y: 0 });
    localStorage.setItem("ht.posbar.ladder", JSON.stringify({ x: 5, y: -20 }));
    expect(readOffset("ladder")).toEqual({ x: 5, y: -20 });
  });
});
