// Appearance, Top bar, the chart's style and SL/TP markers: rows over the interface preferences,
// the language, the theme and the chart settings.

import { useSyncExternalStore } from "react";
import { getLang, setLang, ThemeGrid } from "@halvern/ui";
import { isThemeId } from "@halvern/tokens";
import { applyTheme, getTheme, subscribeTheme } from "../../prefs/appearance";
import { CLOCK_TZS, DEFAULT_UI_PREFS, getUiPrefs, setUiPref } from "../../prefs/uiPrefs";
import {
  DEFAULT_CHART_SETTINGS,
  getChartSettings,
  setChartSettings,
  type ChartSettings,
} from "../../prefs/chartSettings";
import { DesignSettings } from "../DesignSettings";
import type { SettingDef } from "../../prefs/settingsRegistry";
import { options, prefRow, type RowText } from "./rows";
import { ToolPlacementPane } from "./ToolPlacementPane";
import { DEFAULT_CHART_TOOLBAR, normalizeChartToolbar } from "../../prefs/chartTools";

const TEXT_SIZES = [90, 95, 100, 105, 110, 115, 120, 125, 130];

/** Every window reloads in the chosen language: this one at once, the others on the storage
 *  event of the language key. */
function chooseLanguage(v: unknown): void {
  if (v !== "en" && v !== "ru") return;
  if (v === getLang()) return;
  setLang(v);
  window.location.reload();
}

function ThemePane() {
  const active = useSyncExternalStore(subscribeTheme, getTheme);
  return <ThemeGrid active={active} onPick={(id) => isThemeId(id) && applyTheme(id)} />;
}

const APPEARANCE: SettingDef[] = [
  {
    id: "appearance.language",
    section: "appearance",
    group: "Language",
    label: "Interface language",
    labelRu: "Язык интерфейса",
    help: "Every window reloads in the chosen language.",
    kind: {
      type: "select",
      options: options([
        ["en", "English"],
        ["ru", "Русский"],
      ]),
    },
    get: getLang,
    set: chooseLanguage,
    isDefault: (v) => v === "en",
    reset: () => chooseLanguage("en"),
  },
  {
    id: "appearance.theme",
    section: "appearance",
    group: "Theme",
    label: "Interface theme",
    labelRu: "Тема интерфейса",
    help: "A full palette — surfaces, text, accent and the chart candle colours.",
    kind: { type: "custom" },
    visual: true,
    area: "theme",
    get: getTheme,
    set: (v) => {
      if (isThemeId(v)) applyTheme(v);
    },
    render: () => <ThemePane />,
  },
  {
    // The store holds a number and the dropdown a text.
    id: "appearance.textScale",
    section: "appearance",
    group: "Theme",
    label: "Interface text size",
    labelRu: "Размер текста интерфейса",
    help: "Scales every text in every panel and window, the order book and the chart included. 100% = 13px base.",
    kind: {
      type: "select",
      options: TEXT_SIZES.map((n) => ({ value: String(n), label: `${n}%` })),
    },
    visual: true,
    area: "font",
    get: () => String(getUiPrefs().textScale),
    // The preference clamps it to 90–130.
    set: (v) => setUiPref("textScale", Number(v)),
    isDefault: (v) => Number(v) === DEFAULT_UI_PREFS.textScale,
    reset: () => setUiPref("textScale", DEFAULT_UI_PREFS.textScale),
  },
  prefRow(
    "appearance",
    "toastCorner",
    {
      id: "appearance.toastCorner",
      group: "Notifications",
      label: "Toast position",
      labelRu: "Расположение оповещений",
      help: "Which screen corner notification toasts stack in.",
      kind: {
        type: "select",
        options: options([
          ["bottom-right", "Bottom right"],
          ["bottom-left", "Bottom left"],
          ["top-right", "Top right"],
          ["top-left", "Top left"],
        ]),
      },
    },
    "alerts",
  ),
  prefRow("appearance", "toastSeconds", {
    id: "appearance.toastSeconds",
    group: "Notifications",
    label: "Show for, s",
    labelRu: "Показывать, с",
    help: "How long a notification stays on screen — in the panels and bottom-right. Warnings that need an action (a position without a stop) stay until it is fixed.",
    kind: { type: "number", min: 1, max: 60, step: 1 },
  }),
  prefRow("appearance", "alwaysOnTop", {
    id: "appearance.alwaysOnTop",
    group: "Window",
    label: "Always on top",
    labelRu: "Поверх всех окон",
    help: "Keep the main terminal window above every other window.",
    kind: { type: "toggle" },
  }),
  {
    // No value of its own: each token has its own reset inside the editor.
    id: "appearance.designTokens",
    section: "appearance",
    group: "Advanced",
    label: "Design tokens",
    labelRu: "Дизайн-токены",
    help: "Fine-tune an individual colour, font size or radius on top of the chosen theme. Changes apply live everywhere; reset returns a token to the theme value.",
    kind: { type: "custom" },
    get: () => null,
    set: () => {},
    render: () => <DesignSettings />,
  },
];

