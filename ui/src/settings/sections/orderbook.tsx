// The Order book section: rows over the ladder panel settings, one toggle per DOM statistics
// field, and the exchanges, volume filters and ladder presets as panes of their own.

import type { ReactNode } from "react";
import { DEFAULT_SYMBOL, LAST_SYMBOL_KEY } from "../../terminal/layout/symbolState";
import { LadderPresetBar } from "../../terminal/ladder/LadderPresetBar";
import { VolumeFiltersEditor } from "../../terminal/ladder/VolumeFiltersEditor";
import { VenuePicker } from "../../shared/VenuePicker";
import {
  DOM_FIELDS,
  getPanelSettings,
  setPanelSettings,
  type DomField,
  type LadderSettings,
} from "../../prefs/panelSettings";
import type { ControlKind, SettingDef } from "../../prefs/settingsRegistry";
import { ladderRow, options, type RowText } from "./rows";

const toggle = { type: "toggle" } as const;
const num = (min: number, max: number, step: number): ControlKind => ({
  type: "number",
  min,
  max,
  step,
});
const ladder = (): LadderSettings => getPanelSettings("ladder");
const FOOTPRINT = "Footprint clusters";
const TICKS = "Ticks (tape)";
const CELLS = "Price & volume cells";
const DOM = "DOM stats";

const row = (
  field: Parameters<typeof ladderRow>[0],
  id: string,
  group: string,
  label: string,
  labelRu: string,
  kind: ControlKind,
  help?: string,
  when?: () => boolean,
): SettingDef => ladderRow(field, { id, group, label, labelRu, kind, help, when });

/** A dropdown of numbers: offered as text, stored as the number. */
const choiceRow = (field: Parameters<typeof ladderRow>[0], text: RowText): SettingDef =>
  ladderRow(field, text, true);

const DOM_LABELS: Record<DomField, [string, string, string]> = {
  bookTotals: ["Book totals", "Итоги стакана", "Σ bid vs Σ ask over the whole book, $."],
  sessionChange: [
    "Session change",
    "Изменение за сессию",
    "Price % since 00:00 UTC + elapsed timer.",
  ],
  latency: ["Latency", "Задержка", "↓ feed lag and ↑ order round-trip, ms."],
  imbalance: ["Imbalance", "Дисбаланс", "Σ bids vs Σ asks within ±0.5% of mid."],
  microprice: [
    "Microprice",
    "Микроцена",
    "Weighted-mid lean vs mid, bps (heavy bid size pulls it toward the ask).",
  ],
  ofi: ["OFI · 60s", "OFI · 60с", "Order flow imbalance: signed best-quote size change over 60s."],
  cvd: ["CVD · 60s", "CVD · 60с", "Signed notional over the last 60s."],
  tempo: ["Tempo", "Темп", "Order-flow activity band."],
  funding: ["Funding", "Фандинг", "Funding rate + time to next funding."],
  markLast: ["Mark / last", "Марк / послед.", "Mark price and its gap to the index."],
  iceberg: [
    "Iceberg",
    "Айсберг",
    "Levels within ±0.5% of mid where executed volume ≥ k× the visible size (probable hidden reserve).",
  ],
  spoof: [
    "Spoof pulls",
    "Снятия (спуфинг)",
    "Large levels within ±0.5% of mid pulled while price approached them, not eaten by fills — last 5 minutes (probable, heuristic).",
  ],
};

const domShown = () => ladder().showDomStrip;
const domFieldOn = (f: DomField) => () => domShown() && ladder().domFields[f];

function domFieldRow(field: DomField): SettingDef {
  const [label, labelRu, help] = DOM_LABELS[field];
  const write = (on: boolean) =>
    setPanelSettings("ladder", { domFields: { ...ladder().domFields, [field]: on } });
  return {
    id: `ob.dom.${field}`,
    section: "orderbook",
    group: DOM,
    label,
    labelRu,
    help,
    kind: toggle,
    visual: true,
    when: domShown,
    get: () => ladder().domFields[field],
    set: (v) => write(v === true),
    isDefault: (v) => v === true,
    reset: () => write(true),
  };
}

function lastSymbol(): string {
  try {
    return localStorage.getItem(LAST_SYMBOL_KEY) || DEFAULT_SYMBOL;
  } catch {
    return DEFAULT_SYMBOL;
  }
}

