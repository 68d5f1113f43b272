import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { cleanup, render } from "@halvern/ui/testing";
import { DEFAULT_BINDINGS, saveBindings } from "../../prefs/hotkeys";
import { CLUSTER_TFS, clusterTfLabel, MarketButtons, spanText } from "./LadderTools";

afterEach(() => {
  cleanup();
  saveBindings(DEFAULT_BINDINGS);
  localStorage.clear();
});

describe("ladder tools", () => {
  it("reads the span as a dash until the first report", () => {
    expect(spanText(null)).toBe("—");
    expect(spanText({ belowPct: 1.234, abovePct: 0.5 })).toBe("\u22121.23% / +0.50%");
  });

  it("labels the cell timeframes", () => {
    expect(CLUSTER_TFS.map(clusterTfLabel)).toEqual(["1m", "3m", "5m", "15m", "1h"]);
  });

  it("buys at the ask and sells at the bid, and disables a side without a price", () => {
    const onClick = vi.fn();
    const { container } = render(
      <MarketButtons ask={101.5} bid={null} qty={2} tick={0.1} onClick={onClick} />,
    );
    const [buy, sell] = [...container.querySelectorAll("button")];
    expect(buy?.textContent).toContain("101.5 · 2");
    expect(sell?.textContent).toContain("—");
    expect(sell?.disabled).toBe(true);
    buy?.click();
    expect(onClick).toHaveBeenCalledWith("BUY", 101.5);
  });

  it("shows on each button the key its action is bound to now", () => {
    const caps = () =>
      [...document.querySelectorAll(".ht-ladmkt .ht-kbd")].map((k) => k.textContent);
    render(<MarketButtons ask={101.5} bid={101.4} qty={2} tick={0.1} onClick={() => {}} />);
    expect(caps()).toEqual(["M", "N"]);
    act(() =>
      saveBindings({
        ...DEFAULT_BINDINGS,
        market: { keys: ["b", "shift"], mouseButton: null },
        sellMarket: undefined,
      }),
    );
    expect(caps()).toEqual(["SHIFT+B"]);
  });
});
