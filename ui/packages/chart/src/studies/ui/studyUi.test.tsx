import { render } from "@halvern/ui/testing";
import { beforeAll, describe, expect, it } from "vitest";
import { setChartAdapter } from "../../adapter";
import { makeStudyInstance } from "../compute";
import { STUDY_DEFS } from "../registry";
import type { StudyInstance } from "../types";
import { legacyToggles, LegacyTogglesContext } from "./contexts";
import { StudyLegend } from "./StudyLegend";
import { pinStudy, studyItems, toggleStudy } from "./StudyBar";

beforeAll(() => {
  setChartAdapter({ colors: () => ({}), klines: async () => [], dailyBars: async () => [] });
});

describe("the indicator catalogue's rows", () => {
  const hostedOnly = (t: string) => t === "vwap" || t === "volume";

  it("lists every computed study and only the hosted overlays, in group order", () => {
    const items = studyItems([], () => false, hostedOnly);
    expect(items.map((i) => i.type)).toEqual([
      "ma",
      "supertrend",
      "vwap",
      "delta",
      "cvd",
      "volume",
      "rsi",
      "macd",
      "stoch",
      "atr",
      "bb",
      "oi",
      "funding",
      "bigTrades",
      "pivots",
    ]);
  });

  it.each([
    ["an engine study that is off", [], () => false, "rsi", false, false],
    [
      "an engine study that is on",
      [makeStudyInstance(STUDY_DEFS.rsi!)],
      () => false,
      "rsi",
      true,
      true,
    ],
    ["an overlay whose flag is on", [], (k: string) => k === "showVwap", "vwap", true, true],
    [
      "an overlay without fields or help",
      [],
      (k: string) => k === "showVolume",
      "volume",
      true,
      true,
    ],
  ])("%s", (_name, studies, isOn, type, on, configurable) => {
    const item = studyItems(studies as StudyInstance[], isOn, hostedOnly).find(
      (i) => i.type === type,
    )!;
    expect([item.on, item.configurable]).toEqual([on, configurable]);
  });

  it("a toggle adds one instance with defaults or removes every one of its type; pins move to the end", () => {
    const added = toggleStudy([], STUDY_DEFS.macd!);
    expect(added.map((s) => [s.type, s.inputs.fast])).toEqual([["macd", 12]]);
    const two = [...added, makeStudyInstance(STUDY_DEFS.macd!)];
    expect(toggleStudy(two, STUDY_DEFS.macd!)).toEqual([]);
    expect(pinStudy(["a", "b", "c"], "a", true)).toEqual(["b", "c", "a"]);
    expect(pinStudy(["a", "b"], "a", false)).toEqual(["b"]);
  });
});

describe("the price legend", () => {
  const toggles = legacyToggles(
    { frvp: false, gravity: true, globalLevels: false, liquidations: false },
    {},
  );
  const legend = (studies: StudyInstance[], flags: Record<string, unknown>) => (
    <LegacyTogglesContext.Provider value={toggles}>
      <StudyLegend
        chart={{ current: null }}
        candles={() => []}
        studies={studies}
        placement="price"
        onPatch={() => {}}
        flags={flags}
        onToggleFlag={() => {}}
        onPatchFlags={() => {}}
      />
    </LegacyTogglesContext.Provider>
  );
  const rows = (el: HTMLElement) =>
    [...el.querySelectorAll<HTMLElement>(".ht-study-legend-row")].map((r) => r.dataset.studyType);

  it("lists overlays that are on except volume and the bar timer, and context toggles by their state", () => {
    const r = render(legend([], { showVolume: true, showBarTimer: true, showVwap: true }));
    expect(rows(r.container)).toEqual(["vwap", "gravity"]);
    r.unmount();
  });

  it("keeps its host mounted when the last study goes, and shows a study added later", () => {
    const ma = makeStudyInstance(STUDY_DEFS.ma!);
    const r = render(legend([ma], {}));
    const host = r.container.querySelector(".ht-study-legend");
    r.rerender(legend([], {}));
    expect(r.container.querySelector(".ht-study-legend")).toBe(host);
    expect(rows(r.container)).toEqual(["gravity"]);
    r.rerender(legend([ma], {}));
    expect(rows(r.container)).toEqual(["ma", "gravity"]);
    // Names are text: nothing in them is read as markup.
    expect(r.container.querySelector(".ht-study-legend__name")!.innerHTML).toBe("Moving Average");
    r.unmount();
  });
});
