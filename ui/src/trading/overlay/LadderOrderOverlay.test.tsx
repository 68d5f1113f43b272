import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, fire, key, render, typeInto } from "@halvern/ui/testing";
import { resetAllPanelSettings, setPanelSettings } from "../../prefs/panelSettings";
import { DEFAULT_ORDER_PRESETS } from "../orderPresets";
import { DEFAULT_RISK_CALC, type RiskCalcSettings } from "../riskCalc";
import { loadSlBasis, saveSlBasis } from "../riskSettings";
import { LadderOrderOverlay, type LadderOrderOverlayProps } from "./LadderOrderOverlay";

beforeEach(() => {
  localStorage.clear();
  resetAllPanelSettings();
});
afterEach(() => cleanup());

function overlay(over: Partial<LadderOrderOverlayProps> = {}) {
  const props: LadderOrderOverlayProps = {
    draft: { qty: 0.5, orderType: "LIMIT", price: null, sl: null, tp: null },
    onChange: vi.fn(),
    presets: [...DEFAULT_ORDER_PRESETS],
    onPresetsChange: vi.fn(),
    riskCalc: { ...DEFAULT_RISK_CALC },
    onRiskCalcChange: vi.fn(),
    accountBalance: 1000,
    autoQty: null,
    leverage: 20,
    onSetLeverage: vi.fn(),
    qtyUnit: "coin",
    lastPrice: 100,
    stepSize: 0.001,
    collapsed: false,
    onToggleCollapsed: vi.fn(),
    onOpenSettings: vi.fn(),
    clusterPx: 40,
    ...over,
  };
  const r = render(<LadderOrderOverlay {...props} />);
  const q = (sel: string) => r.container.querySelector(sel);
  const byLabel = (label: string) => r.container.querySelector(`[aria-label="${label}"]`);
  const rows = () =>
    [...r.container.querySelectorAll(".ht-ovl__row")].map((row) => row.textContent ?? "");
  return { props, q, byLabel, rows, container: r.container };
}

const blur = (el: Element | null) => fire(el, new FocusEvent("focusout", { bubbles: true }));
const calc = (over: Partial<RiskCalcSettings>) => ({ ...DEFAULT_RISK_CALC, ...over });

describe("the size tab", () => {
  it("sets the draft from a preset and edits a preset by double click", () => {
    const o = overlay();
    const buttons = [...o.container.querySelectorAll(".ht-ovl__preset")];
    expect(buttons.map((b) => b.textContent)).toEqual(["$10", "$25", "$50", "$100", "$250"]);
    // $50 at 100 is the draft's 0.5: that preset is lit.
    expect(buttons.map((b) => b.getAttribute("aria-pressed"))).toEqual([
      "false",
      "false",
      "true",
      "false",
      "false",
    ]);
    click(buttons[3]);
    expect(o.props.onChange).toHaveBeenCalledWith({ qty: 1 });
    fire(buttons[0], new MouseEvent("dblclick", { bubbles: true }));
    const field = o.byLabel("Preset amount");
    typeInto(field, "500");
    key(field, "Enter");
    blur(field);
    expect(o.props.onPresetsChange).toHaveBeenCalledWith([500, 25, 50, 100, 250]);
  });

  it("disables the presets without a price", () => {
    const o = overlay({ lastPrice: null });
    const first = o.q(".ht-ovl__preset") as HTMLButtonElement;
    expect(first.disabled).toBe(true);
    expect(first.title).toBe("no price");
  });

  it.each([
    ["coins", null, "coin", "2", { qty: 2 }],
    ["dollars at a price", 100, "usd", "250", { qty: 2.5 }],
    // Dollars with no price keep the old quantity rather than becoming coins.
    ["dollars with no price", null, "usd", "250", null],
  ] as const)("takes a typed size in %s", (_, price, unit, typed, patch) => {
    const o = overlay({ lastPrice: price });
    const unitButton = [...o.container.querySelectorAll(".ht-ovl__segbtn")].find(
      (b) => b.textContent === (unit === "usd" ? "$" : "coin"),
    );
    click(unitButton);
    click(o.q(".ht-ovl__size"));
    const field = o.byLabel("Edit size");
    typeInto(field, typed);
    blur(field);
    if (patch === null) expect(o.props.onChange).not.toHaveBeenCalled();
    else expect(o.props.onChange).toHaveBeenCalledWith(patch);
  });
});

