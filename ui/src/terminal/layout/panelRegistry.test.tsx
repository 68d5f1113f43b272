import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, key, render, typeInto } from "@halvern/ui/testing";
import { installFakeIpc, type FakeHandlers, type InstalledFakeIpc } from "../../shared/ipcFake";
import { CommitField } from "../../dock/CommitField";
import {
  DEFAULT_TITLE_TEMPLATES,
  TITLE_TEMPLATES_KEY,
  fetchWindowBoundsCss,
  getPanelMeta,
  getTitleTemplates,
  isOutsideWindowBounds,
  parseTitleTemplates,
  resolveTitle,
  setTitleTemplate,
  subscribeTitleTemplates,
} from "./panelRegistry";
import { BASE_PANEL_IDS } from "./tree";

afterEach(() => {
  setTitleTemplate("ladder", DEFAULT_TITLE_TEMPLATES.ladder);
  setTitleTemplate("chart", DEFAULT_TITLE_TEMPLATES.chart);
});

describe("panel metadata", () => {
  it.each([
    [
      "ladder",
      { title: "Ladder", minWidth: 130, minHeight: 120, symbolBound: true, hideHeaderTitle: true },
    ],
    [
      "tape",
      { title: "Tape", minWidth: 80, minHeight: 90, symbolBound: false, hideHeaderTitle: false },
    ],
    [
      "chart",
      { title: "Chart", minWidth: 160, minHeight: 120, symbolBound: true, hideHeaderTitle: true },
    ],
    [
      "positions",
      {
        title: "Positions",
        minWidth: 120,
        minHeight: 100,
        symbolBound: false,
        hideHeaderTitle: false,
      },
    ],
    [
      "orders",
      {
        title: "Open orders",
        minWidth: 120,
        minHeight: 100,
        symbolBound: false,
        hideHeaderTitle: false,
      },
    ],
    [
      "radar",
      { title: "Radar", minWidth: 150, minHeight: 120, symbolBound: false, hideHeaderTitle: false },
    ],
    [
      "watchlist",
      {
        title: "Screener",
        minWidth: 160,
        minHeight: 110,
        symbolBound: false,
        hideHeaderTitle: false,
      },
    ],
    [
      "onchain",
      {
        title: "On-chain",
        minWidth: 180,
        minHeight: 140,
        symbolBound: true,
        hideHeaderTitle: false,
      },
    ],
    [
      "onchain-market",
      {
        title: "On-chain (market)",
        minWidth: 260,
        minHeight: 200,
        symbolBound: false,
        hideHeaderTitle: false,
      },
    ],
    [
      "grid",
      {
        title: "Charts",
        minWidth: 200,
        minHeight: 160,
        symbolBound: false,
        hideHeaderTitle: false,
      },
    ],
    [
      "ladder:BTCUSDT:inst3",
      { title: "Ladder · BTC", minWidth: 130, minHeight: 120, symbolBound: false },
    ],
    [
      "chart:SOLUSDT:inst3",
      { title: "Chart · SOL", minWidth: 160, minHeight: 120, symbolBound: false },
    ],
    ["ladder::inst3", { title: "Ladder", minWidth: 130, minHeight: 120, symbolBound: false }],
    [
      "onchain:ETHUSDT:inst4",
      { title: "On-chain · ETH", minWidth: 180, minHeight: 140, symbolBound: false },
    ],
    ["onchain::inst4", { title: "On-chain", minWidth: 180, minHeight: 140, symbolBound: false }],
    [
      "orders:BTCUSDT:inst5",
      {
        title: "Open orders",
        minWidth: 120,
        minHeight: 100,
        symbolBound: false,
        hideHeaderTitle: false,
      },
    ],
    [
      "Quad · charts on top",
      { title: "Quad · charts on top", minWidth: 150, minHeight: 140, symbolBound: false },
    ],
  ])("%s", (id, meta) => {
    expect(getPanelMeta(id)).toEqual(meta);
  });

  it("covers every base kind", () => {
    for (const kind of BASE_PANEL_IDS) expect(getPanelMeta(kind).title).not.toBe(kind);
  });
});