const toggle = { type: "toggle" } as const;

const TOP_BAR: SettingDef[] = [
  prefRow(
    "topbar",
    "clock",
    {
      id: "appearance.clock",
      group: "Indicators",
      label: "Show clock",
      labelRu: "Отображать часы в заголовке",
      help: "A live clock in the titlebar.",
      kind: toggle,
    },
    "topbar",
  ),
  prefRow(
    "topbar",
    "clockTz",
    {
      id: "appearance.clockTz",
      group: "Indicators",
      label: "Clock timezone",
      labelRu: "Часовой пояс",
      help: 'Which zone the titlebar clock shows. "local" follows the OS.',
      kind: { type: "select", options: CLOCK_TZS.map((z) => ({ value: z, label: z })) },
      when: () => getUiPrefs().clock,
    },
    "topbar",
  ),
  prefRow(
    "topbar",
    "pnlWidget",
    {
      id: "appearance.pnlWidget",
      group: "Indicators",
      label: "Show PnL widget",
      labelRu: "Отображать виджет PnL",
      help: "The Day PnL / uPnL metrics.",
      kind: toggle,
    },
    "topbar",
  ),
  prefRow(
    "topbar",
    "pnlWidgetPos",
    {
      id: "appearance.pnlWidgetPos",
      group: "Indicators",
      label: "PnL widget position",
      labelRu: "Положение виджета PnL",
      help: "Where the PnL widget sits — the titlebar, or a strip at the top or bottom of the order book / ticket.",
      kind: {
        type: "select",
        options: options([
          ["titlebar", "Titlebar"],
          ["ladder-top", "Order book — top"],
          ["ladder-bottom", "Order book — bottom"],
        ]),
      },
      when: () => getUiPrefs().pnlWidget,
    },
    "topbar",
  ),
  prefRow(
    "topbar",
    "showRisk",
    {
      id: "topbar.risk",
      group: "Indicators",
      label: "Show risk gate badge",
      labelRu: "Плашка «Риск в норме»",
      help: "The «Risk OK» / «Risk blocked» badge.",
      kind: toggle,
    },
    "topbar",
  ),
  prefRow(
    "topbar",
    "showFeedDot",
    {
      id: "topbar.feed",
      group: "Indicators",
      label: "Show exchange link dot",
      labelRu: "Индикатор связи с биржей",
      help: "The dot that shows whether the market feed is live.",
      kind: toggle,
    },
    "topbar",
  ),
  prefRow(
    "topbar",
    "showBalance",
    {
      id: "topbar.balance",
      group: "Controls",
      label: "Show balance",
      labelRu: "Показывать баланс",
      help: "The account balance block (click it for the breakdown).",
      kind: toggle,
    },
    "topbar",
  ),
];

