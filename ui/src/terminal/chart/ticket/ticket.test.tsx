import { act, useState } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setChartAdapter } from "@halvern/chart";
import { cleanup, render } from "@halvern/ui/testing";
import { fakePlot } from "../testing/fakePlot";
import { DEFAULT_TPS } from "./chartRisk";
import { ChartTicket, useTicketPlan, type TicketPlan } from "./ChartTicket";
import { setPanelSettings } from "../../../prefs/panelSettings";
import { lockedStop } from "../../../trading/calculatorLocks";
import { loadSlBasis } from "../../../trading/riskSettings";
import { ChartRiskCalculator, type ChartRiskCalculatorProps } from "./ChartRiskCalculator";
import {
  legsInUse,
  orderTypeFor,
  snapPlanPrice,
  stopInUse,
  ticketNumber,
  type PlanSettings,
} from "./ticketPlan";

beforeAll(() => {
  setChartAdapter({ colors: () => ({}), klines: async () => [], dailyBars: async () => [] });
});

afterEach(() => {
  cleanup();
  setPanelSettings("trade", { locks: { sl: false, tps: false, rr: false } });
  localStorage.clear();
});

const settings = (locks: Partial<PlanSettings["locks"]> = {}): PlanSettings => ({
  previewRR: 3,
  tpRMultiples: [1, 2, 3],
  locks: { sl: false, tps: false, rr: false, ...locks },
  slBasis: { mode: "pctPrice", value: 1 },
});

describe("the ticket's plan", () => {
  it.each([
    [100.04, 100, "MARKET"],
    [100.05, 100, "MARKET"],
    [100.06, 100, "LIMIT"],
    [99, 100, "LIMIT"],
    [123, null, "MARKET"],
  ] as const)("an entry of %d against a last price of %s goes %s", (entry, last, want) => {
    expect(orderTypeFor(entry, last)).toBe(want);
  });

  it("with the stop locked the typed stop is ignored and the stop follows the entry", () => {
    expect(stopInUse(settings({ sl: true }), 95, 200, "long")).toBe(198);
    expect(stopInUse(settings({ sl: true }), 95, 200, "short")).toBe(202);
    expect(stopInUse(settings(), 95, 200, "long")).toBe(95);
  });

  it("with the ladder locked the legs come from the R-multiples, else the typed legs", () => {
    const legs = legsInUse(settings({ tps: true }), null, DEFAULT_TPS, 100, 99);
    // [1, 2, 3] scaled to a mean of 3 R: 1.5, 3 and 4.5 % from an entry 1 % above the stop.
    expect(legs.map((l) => l.pct)).toEqual([1.5, 3, 4.5].map((v) => expect.closeTo(v, 9)));
    expect(legs.map((l) => l.share)).toEqual([33, 33, 34]);
    expect(legsInUse(settings({ tps: true }), null, DEFAULT_TPS, 0, 0)).toEqual(DEFAULT_TPS);
  });

  it.each([
    [0, "0"],
    [NaN, "0"],
    [12345.678, "12,345.68"],
    [1.5, "1.5"],
    [0.0012, "0.0012"],
  ])("%d reads %s", (v, want) => {
    expect(ticketNumber(v)).toBe(want);
  });
});

function ticket(over: Partial<ChartRiskCalculatorProps> = {}) {
  const props: ChartRiskCalculatorProps = {
    lastPrice: 100,
    balance: 10_000,
    leverage: 10,
    onClose: () => {},
    direction: "long",
    onDirection: () => {},
    onSubmit: vi.fn(),
    entry: 100,
    onEntry: () => {},
    stop: 98,
    onStop: vi.fn(),
    legs: DEFAULT_TPS,
    onLegs: () => {},
    qtyStep: 0.001,
    commissionBps: 0,
    locks: { sl: false, tps: false },
    onToggleLock: () => {},
    targetR: 1,
    onTargetR: () => {},
    ...over,
  };
  const view = render(<ChartRiskCalculator {...props} />);
  const send = view.container.querySelector<HTMLButtonElement>(".ht-ticket__send")!;
  return { props, view, send };
}

