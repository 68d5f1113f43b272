import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setChartAdapter } from "@halvern/chart";
import { cleanup, click, render } from "@halvern/ui/testing";
import type { SituationHint } from "../../services/situation";
import { fakePlot } from "./testing/fakePlot";
import { SituationBanner } from "./SituationBanner";

beforeAll(() => {
  setChartAdapter({ colors: () => ({}), klines: async () => [], dailyBars: async () => [] });
});

afterEach(cleanup);

const hint = (over: Partial<SituationHint>): SituationHint => ({
  symbol: "ETHUSDT",
  side: "LONG",
  entry: 100,
  sl: 95,
  tp: 108,
  tps: [],
  ...over,
});

describe("the chart's situation preview", () => {
  it.each([
    {
      name: "one target: TP alone, the R:R the idea carries",
      hint: hint({ rr: 1.6 }),
      text: "LONG ETH/USDT ENTRY 100.00 TP 108.00 SL 95.00 R:R 1.60",
    },
    {
      name: "several targets numbered at the entry's decimals, no R:R when unknown",
      hint: hint({ side: "SHORT", entry: 1.5, sl: 1.6, tp: 1.4, tps: [1.4, 1.25] }),
      text: "SHORT ETH/USDT ENTRY 1.5000 TP1 1.4000 TP2 1.2500 SL 1.6000",
    },
    {
      name: "a sub-dollar entry without a stop",
      hint: hint({ entry: 0.5, sl: null, tp: 0.6 }),
      text: "LONG ETH/USDT ENTRY 0.500000 TP 0.600000",
    },
  ])("$name", ({ hint: h, text }) => {
    const { plot, container } = fakePlot();
    const view = render(<SituationBanner plot={plot} container={container} hint={h} />);
    const banner = view.container.querySelector("[data-situation-banner]");
    const words = [...(banner?.childNodes ?? [])].map((n) => n.textContent?.trim()).join(" ");
    expect(words).toBe(text);
    // Without the host's actions neither button is shown.
    expect(banner?.querySelectorAll("button").length).toBe(0);
  });

  it("the block draws the plan's levels and cannot be dragged; the buttons call the host", () => {
    const { plot, container } = fakePlot();
    const onTrade = vi.fn();
    const onDismiss = vi.fn();
    const view = render(
      <SituationBanner
        plot={plot}
        container={container}
        hint={hint({ tps: [104, 108] })}
        onTrade={onTrade}
        onDismiss={onDismiss}
      />,
    );
    const button = (name: string) =>
      [...view.container.querySelectorAll("button")].find(
        (b) => b.textContent === name || b.getAttribute("aria-label") === name,
      );
    click(button("TRADE"));
    click(button("Clear preview"));
    expect([onTrade.mock.calls.length, onDismiss.mock.calls.length]).toEqual([1, 1]);
    const lines = [...view.container.querySelectorAll<SVGElement>(".ht-posblock__line")];
    const prices = lines.map((l) => Number(l.getAttribute("data-price")));
    expect(prices.sort((a, b) => a - b)).toEqual([95, 100, 104, 108]);
    const live = [...view.container.querySelectorAll<SVGElement>(".ht-posblock__hit")].filter(
      (h) => h.style.pointerEvents !== "none",
    );
    expect(live).toEqual([]);
  });
});