describe("the risk tab", () => {
  it("shows dashes and asks for a hover while no quantity is computable", () => {
    const o = overlay({ riskCalc: calc({ tab: "risk" }), autoQty: null });
    const rows = o.rows();
    expect(rows.filter((r) => /^(Qty|Margin|Position)/.test(r))).toEqual([
      "Qty—",
      "Margin—",
      "Position—",
    ]);
    expect(rows).toContain("Stop (est.)hover the ladder →");
  });

  it("reads the size from the calculator's quantity only, and warns past the balance", () => {
    // $20 over a 0.5 stop is 40 coins; at 100 and 1x that is $4,000 of margin on $1,000.
    const o = overlay({
      riskCalc: calc({ tab: "risk", value: 20 }),
      autoQty: 40,
      leverage: 1,
      draft: { qty: 0.5, orderType: "LIMIT", price: null, sl: null, tp: null },
    });
    expect(o.rows()).toEqual(
      expect.arrayContaining([
        "Qty40",
        "Margin$4000.00",
        "Loss at stop−$20.00",
        "Stop (est.)≈ −0.50 from entry",
        "Target+$60.00 (1.50)",
      ]),
    );
    expect(o.q(".ht-ovl__warn")?.textContent).toBe("⚠ exceeds balance ($1000.00)");
  });

  it.each([
    ["pct", "150", 100],
    ["pct", "-2", 0],
    ["usd", "150", 150],
  ] as const)("stores a typed %s amount of %s as %s", (unit, typed, stored) => {
    const o = overlay({ riskCalc: calc({ tab: "risk", unit }) });
    typeInto(o.byLabel("Risk amount"), typed);
    expect(o.props.onRiskCalcChange).toHaveBeenLastCalledWith({ value: stored });
  });

  it("keeps R:R read-only under its lock", () => {
    setPanelSettings("trade", { locks: { sl: false, tps: false, rr: true } });
    const o = overlay({ riskCalc: calc({ tab: "risk" }) });
    expect((o.byLabel("R:R") as HTMLInputElement).readOnly).toBe(true);
  });
});

describe("the budget tab", () => {
  it("solves the leverage once per commit: 20 / 5 / 0.5 at 1,000 and 100 is 50x", () => {
    saveSlBasis({ mode: "pctPrice", value: 0.5 });
    const o = overlay({ riskCalc: calc({ tab: "budget", budgetPct: 10, lossPct: 5 }) });
    const budget = o.byLabel("Budget %");
    typeInto(budget, "20");
    typeInto(budget, "2");
    typeInto(budget, "20");
    expect(o.props.onSetLeverage).not.toHaveBeenCalled();
    key(budget, "Enter");
    blur(budget);
    expect(o.props.onRiskCalcChange).toHaveBeenCalledWith({ budgetPct: 20 });
    expect(o.props.onSetLeverage).toHaveBeenCalledTimes(1);
    expect(o.props.onSetLeverage).toHaveBeenCalledWith(50);
  });

  it("saves a new Stop % as the default stop basis, and holds it under the stop lock", () => {
    const o = overlay({ riskCalc: calc({ tab: "budget" }), leverage: 1 });
    const stop = o.byLabel("Stop %");
    typeInto(stop, "1");
    blur(stop);
    expect(loadSlBasis()).toEqual({ mode: "pctPrice", value: 1 });
    // Budget 20 %, loss 5 %, stop 1 %: 25x.
    expect(o.props.onSetLeverage).toHaveBeenCalledWith(25);
    cleanup();
    setPanelSettings("trade", { locks: { sl: true, tps: false, rr: false } });
    const locked = overlay({ riskCalc: calc({ tab: "budget" }) });
    expect((locked.byLabel("Stop %") as HTMLInputElement).readOnly).toBe(true);
  });

  it("notes a loss capped by the leverage", () => {
    // A wanted leverage of 250: capped at 100, the loss stays under the requested 5 %.
    saveSlBasis({ mode: "pctPrice", value: 0.1 });
    const o = overlay({ riskCalc: calc({ tab: "budget", budgetPct: 20, lossPct: 5 }) });
    expect(o.container.textContent).toContain("ⓘ actual loss ≤ 5%, never more");
    expect(o.rows()).toContain(" Leverage100x");
  });
});

describe("the frame", () => {
  it("collapses to a button with the leverage and the draft in the ladder's unit", () => {
    const o = overlay({ collapsed: true, qtyUnit: "usd", leverage: null });
    const button = o.q("button") as HTMLButtonElement;
    expect(button.title).toBe("Show position size");
    expect(button.textContent).toBe("— $50.00 ▸");
    expect(button.style.left).toBe("48px");
    click(button);
    expect(o.props.onToggleCollapsed).toHaveBeenCalled();
  });

  it("opens the risk settings from the gear and stores a chosen tab", () => {
    const o = overlay();
    click(o.byLabel("Risk settings"));
    expect(o.props.onOpenSettings).toHaveBeenCalled();
    click([...o.container.querySelectorAll('[role="tab"]')][2]);
    expect(o.props.onRiskCalcChange).toHaveBeenCalledWith({ tab: "budget" });
  });

  it("commits a typed leverage rounded, and abandons it on Escape", () => {
    const o = overlay();
    click(o.q(".ht-ovl__chip"));
    const field = o.byLabel("Leverage for this symbol");
    typeInto(field, "12.6");
    blur(field);
    expect(o.props.onSetLeverage).toHaveBeenCalledWith(13);
    click(o.q(".ht-ovl__chip"));
    const again = o.byLabel("Leverage for this symbol");
    typeInto(again, "40");
    key(again, "Escape");
    blur(again);
    expect(o.props.onSetLeverage).toHaveBeenCalledTimes(1);
  });
});