describe("instance titles", () => {
  it.each([
    ["{K} · {S}", "BTCUSDT", "Ladder · BTC"],
    ["{K} · {S}", "", "Ladder"],
    ["{S} | {K}", "", "Ladder"],
    ["{S} — {K}", "ETHUSDT", "ETH — Ladder"],
    ["{K}: {S} ({X})", "ETHUSDT", "Ladder: ETH ({X})"],
    ["{S}", "", "Ladder"],
    ["   ", "BTCUSDT", "Ladder"],
    ["{S}{S}", "USDTUSDT", "USDTUSDT"],
  ])("ladder template %j with %j reads %j", (template, symbol, title) => {
    setTitleTemplate("ladder", template);
    expect(resolveTitle("ladder", symbol)).toBe(title);
  });

  it("stores both templates, notifies, and keeps one object until a change", () => {
    const seen = vi.fn();
    const off = subscribeTitleTemplates(seen);
    const before = getTitleTemplates();
    expect(getTitleTemplates()).toBe(before);
    setTitleTemplate("chart", "{S} {K}");
    off();
    expect(seen).toHaveBeenCalledTimes(1);
    expect(getTitleTemplates()).not.toBe(before);
    expect(JSON.parse(localStorage.getItem(TITLE_TEMPLATES_KEY) ?? "")).toEqual({
      ladder: "{K} · {S}",
      chart: "{S} {K}",
    });
    expect(getPanelMeta("chart:BTCUSDT:inst1").title).toBe("BTC Chart");
  });

  it.each([
    [null, DEFAULT_TITLE_TEMPLATES],
    ["not json", DEFAULT_TITLE_TEMPLATES],
    ["[]", DEFAULT_TITLE_TEMPLATES],
    ['{"ladder":"  ","chart":"{S}"}', { ladder: "{K} · {S}", chart: "{S}" }],
    ['{"ladder":7}', DEFAULT_TITLE_TEMPLATES],
  ])("loads %j as %j", (text, templates) => {
    expect(parseTitleTemplates(text)).toEqual(templates);
  });
});

describe("window geometry", () => {
  const bounds = { x: 100, y: 50, width: 800, height: 600 };
  it.each([
    [900, 300, false],
    [901, 300, true],
    [100, 50, false],
    [99, 300, true],
    [500, 650, false],
    [500, 651, true],
  ])("(%d, %d) outside: %s", (x, y, outside) => {
    expect(isOutsideWindowBounds(x, y, bounds)).toBe(outside);
  });

  let fake: InstalledFakeIpc | null = null;
  afterEach(() => fake?.uninstall());

  it("divides the shell's physical frame by its scale factor", async () => {
    fake = installFakeIpc({
      "window:outer_position": () => ({ x: 300, y: 150 }),
      "window:outer_size": () => ({ width: 2400, height: 1800 }),
      "window:scale_factor": () => 1.5,
    });
    expect(await fetchWindowBoundsCss()).toEqual({ x: 200, y: 100, width: 1600, height: 1200 });
  });

  it.each<[string, FakeHandlers]>([
    ["a refused call", { "window:scale_factor": () => 1 }],
    [
      "a scale of zero",
      {
        "window:outer_position": () => ({ x: 0, y: 0 }),
        "window:outer_size": () => ({ width: 10, height: 10 }),
        "window:scale_factor": () => 0,
      },
    ],
    [
      "a position that is not a number",
      {
        "window:outer_position": () => ({ x: "0", y: 0 }),
        "window:outer_size": () => ({ width: 10, height: 10 }),
        "window:scale_factor": () => 1,
      },
    ],
  ])("gives nothing for %s", async (_what, handlers) => {
    fake = installFakeIpc(handlers);
    expect(await fetchWindowBoundsCss()).toBeNull();
  });
});

describe("the commit-on-Enter number field", () => {
  beforeEach(() => cleanup());
  afterEach(() => cleanup());

  const field = (props: { value: number; min?: number }, onCommit = vi.fn()) => {
    const r = render(<CommitField value={props.value} min={props.min} onCommit={onCommit} />);
    return { ...r, input: r.container.querySelector("input") as HTMLInputElement, onCommit };
  };

  it("applies nothing while typing and the floor on Enter", () => {
    const { input, onCommit } = field({ value: 20, min: 10 });
    act(() => input.focus());
    for (const text of ["5", "50", "500", "5000", "5"]) typeInto(input, text);
    expect(onCommit).not.toHaveBeenCalled();
    key(input, "Enter");
    expect(onCommit).toHaveBeenCalledWith(10);
    expect(onCommit).toHaveBeenCalledTimes(1);
    expect(input.value).toBe("10");
  });

  it("restores the shown value on Escape and commits nothing, also when left afterwards", () => {
    const { input, onCommit } = field({ value: 20 });
    act(() => input.focus());
    typeInto(input, "77");
    key(input, "Escape");
    expect(input.value).toBe("20");
    act(() => input.blur());
    expect(onCommit).not.toHaveBeenCalled();
  });

  it("commits on leaving, reads an empty field as 0, and follows a new value", () => {
    const { input, onCommit, rerender } = field({ value: 20 });
    act(() => input.focus());
    typeInto(input, "");
    act(() => input.blur());
    expect(onCommit).toHaveBeenCalledWith(0);
    rerender(<CommitField value={35} onCommit={onCommit} />);
    expect(input.value).toBe("35");
  });
});
