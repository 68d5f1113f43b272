// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { swallowActivatingPresses } from "./activatingPress";

// A dock with a ladder and a chart: the dock makes a pressed panel active in its own capture
// handler, before the press reaches the panel, as the real dock does. The chart's plot records
// every event it sees.
let dock: HTMLElement;
let ladder: HTMLElement;
let chart: HTMLElement;
let plot: HTMLElement;
let active: HTMLElement | null;
let seen: string[];
let release: () => void;

const EVENTS = ["pointerdown", "pointerup", "mousedown", "mouseup", "click", "contextmenu"];

beforeEach(() => {
  dock = document.createElement("div");
  ladder = document.createElement("div");
  chart = document.createElement("div");
  plot = document.createElement("canvas");
  chart.append(plot);
  dock.append(ladder, chart);
  document.body.append(dock);
  active = null;
  seen = [];
  dock.addEventListener(
    "pointerdown",
    (e) => {
      active = [ladder, chart].find((p) => p.contains(e.target as Node)) ?? active;
    },
    true,
  );
  for (const type of EVENTS) plot.addEventListener(type, () => seen.push(type));
  release = swallowActivatingPresses(chart, () => active !== null && active !== chart);
});
afterEach(() => {
  release();
  dock.remove();
});

const ev = (type: string, button: number) =>
  type.startsWith("pointer")
    ? new PointerEvent(type, { bubbles: true, cancelable: true, button })
    : new MouseEvent(type, { bubbles: true, cancelable: true, button });

/** A whole press of `button` on `target`: what a left or right press dispatches, in order. */
function press(target: HTMLElement, button = 0) {
  const order =
    button === 2
      ? ["pointerdown", "mousedown", "contextmenu", "pointerup", "mouseup"]
      : ["pointerdown", "mousedown", "pointerup", "mouseup", "click"];
  for (const type of order) target.dispatchEvent(ev(type, button));
}

describe("a press on a chart that is not the active panel", () => {
  it.each([
    ["no panel active yet: the chart takes the press", null, 0, true],
    ["the chart already active: it takes the press", "chart", 0, true],
    ["the ladder active: the press only activates the chart", "ladder", 0, false],
    ["the ladder active: a right press opens no chart menu", "ladder", 2, false],
  ] as const)("%s", (_what, before, button, reaches) => {
    if (before !== null) press(before === "chart" ? chart : ladder);
    seen = [];
    press(plot, button);
    expect(active).toBe(chart);
    expect(seen.length > 0).toBe(reaches);
  });

  it("lets the next press through, and a press elsewhere never reaches the chart", () => {
    press(ladder);
    press(plot);
    expect(seen).toEqual([]);
    press(plot);
    expect(seen).toEqual(["pointerdown", "mousedown", "pointerup", "mouseup", "click"]);
    seen = [];
    press(ladder);
    expect(seen).toEqual([]);
  });

  it("swallows nothing once released", () => {
    press(ladder);
    release();
    press(plot);
    expect(seen).toContain("click");
  });
});