describe("the ticket", () => {
  it("sends 1 % of the balance as a MARKET entry with its stop and three take-profit legs", () => {
    const { props, send } = ticket();
    expect(send.textContent).toBe("SEND LONG — 50");
    act(() => send.click());
    expect(props.onSubmit).toHaveBeenCalledWith({
      side: "BUY",
      entry: 100,
      stop: 98,
      tp: 101,
      tps: [
        { price: 101, qty: 15 },
        { price: 102, qty: 15 },
        { price: 103, qty: 20 },
      ],
      qty: 50,
      orderType: "MARKET",
    });
  });

  it.each([
    ["a stop above a long's entry", { stop: 101 }],
    ["a stop below a short's entry", { direction: "short" as const, stop: 99 }],
    ["no stop", { stop: 0 }],
  ])("%s disables SEND", (_name, over) => {
    const { props, send } = ticket(over);
    expect(send.disabled).toBe(true);
    act(() => send.click());
    expect(props.onSubmit).not.toHaveBeenCalled();
  });

  it("a stop on the wrong side says so; a locked stop field is read-only", () => {
    const wrong = ticket({ stop: 101 });
    expect(wrong.view.container.querySelector('[role="alert"]')?.textContent).toBe(
      "Stop is on the wrong side for a long.",
    );
    const locked = ticket({ locks: { sl: true, tps: false } });
    const inputs =
      locked.view.container.querySelectorAll<HTMLInputElement>(".ht-ticket__row input");
    expect(inputs[1]!.readOnly).toBe(true);
  });

  it("an entry away from the last price goes as a LIMIT", () => {
    const { send } = ticket({ entry: 99, stop: 97 });
    expect(send.dataset.orderType).toBe("LIMIT");
  });
});

describe("the ticket's ATR chip", () => {
  const chipOf = (view: { container: HTMLElement }) =>
    [...view.container.querySelectorAll<HTMLButtonElement>("button")].find(
      (b) => b.textContent === "ATR",
    );

  it.each([
    ["puts a long's stop the ATR stop below the entry", "long", 80],
    ["puts a short's stop the ATR stop above the entry", "short", 120],
  ] as const)("%s", (_name, direction, want) => {
    const { props, view } = ticket({ direction, atrStop: 20 });
    const chip = chipOf(view)!;
    expect(chip.title).toBe("ATR stop: −20");
    act(() => chip.click());
    expect(props.onStop).toHaveBeenCalledWith(want);
  });

  it.each([
    ["without a true ATR", { atrStop: null }],
    ["with a zero ATR stop", { atrStop: 0 }],
    ["while the stop is locked", { atrStop: 20, locks: { sl: true, tps: false } }],
  ])("is hidden %s", (_name, over) => {
    expect(chipOf(ticket(over).view)).toBeUndefined();
  });

  it("does nothing without an entry to measure from", () => {
    const { props, view } = ticket({ atrStop: 20, entry: 0 });
    const chip = chipOf(view)!;
    expect(chip.disabled).toBe(true);
    act(() => chip.click());
    expect(props.onStop).not.toHaveBeenCalled();
  });
});

describe("a ticket opened before any price", () => {
  /** The panel's side of the ticket: the plan in state, the last price given from outside. */
  function openUnpriced() {
    const { plot, container } = fakePlot();
    let current: TicketPlan | null = null;
    function Host({ last }: { last: number | null }) {
      const [plan, setPlan] = useState<TicketPlan>({
        direction: "long",
        entry: 0,
        stop: 0,
        legs: [...DEFAULT_TPS],
        planR: null,
        awaitingPrice: true,
      });
      current = plan;
      return (
        <ChartTicket
          plot={plot}
          container={container}
          symbol="X"
          plan={plan}
          onPlan={setPlan}
          onClose={() => {}}
          lastPrice={last}
          balance={10_000}
          leverage={10}
          qtyStep={0.001}
          tick={0.01}
          drawingActive={false}
        />
      );
    }
    const view = render(<Host last={null} />);
    const field = (i: number) =>
      view.container.querySelectorAll<HTMLInputElement>(".ht-ticket__row input")[i]!;
    const entryField = () => field(0);
    return {
      entry: () => current!.entry,
      plan: () => current!,
      entryField,
      stopField: () => field(1),
      price: (last: number | null) => view.rerender(<Host last={last} />),
      type: (text: string, input = entryField()) =>
        act(() => {
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(
            input,
            text,
          );
          input.dispatchEvent(new Event("input", { bubbles: true }));
        }),
    };
  }

  it("takes the first last price that arrives as its entry, and only the first", () => {
    const t = openUnpriced();
    expect(t.entry()).toBe(0);
    t.price(101.5);
    expect(t.entry()).toBe(101.5);
    expect(t.entryField().value).toBe("101.5");
    t.price(102);
    expect(t.entry()).toBe(101.5);
  });

  it("keeps an entry the trader typed before the first price", () => {
    const t = openUnpriced();
    t.type("99");
    expect(t.entry()).toBe(99);
    t.price(101.5);
    expect(t.entry()).toBe(99);
  });

  it("with the stop locked, typing in the stop changes nothing and the stop follows the entry", () => {
    setPanelSettings("trade", { locks: { sl: true, tps: false, rr: false } });
    const t = openUnpriced();
    t.price(100);
    const locked = lockedStop(loadSlBasis(), 100, "long")!;
    expect(locked).toBeGreaterThan(0);
    expect(Number(t.stopField().value)).toBeCloseTo(locked, 6);
    t.type("50", t.stopField());
    expect(t.plan().stop).toBe(0);
    expect(Number(t.stopField().value)).toBeCloseTo(locked, 6);
  });

  it("an emptied entry after the first price stays empty", () => {
    const t = openUnpriced();
    t.price(101.5);
    t.type("");
    t.price(102);
    expect(t.entry()).toBe(0);
  });
});