const pane = (
  id: string,
  group: string,
  label: string,
  labelRu: string,
  help: string,
  render: () => ReactNode,
): SettingDef => ({
  id,
  section: "orderbook",
  group,
  label,
  labelRu,
  help,
  kind: { type: "custom" },
  get: () => null,
  set: () => {},
  render,
});

export const ORDERBOOK_SETTINGS: readonly SettingDef[] = [
  row(
    "showClusters",
    "ob.showClusters",
    FOOTPRINT,
    "Show clusters",
    "Кластеры",
    toggle,
    "The footprint cluster column beside the ladder.",
  ),
  row(
    "clusterView",
    "ob.clusterView",
    FOOTPRINT,
    "Per-row value",
    "Значение строки",
    {
      type: "segmented",
      options: options([
        ["split", "Split"],
        ["delta", "Delta"],
        ["total", "Total"],
      ]),
    },
    'Split = "buys·sells", delta = buy−sell, total = whole volume.',
  ),
  choiceRow("clusterTfSeconds", {
    id: "ob.clusterTf",
    group: FOOTPRINT,
    label: "Cell timeframe",
    labelRu: "Таймфрейм ячейки",
    help: "Always 5 cells — a rolling window of 5 × this.",
    kind: {
      type: "select",
      options: options([
        ["60", "1m"],
        ["180", "3m"],
        ["300", "5m"],
        ["900", "15m"],
        ["3600", "1h"],
      ]),
    },
  }),
  row(
    "clusterImbalance",
    "ob.clusterImbalance",
    FOOTPRINT,
    "Imbalance highlight",
    "Подсветка имбаланса",
    toggle,
    "Mark diagonal buy/sell imbalances.",
  ),
  row(
    "imbalanceRatio",
    "ob.imbalanceRatio",
    FOOTPRINT,
    "Imbalance ratio ×",
    "Коэффициент имбаланса ×",
    num(1.5, 10, 0.5),
    undefined,
    () => ladder().clusterImbalance,
  ),
  row(
    "imbalanceStack",
    "ob.imbalanceStack",
    FOOTPRINT,
    "Stacked count",
    "Стек подряд",
    num(2, 10, 1),
    undefined,
    () => ladder().clusterImbalance,
  ),
  row(
    "clusterDeltaExtremes",
    "ob.clusterDeltaExtremes",
    FOOTPRINT,
    "Delta extremes",
    "Экстремумы дельты",
    toggle,
    "Mark the highest / lowest per-row delta of the visible profile.",
  ),
  row(
    "clusterUnfinished",
    "ob.clusterUnfinished",
    FOOTPRINT,
    "Unfinished auctions",
    "Незавершённые аукционы",
    toggle,
    "Mark one-sided rows — single prints.",
  ),
  row(
    "leadingLine",
    "ob.leadingLine",
    FOOTPRINT,
    "Leading exec. line",
    "Линия исполнения",
    toggle,
    "The execution-path line linking cluster prints across time.",
  ),
  row(
    "flyThresholdUsd",
    "ob.flyThreshold",
    TICKS,
    "Fly-out from, $",
    "Вылет от, $",
    num(0, 1_000_000, 500),
    "Hard floor — nothing below this flies, whatever the whale detector thinks.",
  ),
  row(
    "aggregateTrades",
    "ob.aggregateTrades",
    TICKS,
    "Aggregate trades",
    "Агрегация сделок",
    toggle,
    "Merge same-side trades printed close together.",
  ),
  row(
    "tickShowLabel",
    "ob.tickShowLabel",
    TICKS,
    "Value label",
    "Метка суммы",
    toggle,
    "The $ value shown above each tick.",
  ),
  row(
    "tickConnector",
    "ob.tickConnector",
    TICKS,
    "Connector line",
    "Линия связи",
    toggle,
    "The line joining the tick conveyor.",
  ),
  row(
    "showBotTicks",
    "ob.showBotTicks",
    TICKS,
    "Bot prints",
    "Бот-принты",
    toggle,
    "Prints from a detected repeating-size bot, tagged ×N. Off hides them.",
  ),
  row(
    "domAlerts",
    "ob.domAlerts",
    TICKS,
    "Large-limit alerts",
    "Оповещения о крупных лимитках",
    toggle,
    "Toast when a large limit appears at or is pulled from the touch. Off by default.",
  ),
  row(
    "tickSizeScale",
    "ob.tickSizeScale",
    TICKS,
    "Tick size ×",
    "Размер тика ×",
    num(0.5, 2, 0.1),
    "Dot-radius multiplier.",
  ),
  row(
    "tickCount",
    "ob.tickCount",
    TICKS,
    "Conveyor length",
    "Длина конвейера",
    num(8, 40, 1),
    "How many trades ride the conveyor.",
  ),
  row(
    "tapeBigUsd",
    "ob.tapeBigUsd",
    TICKS,
    "Tape: big print, $",
    "Лента: крупный принт, $",
    num(0, 5_000_000, 1000),
    "TAPE-010: how loud a KEPT tape print reads — first of three escalating cutoffs.",
  ),
  row(
    "tapeHugeUsd",
    "ob.tapeHugeUsd",
    TICKS,
    "Tape: huge print, $",
    "Лента: очень крупный принт, $",
    num(0, 10_000_000, 1000),
    'Second cutoff — must stay above the "big" one.',
  ),
  row(
    "tapeMassiveUsd",
    "ob.tapeMassiveUsd",
    TICKS,
    "Tape: massive print, $",
    "Лента: гигантский принт, $",
    num(0, 50_000_000, 1000),
    'Third cutoff — must stay above the "huge" one.',
  ),
  row(
    "qtyUnit",
    "ob.qtyUnit",
    CELLS,
    "Quantity in",
    "Количество в",
    {
      type: "segmented",
      options: options([
        ["coin", "Coin"],
        ["usd", "$"],
      ]),
    },
    "Also switches the cluster numbers between coin and $.",
  ),
  row("volumeStyle", "ob.volumeStyle", CELLS, "Volume emphasis", "Акцент объёма", {
    type: "segmented",
    options: options([
      ["bar", "Bar"],
      ["fill", "Fill"],
    ]),
  }),
  row("qtyScaleMode", "ob.qtyScaleMode", CELLS, "Full-bar scale", "Шкала полного бара", {
    type: "segmented",
    options: options([
      ["auto", "Auto"],
      ["manual", "Manual"],
    ]),
  }),
  row(
    "qtyScaleUsd",
    "ob.qtyScaleUsd",
    CELLS,
    "Full bar at, $",
    "Полный бар при, $",
    num(0, 100_000_000, 50_000),
    undefined,
    () => ladder().qtyScaleMode === "manual",
  ),
  row("qtyHighlightMode", "ob.qtyHighlightMode", CELLS, "Highlight", "Подсветка", {
    type: "segmented",
    options: options([
      ["auto", "Auto"],
      ["manual", "Manual"],
    ]),
  }),
  row(
    "qtyHighlightUsd",
    "ob.qtyHighlightUsd",
    CELLS,
    "Highlight from, $",
    "Подсветка от, $",
    num(0, 100_000_000, 100_000),
    undefined,
    () => ladder().qtyHighlightMode === "manual",
  ),
  row(
    "qtyHighlightColor",
    "ob.qtyHighlightColor",
    CELLS,
    "Highlight colour",
    "Цвет подсветки",
    {
      type: "segmented",
      options: options([
        ["accent", "Blue"],
        ["amber", "Amber"],
        ["violet", "Violet"],
        ["bull", "Bull"],
        ["bear", "Bear"],
      ]),
    },
    "Used when no volume-filter rule is active.",
  ),
  row(
    "hideBeyondPct",
    "ob.hideBeyondPct",
    CELLS,
    "Hide rows beyond, %",
    "Скрывать строки дальше, %",
    num(0, 50, 0.5),
    "Hide ladder rows this far from mid. 0 = show all.",
  ),
  row(
    "gridStepPrice",
    "ob.gridStepPrice",
    CELLS,
    "Horizontal grid step",
    "Шаг горизонт. сетки",
    num(0, 1000, 1),
    "Reference gridline every N price units. 0 = off.",
  ),
  choiceRow("ruleEveryRows", {
    id: "ob.ruleEveryRows",
    group: CELLS,
    label: "Rule every N rows",
    labelRu: "Линия через N строк",
    help: "A hairline across the ladder every N rows.",
    kind: {
      type: "select",
      options: options([
        ["0", "off"],
        ["2", "2"],
        ["5", "5"],
        ["10", "10"],
      ]),
    },
  }),
  choiceRow("minorRuleEveryRows", {
    id: "ob.minorRuleEveryRows",
    group: CELLS,
    label: "Minor rule every N rows",
    labelRu: "Промежут. линия через N",
    help: "A fainter second hairline under the main rule.",
    kind: {
      type: "select",
      options: options([
        ["0", "off"],
        ["1", "1"],
        ["2", "2"],
        ["5", "5"],
      ]),
    },
  }),
  row(
    "showMarketButtons",
    "ob.showMarketButtons",
    "Order buttons",
    "Buy / Sell buttons",
    "Кнопки покупки и продажи",
    toggle,
    "Market Buy (best ask, F) and Sell (best bid, D) under the ladder header — in every ladder.",
  ),
  row(
    "showDomStrip",
    "ob.showDomStrip",
    DOM,
    "Show DOM stats",
    "Статистика стакана",
    toggle,
    "A live-metrics block in the ladder corner. Pick the rows below.",
  ),
  ...DOM_FIELDS.map(domFieldRow),
  row(
    "domImbalanceWindowSec",
    "ob.domImbalanceWindowSec",
    DOM,
    "Imbalance Δ window",
    "Окно Δ дисбаланса",
    num(2, 120, 1),
    "How far back the imbalance row's Δ compares against, in seconds.",
    domFieldOn("imbalance"),
  ),
  row(
    "showVolumeNodes",
    "ob.showVolumeNodes",
    DOM,
    "Volume nodes",
    "Объёмные узлы",
    toggle,
    "Tint the rolling 7-day volume-profile high-volume rows and mark the POC.",
  ),
  row(
    "icebergK",
    "ob.icebergK",
    DOM,
    "Iceberg ratio, k×",
    "Коэфф. айсберга, k×",
    num(1, 20, 0.5),
    "A level counts as a probable iceberg once executed volume since present ≥ this × its own visible size.",
    domFieldOn("iceberg"),
  ),
  row(
    "icebergPercentile",
    "ob.icebergPercentile",
    DOM,
    "Iceberg: executed ≥ percentile",
    "Айсберг: исполнено ≥ перцентиль",
    num(0, 99.9, 1),
    "The executed total must also reach this percentile of the level sizes within ±0.5% of mid — as much traded as a large visible level, so refilled dust at the touch does not count. 0 = off.",
    domFieldOn("iceberg"),
  ),
  row(
    "spoofMinUsd",
    "ob.spoofMinUsd",
    DOM,
    "Spoof: min level size, $",
    "Спуфинг: мин. размер уровня, $",
    num(10_000, 10_000_000, 10_000),
    "Only a resting level at least this large counts as a possible pull. Raise it for BTC/ETH, where market makers requote six-figure levels all the time.",
    domFieldOn("spoof"),
  ),
  row(
    "spoofPullMs",
    "ob.spoofPullMs",
    DOM,
    "Spoof: pulled within, ms",
    "Спуфинг: снят за, мс",
    num(100, 5000, 100),
    "A level that shrinks from big to (almost) nothing faster than this, while price comes toward it and without fills explaining it, counts as a pull.",
    domFieldOn("spoof"),
  ),
  row(
    "spoofMinLifeMs",
    "ob.spoofMinLifeMs",
    DOM,
    "Spoof: stood at least, ms",
    "Спуфинг: стоял не меньше, мс",
    num(0, 30_000, 500),
    "How long a level must have stood large before it is pulled to count — a spoof is shown to be seen; a market maker requoting as price moves is not.",
    domFieldOn("spoof"),
  ),
  row(
    "spoofPercentile",
    "ob.spoofPercentile",
    DOM,
    "Spoof: size percentile",
    "Спуфинг: перцентиль размера",
    num(80, 99.9, 0.1),
    "A level counts as large only in the top (100 − this)% of levels within ±0.5% of mid (and above the $ minimum). 99 = the biggest 1%.",
    domFieldOn("spoof"),
  ),
  pane(
    "ob.venues",
    "Exchanges",
    "Exchanges to search",
    "Биржи для поиска",
    "Which exchanges’ coins the symbol search offers when you pick a coin for the ladder. The same global pref the screener / radar / palette use. Live order-book data + trading stay Binance-only.",
    () => <VenuePicker />,
  ),
  pane(
    "ob.volumeFilters",
    "Volume filters",
    "Volume-filter rules",
    "Правила фильтров объёма",
    "Colour by size across the depth cells, the tape ticks and the footprint cells — an absolute $, a ×multiple of what is normal for this coin, or a z-score. Any rule replaces the single highlight above.",
    () => <VolumeFiltersEditor />,
  ),
  pane(
    "ob.presets",
    "Presets",
    "Ladder presets",
    "Пресеты стакана",
    "Save the whole ladder setup as a named preset — global or per-coin. The last one used for a coin re-opens on switch.",
    () => <LadderPresetBar symbol={lastSymbol()} />,
  ),
];