const MARKERS: SettingDef[] = [
  prefRow(
    "markers",
    "showTags",
    {
      id: "markers.tags",
      group: "Order book markers",
      label: "SL/TP tags",
      labelRu: "Метки SL/TP в стакане",
      help: "The tags at the stop and the targets with the P&L if they fill.",
      kind: toggle,
    },
    "ladder",
  ),
  prefRow(
    "markers",
    "tagPnl",
    {
      id: "markers.tagPnl",
      group: "Order book markers",
      label: "P&L in the tags",
      labelRu: "P&L в метках",
      help: "The profit or loss the order would book when it fills.",
      kind: toggle,
      when: () => getUiPrefs().showTags,
    },
    "ladder",
  ),
  prefRow(
    "markers",
    "entrySize",
    {
      id: "markers.entrySize",
      group: "Order book markers",
      label: "Size at the entry row",
      labelRu: "Объём на строке входа",
      help: "The size you opened, on the right at the entry price.",
      kind: toggle,
    },
    "ladder",
  ),
  prefRow(
    "markers",
    "pnlTint",
    {
      id: "markers.tint",
      group: "Order book markers",
      label: "P&L fill brightness, %",
      labelRu: "Яркость заливки P&L, %",
      help: "How bright the green / red fill of the price cells is between the entry and the price.",
      kind: { type: "number", min: 10, max: 90, step: 5, width: 64 },
    },
    "ladder",
  ),
  prefRow(
    "markers",
    "trailStyle",
    {
      id: "markers.trailStyle",
      group: "Trailing",
      label: "Order book style",
      labelRu: "Вид трейлинга в стакане",
      help: "A hollow bracket or a thin arrow from the tag to where the price last pushed the level.",
      kind: {
        type: "segmented",
        options: options([
          ["bracket", "Bracket"],
          ["arrow", "Arrow"],
        ]),
      },
    },
    "ladder",
  ),
  prefRow(
    "markers",
    "trailWave",
    {
      id: "markers.trailWave",
      group: "Trailing",
      label: "Wave when it moves",
      labelRu: "Волна при сдвиге",
      help: "A light wave runs along the bracket the way the level is pushed.",
      kind: toggle,
    },
    "ladder",
  ),
  prefRow(
    "markers",
    "chartTrailArrows",
    {
      id: "markers.chartArrows",
      group: "Trailing",
      label: "Arrows on the chart",
      labelRu: "Стрелки на графике",
      help: "Arrows left of the info tags that mark a trailing level.",
      kind: toggle,
    },
    "chart",
  ),
  prefRow(
    "markers",
    "silentAuto",
    {
      id: "markers.silentAuto",
      group: "Trailing",
      label: "Automatic edits are silent",
      labelRu: "Автоправки без звука",
      help: "Trailing and auto break-even move orders without «order modified» / «stop set» sounds.",
      kind: toggle,
    },
    "orders",
  ),
];

/** A chart row: the field of the global chart slice, compared with its default by JSON text. */
function chartRow<K extends keyof ChartSettings>(field: K, text: RowText): SettingDef {
  return {
    ...text,
    section: "chart",
    visual: true,
    get: () => getChartSettings()[field],
    set: (v) => setChartSettings(null, { [field]: v } as Partial<ChartSettings>),
    isDefault: (v) => JSON.stringify(v) === JSON.stringify(DEFAULT_CHART_SETTINGS[field]),
    reset: () =>
      setChartSettings(null, { [field]: DEFAULT_CHART_SETTINGS[field] } as Partial<ChartSettings>),
  };
}

const CHART: SettingDef[] = [
  chartRow("chartStyle", {
    id: "chart.style",
    group: "Style",
    label: "Chart style",
    labelRu: "Стиль графика",
    help: "How the price series is drawn.",
    kind: {
      type: "segmented",
      options: options([
        ["candles", "Candles"],
        ["hollow", "Hollow"],
        ["bars", "Bars"],
        ["heikin", "Heikin-Ashi"],
        ["line", "Line"],
      ]),
    },
  }),
  chartRow("drawingsCurrentTfOnly", {
    id: "chart.drawingsCurrentTfOnly",
    group: "Context",
    label: "Drawings: current TF only",
    labelRu: "Рисунки: только текущий ТФ",
    help: "Hide drawings made on a different timeframe than the one you're viewing. Untagged (older) drawings always show.",
    kind: toggle,
  }),
  chartRow("magnetMode", {
    id: "chart.magnetMode",
    group: "Drawing",
    label: "Magnet snaps to",
    labelRu: "Магнит к",
    help: "What the drawing cursor snaps to on the nearest candle.",
    kind: {
      type: "segmented",
      options: options([
        ["ohlc", "Full OHLC"],
        ["extremes", "Wicks"],
        ["bodies", "Bodies"],
      ]),
    },
  }),
  chartRow("drawColor", {
    id: "chart.drawColor",
    group: "Drawing",
    label: "New-drawing colour",
    labelRu: "Цвет новых объектов",
    help: "Colour for the next drawing you make; recolour existing ones from their right-click menu.",
    kind: { type: "color" },
  }),
  {
    id: "chart.toolRail",
    section: "chart",
    group: "Tool rail",
    label: "Tool placement",
    labelRu: "Панель инструментов",
    help: "Show or hide each chart control and pick which rail it lives on.",
    kind: { type: "custom" },
    visual: true,
    get: () => getChartSettings().toolbar,
    set: (v) => setChartSettings(null, { toolbar: normalizeChartToolbar(v) }),
    isDefault: (v) => JSON.stringify(v) === JSON.stringify(DEFAULT_CHART_TOOLBAR),
    reset: () => setChartSettings(null, { toolbar: { ...DEFAULT_CHART_TOOLBAR } }),
    render: () => <ToolPlacementPane />,
  },
];

export const DISPLAY_SETTINGS: readonly SettingDef[] = [
  ...APPEARANCE,
  ...TOP_BAR,
  ...CHART,
  ...MARKERS,
];
