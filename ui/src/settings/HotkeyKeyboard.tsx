// The keyboard preview beside the hotkey editor: five rows of keycaps (letters with their Russian
// twins), each key used by a binding coloured by its first action, clashing keys outlined, the
// hovered action's keys glowing; beside it the mouse with its bindable buttons.

import type { CSSProperties } from "react";
import { tr } from "@halvern/ui";
import {
  ACTION_META,
  ACTIONS,
  findConflicts,
  type Bindings,
  type HotkeyAction,
  type HotkeyGroup,
} from "../prefs/hotkeys";

interface Cap {
  id: string;
  label: string;
  /** Width in key units. */
  w?: number;
}

const letters = (ids: string): Cap[] => [...ids].map((c) => ({ id: c, label: c.toUpperCase() }));

const ROWS: readonly (readonly Cap[])[] = [
  [{ id: "escape", label: "Esc", w: 1.5 }, ...letters("1234567890")],
  [{ id: "tab", label: "Tab", w: 1.5 }, ...letters("qwertyuiop")],
  [{ id: "capslock", label: "Caps", w: 1.75 }, ...letters("asdfghjkl")],
  [{ id: "shift", label: "Shift", w: 2.25 }, ...letters("zxcvbnm"), { id: "arrowup", label: "↑" }],
  [
    { id: "ctrl", label: "Ctrl", w: 1.5 },
    { id: "alt", label: "Alt", w: 1.5 },
    { id: "space", label: "Space", w: 5 },
    { id: "arrowleft", label: "←" },
    { id: "arrowdown", label: "↓" },
    { id: "arrowright", label: "→" },
  ],
];

/** The Russian layout's letter on each Latin key. */
export const RUSSIAN_TWIN: Readonly<Record<string, string>> = {
  q: "Й",
  w: "Ц",
  e: "У",
  r: "К",
  t: "Е",
  y: "Н",
  u: "Г",
  i: "Ш",
  o: "Щ",
  p: "З",
  a: "Ф",
  s: "Ы",
  d: "В",
  f: "А",
  g: "П",
  h: "Р",
  j: "О",
  k: "Л",
  l: "Д",
  z: "Я",
  x: "Ч",
  c: "С",
  v: "М",
  b: "И",
  n: "Т",
  m: "Ь",
};

const GROUP_COLOUR: Readonly<Record<HotkeyGroup, string>> = {
  "Order size": "var(--warn)",
  Trading: "#5aa9ff",
  Protection: "#8b5cf6",
  View: "#22d3ee",
};

export function actionColour(action: HotkeyAction): string {
  const meta = ACTION_META[action];
  if (meta.dir === "buy") return "var(--bull)";
  if (meta.dir === "sell") return "var(--bear)";
  return GROUP_COLOUR[meta.group];
}

/** The actions on each key id ("mouse-N" for a button), in the table's order. */
export function keyUsage(bindings: Bindings): Map<string, HotkeyAction[]> {
  const out = new Map<string, HotkeyAction[]>();
  const add = (id: string, a: HotkeyAction) => out.set(id, [...(out.get(id) ?? []), a]);
  for (const a of ACTIONS) {
    const b = bindings[a];
    if (b === undefined) continue;
    for (const k of new Set(b.keys.map((k) => k.toLowerCase()))) add(k, a);
    if (b.mouseButton !== null) add(`mouse-${b.mouseButton}`, a);
  }
  return out;
}

const MOUSE: readonly { button: number; label: string }[] = [
  { button: 1, label: "Middle" },
  { button: 3, label: "Back" },
  { button: 4, label: "Forward" },
];

export function HotkeyKeyboard({
  bindings,
  hovered,
  unit = 34,
}: {
  bindings: Bindings;
  hovered: HotkeyAction | null;
  unit?: number;
}) {
  const usage = keyUsage(bindings);
  const clashing = new Set(findConflicts(bindings).flat());
  const lit = new Set<string>();
  const hb = hovered === null ? undefined : bindings[hovered];
  if (hb !== undefined) {
    for (const k of hb.keys) lit.add(k.toLowerCase());
    if (hb.mouseButton !== null) lit.add(`mouse-${hb.mouseButton}`);
  }
  const style = (id: string, w = 1): CSSProperties => {
    const actions = usage.get(id) ?? [];
    const first = actions[0];
    const s: CSSProperties = { width: unit * w - 4, height: unit - 4 };
    if (first !== undefined) s.color = s.borderColor = actionColour(first);
    return s;
  };
  const cls = (id: string) => {
    const actions = usage.get(id) ?? [];
    return [
      "ht-keycap",
      actions.length > 0 ? "ht-keycap--used" : "",
      actions.some((a) => clashing.has(a)) ? "ht-keycap--clash" : "",
      lit.has(id) ? "ht-keycap--lit" : "",
    ]
      .filter((c) => c !== "")
      .join(" ");
  };
  const tip = (id: string) =>
    (usage.get(id) ?? []).map((a) => tr(ACTION_META[a].label)).join(" · ") || undefined;

  return (
    <div className="ht-hotkey-board">
      <div className="ht-hotkey-board__keys">
        {ROWS.map((row, r) => (
          <div key={r} className="ht-hotkey-board__row">
            {row.map((cap) => (
              <div
                key={cap.id}
                className={cls(cap.id)}
                data-key={cap.id}
                style={style(cap.id, cap.w)}
                title={tip(cap.id)}
              >
                <span>{cap.label}</span>
                {RUSSIAN_TWIN[cap.id] !== undefined && (
                  <span className="ht-keycap__twin">{RUSSIAN_TWIN[cap.id]}</span>
                )}
              </div>
            ))}
          </div>
        ))}
      </div>
      <div className="ht-hotkey-board__mouse">
        <div
          className="ht-keycap ht-keycap--reserved"
          title={tr("Left click — reserved for trading")}
        >
          L
        </div>
        <div
          className="ht-keycap ht-keycap--reserved"
          title={tr("Right click — reserved for trading")}
        >
          R
        </div>
        {MOUSE.map((m) => {
          const id = `mouse-${m.button}`;
          return (
            <div key={id} className={cls(id)} data-key={id} style={style(id, 2)} title={tip(id)}>
              {tr(m.label)}
            </div>
          );
        })}
      </div>
    </div>
  );
}
