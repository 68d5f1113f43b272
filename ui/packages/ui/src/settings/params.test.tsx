import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render } from "../testing";
import {
  decimals,
  groupParams,
  paramError,
  paramOverrides,
  paramPrecision,
  paramsInvalid,
  paramStep,
  type ParamMeta,
} from "./params";
import { ParamsForm } from "./ParamsForm";

afterEach(cleanup);

const p = (over: Partial<ParamMeta>): ParamMeta => ({ name: "x", default: 1, ...over });

describe("a declared parameter's step and precision", () => {
  it.each([
    ["min 0, max 1, no step", p({ min: 0, max: 1, default: 0.5 }), 0.01, 2],
    ["min 0, max 10, no step", p({ min: 0, max: 10, default: 5 }), 0.1, 1],
    ["min 0, max 1000", p({ min: 0, max: 1000, default: 100 }), 10, 0],
    ["no bounds, default 0.25", p({ default: 0.25 }), 0.01, 2],
    ["a declared step", p({ step: 0.005, default: 1 }), 0.005, 3],
    ["min above max counts as unbounded", p({ min: 5, max: 1, default: 2 }), 1, 0],
  ])("%s", (_, param, step, precision) => {
    expect(paramStep(param)).toBeCloseTo(step, 12);
    expect(paramPrecision(param)).toBe(precision);
  });

  it.each([
    [1e-7, 7],
    [0.123456789, 8],
    [12, 0],
    [Number.NaN, 0],
    [1.5e-12, 8],
  ])("decimals of %d is %i", (v, n) => {
    expect(decimals(v)).toBe(n);
  });
});

describe("values, errors and what is sent", () => {
  const params = [
    p({ name: "len", default: 14, min: 2, max: 200, group: "Trend" }),
    p({ name: "mult", default: 2, group: null }),
    p({ name: "fast", default: 9, group: "Trend" }),
    p({ name: "risk", default: 1, group: "Risk" }),
  ];

  it("groups in order of first occurrence, the ungrouped ones where the first of them sits", () => {
    expect(groupParams(params).map((g) => [g.group, g.items.map((i) => i.name)])).toEqual([
      ["Trend", ["len", "fast"]],
      [null, ["mult"]],
      ["Risk", ["risk"]],
    ]);
  });

  it("refuses a value above max and a value that is not a number", () => {
    expect(paramError(params[0] as ParamMeta, 250)).toBe("Allowed range: 2 – 200");
    expect(paramError(params[1] as ParamMeta, Number.NaN)).toBe("A number is required");
    expect(paramsInvalid(params, { len: 250 })).toBe(true);
    expect(paramsInvalid(params, { len: 200, mult: Number.NaN })).toBe(false);
  });

  it("sends only declared parameters whose value differs from the default", () => {
    expect(paramOverrides(params, { len: 14, mult: 2 })).toEqual({});
    expect(paramOverrides(params, { len: 20, other: 5, risk: Number.NaN })).toEqual({ len: 20 });
  });
});

describe("the parameter form", () => {
  it("says so when the bot has no settings", () => {
    const { container } = render(<ParamsForm params={[]} values={{}} onChange={() => {}} />);
    expect(container.textContent).toBe("This bot has no settings.");
  });

  it("shows the author's label with the name as its tooltip, the range, the error and a reset", () => {
    let reported: Record<string, number> | null = null;
    const { container } = render(
      <ParamsForm
        params={[
          p({
            name: "len",
            label: "Length",
            default: 14,
            min: 2,
            max: 200,
            step: 1,
            description: "Bars",
          }),
        ]}
        values={{ len: 250 }}
        onChange={(v) => (reported = v)}
      />,
    );
    const label = container.querySelector(".ht-setrow__label span");
    expect(label?.textContent).toBe("Length");
    expect(label?.getAttribute("data-tip")).toBe("len");
    expect(container.querySelector(".ht-setrow__help")?.textContent).toBe(
      "BarsRange 2 – 200 · step 1Allowed range: 2 – 200",
    );
    const reset = container.querySelector<HTMLButtonElement>('[aria-label="Reset to default"]');
    reset?.click();
    expect(reported).toEqual({});
  });

  it("offers no reset while disabled", () => {
    const { container } = render(
      <ParamsForm
        params={[p({ name: "a", default: 1 })]}
        values={{ a: 3 }}
        onChange={() => {}}
        disabled
      />,
    );
    expect(container.querySelector('[aria-label="Reset to default"]')).toBeNull();
  });
});