describe("the ticket across a symbol switch", () => {
  it("a switch closes the ticket, and switching back does not bring it back", () => {
    let ticket: TicketPlan | null = null;
    let setTicket: (plan: TicketPlan | null) => void = () => {};
    function Host({ symbol }: { symbol: string }) {
      [ticket, setTicket] = useTicketPlan(symbol);
      return null;
    }
    const view = render(<Host symbol="BTCUSDT" />);
    const plan: TicketPlan = {
      direction: "long",
      entry: 60_000,
      stop: 59_700,
      legs: [...DEFAULT_TPS],
      planR: null,
      awaitingPrice: false,
    };
    act(() => setTicket(plan));
    expect(ticket).toEqual(plan);
    view.rerender(<Host symbol="ETHUSDT" />);
    expect(ticket).toBeNull();
    view.rerender(<Host symbol="BTCUSDT" />);
    expect(ticket).toBeNull();
  });
});

describe("publishing the ticket's plan", () => {
  function open(entry: number, direction: "long" | "short") {
    const { plot, container } = fakePlot();
    const onPublish = vi.fn();
    const plan: TicketPlan = {
      direction,
      entry,
      stop: direction === "long" ? entry * 0.99 + 0.0013 : entry * 1.01 + 0.0013,
      legs: [...DEFAULT_TPS],
      planR: null,
      awaitingPrice: false,
    };
    const view = render(
      <ChartTicket
        plot={plot}
        container={container}
        symbol="X"
        plan={plan}
        onPlan={() => {}}
        onClose={() => {}}
        lastPrice={entry}
        balance={10_000}
        leverage={10}
        qtyStep={0.001}
        tick={0.01}
        drawingActive={false}
        onPublish={onPublish}
      />,
    );
    const button = [...view.container.querySelectorAll("button")].find(
      (b) => b.textContent === "Publish as situation…",
    );
    return { button: button as HTMLButtonElement, onPublish };
  }

  it.each([
    { direction: "long" as const, side: "LONG", sl: 99.01, ahead: (tp: number) => tp > 100 },
    { direction: "short" as const, side: "SHORT", sl: 101.01, ahead: (tp: number) => tp < 100 },
  ])("a $side plan goes on the tick with its targets", ({ direction, side, sl, ahead }) => {
    const t = open(100.0041, direction);
    expect(t.button.title).toBe("Share this plan to the Situations feed");
    act(() => t.button.click());
    const sent = t.onPublish.mock.calls[0]?.[0] as {
      side: string;
      entry: number;
      sl: number;
      tps: number[];
    };
    expect([sent.side, sent.entry, sent.sl]).toEqual([side, 100, sl]);
    expect(sent.tps.length).toBe(DEFAULT_TPS.length);
    for (const tp of sent.tps) {
      expect(ahead(tp)).toBe(true);
      expect(Math.abs(tp * 100 - Math.round(tp * 100))).toBeLessThan(1e-6);
    }
  });

  it("an unset entry disables it", () => {
    const t = open(0, "long");
    expect(t.button.disabled).toBe(true);
  });
});

describe("plan prices on the tick", () => {
  it.each([
    ["the instrument's tick", 61617.37, 0.5, 61600, 61617.5],
    [
      "a tick estimated from the last price while the real one is unknown",
      61617.37,
      0,
      61600,
      61617,
    ],
    ["a tick estimated from the price itself without a last price", 1.234567, 0, null, 1.2346],
    ["a small coin's estimated tick", 0.0123456, 0, 0.0124, 0.012346],
  ] as const)("%s", (_name, v, tick, last, want) => {
    expect(snapPlanPrice(v, tick, last)).toBeCloseTo(want, 10);
  });
});
