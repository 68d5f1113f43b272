// Hotkeys & mouse: the key map (conflicts, the binding list and the keyboard picture) and the
// mouse rows over the stored gestures.

import { useSyncExternalStore } from "react";
import { tr } from "@halvern/ui";
import { HotkeyBindingList } from "../HotkeyBindingList";
import { HotkeyKeyboard } from "../HotkeyKeyboard";
import { getHotkeyHover, subscribeHotkeyHover } from "../hotkeyHover";
import {
  ACTION_META,
  findConflicts,
  getBindings,
  saveBindings,
  subscribeBindings,
  type Bindings,
} from "../../prefs/hotkeys";
import {
  getMouseGestures,
  mouseModifierConflicts,
  subscribeMouseGestures,
  type MouseGestures,
} from "../../prefs/mouseGestures";
import { pokeSettingsStores } from "../window/changeBus";
import type { ControlKind, SettingDef } from "../../prefs/settingsRegistry";
import { gestureRow, options } from "./rows";

/** The conflict box's lines: keyboard pairs, then click-modifier pairs. */
export function conflictLines(bindings: Bindings, gestures: MouseGestures): string[] {
  return [
    ...findConflicts(bindings).map(
      ([a, b]) => `${tr(ACTION_META[a].label)} ↔ ${tr(ACTION_META[b].label)}`,
    ),
    ...mouseModifierConflicts(gestures).map(
      ([a, b]) => `${tr(a)} ↔ ${tr(b)} (${tr("same click modifier")})`,
    ),
  ];
}

function KeyMapPane() {
  const bindings = useSyncExternalStore(subscribeBindings, getBindings);
  const gestures = useSyncExternalStore(subscribeMouseGestures, getMouseGestures);
  const hovered = useSyncExternalStore(subscribeHotkeyHover, getHotkeyHover);
  const lines = conflictLines(bindings, gestures);
  const change = (next: Bindings) => {
    saveBindings(next);
    pokeSettingsStores();
  };
  return (
    <div className="ht-keymap">
      {lines.length > 0 && (
        <div className="ht-keymap__conflicts" role="alert">
          <div>
            {lines.length} {tr(lines.length > 1 ? "conflicts" : "conflict")}{" "}
            {tr("— rebind one side of each:")}
          </div>
          {lines.map((l) => (
            <div key={l}>{l}</div>
          ))}
        </div>
      )}
      <HotkeyBindingList bindings={bindings} onChange={change} />
      <HotkeyKeyboard bindings={bindings} hovered={hovered} />
    </div>
  );
}

const MODIFIERS = options([
  ["ctrl", "Ctrl"],
  ["shift", "Shift"],
  ["alt", "Alt"],
]);
const MODIFIERS_OFF = [...MODIFIERS, { value: "none", label: "Off" }];
const toggle = { type: "toggle" } as const;
const segmented = (opts: readonly { value: string; label: string }[]): ControlKind => ({
  type: "segmented",
  options: opts,
});
const TRADING = "Mouse — trading";
const CHART = "Mouse — chart";

export const KEYS_AND_MOUSE_SETTINGS: readonly SettingDef[] = [
  {
    id: "hotkeys.keymap",
    section: "hotkeys",
    group: "Key map",
    label: "Keyboard bindings",
    labelRu: "Клавиатурные сочетания",
    help: "Every keyboard action, scope-grouped. Click, then hold what you want — one key, two together, or a key plus a mouse click (any button, including extra ones on a gaming mouse) — and let go; conflicts are flagged in red.",
    kind: { type: "custom" },
    area: "hotkeys",
    get: () => null,
    set: () => {},
    render: () => <KeyMapPane />,
  },
  gestureRow("ladderClickTrade", {
    id: "mouse.clickTrade",
    group: TRADING,
    label: "Click-to-trade",
    labelRu: "Клик-трейд",
    help: "Left click buys, right click sells. Clicking your own side of the spread (bid to buy, ask to sell) rests a limit there; clicking the far side crosses it at market. Off leaves the ladder read-only; the order ticket still works.",
    kind: toggle,
  }),
  gestureRow("ladderMarketModifier", {
    id: "mouse.marketMod",
    group: TRADING,
    label: "Force market modifier",
    labelRu: "Модификатор рыночной заявки",
    help: "Held while clicking the depth column forces a market order even on your own side of the spread.",
    kind: segmented(MODIFIERS),
  }),
  gestureRow("ladderStopModifier", {
    id: "mouse.stopMod",
    group: TRADING,
    label: "Stop-order modifier",
    labelRu: "Модификатор стоп-заявки",
    help: "Held while clicking to place a stop-market trigger instead.",
    kind: segmented(MODIFIERS),
  }),
  gestureRow("ladderSlModifier", {
    id: "mouse.slMod",
    group: TRADING,
    label: "Stop-loss-to-click modifier",
    labelRu: "Модификатор SL по клику",
    help: "Held while left-clicking anywhere in the ladder (depth cell, price column, or past it) moves the resting stop-loss to that price. Needs an open position. Off by default — every other modifier slot is already taken.",
    kind: segmented(MODIFIERS_OFF),
  }),
  gestureRow("ladderTpModifier", {
    id: "mouse.tpMod",
    group: TRADING,
    label: "Take-profit-to-click modifier",
    labelRu: "Модификатор TP по клику",
    help: "Same as the stop-loss modifier above, for the take-profit instead.",
    kind: segmented(MODIFIERS_OFF),
  }),
  gestureRow("yZoomModifier", {
    id: "mouse.yZoomMod",
    group: CHART,
    label: "Price-axis zoom modifier",
    labelRu: "Модификатор зума по цене",
    help: "Hold + wheel to zoom the price axis; plain wheel zooms time.",
    kind: segmented(MODIFIERS_OFF),
  }),
  gestureRow("wheelInvert", {
    id: "mouse.wheelInvert",
    group: CHART,
    label: "Invert wheel",
    labelRu: "Инверсия колеса",
    help: "Scroll up zooms out.",
    kind: toggle,
  }),
  gestureRow("wheelSpeed", {
    id: "mouse.wheelSpeed",
    group: CHART,
    label: "Wheel speed",
    labelRu: "Скорость колеса",
    help: "How far one notch zooms.",
    kind: { type: "number", min: 0.4, max: 2.5, step: 0.1 },
  }),
  gestureRow("panButton", {
    id: "mouse.panButton",
    group: CHART,
    label: "Pan button",
    labelRu: "Кнопка панорамирования",
    help: "Which button drags the chart body.",
    kind: {
      type: "segmented",
      options: options([
        ["left", "Left drag"],
        ["middle", "Middle drag"],
      ]),
    },
  }),
  gestureRow("doubleClick", {
    id: "mouse.doubleClick",
    group: CHART,
    label: "Double-click on chart",
    labelRu: "Двойной клик по графику",
    help: "The Y-axis area always resets the price scale regardless.",
    kind: {
      type: "select",
      options: options([
        ["resetBoth", "Reset time + price"],
        ["resetY", "Reset price only"],
        ["off", "Do nothing"],
      ]),
    },
  }),
  gestureRow("alertClickModifier", {
    id: "mouse.alertClickModifier",
    group: "Chart alerts",
    label: "Price-alert click modifier",
    labelRu: "Модификатор алерта по клику",
    help: "Hold this and click the price pane to drop an alert at that level. Off disables click-to-alert.",
    kind: segmented(MODIFIERS_OFF),
  }),
];
