// Row builders shared by the sections that are views over one store: every row of a builder
// reads, writes, compares and resets its field the same way, so the sections only list fields.

import { DEFAULT_UI_PREFS, getUiPrefs, setUiPref, type UiPrefs } from "../../prefs/uiPrefs";
import {
  DEFAULT_GESTURES,
  getMouseGestures,
  setMouseGestures,
  type MouseGestures,
} from "../../prefs/mouseGestures";
import {
  getPanelDefaults,
  getPanelSettings,
  setPanelSettings,
  type LadderSettings,
} from "../../prefs/panelSettings";
import type { ControlKind, PreviewArea, SectionId, SettingDef } from "../../prefs/settingsRegistry";

/** What a row says of itself; the builder adds how it reaches its store. */
export interface RowText {
  id: string;
  group: string;
  label: string;
  labelRu: string;
  help?: string;
  kind: ControlKind;
  when?: () => boolean;
}

/** The options of a select or segmented control from [value, label] pairs. */
export function options(pairs: readonly (readonly [string, string])[]) {
  return pairs.map(([value, label]) => ({ value, label }));
}

/** A number committed from outside the control (search, an import) still stays in its range. */
function inRange(kind: ControlKind, v: unknown): number {
  const n = Number(v);
  if (kind.type !== "number") return n;
  const lo = kind.min ?? -Infinity;
  const hi = kind.max ?? Infinity;
  return Math.min(hi, Math.max(lo, Number.isFinite(n) ? n : lo));
}

/** An interface-preference row: compared with the preference's default by identity. */
export function prefRow<K extends keyof UiPrefs>(
  section: SectionId,
  field: K,
  text: RowText,
  area?: PreviewArea,
): SettingDef {
  return {
    ...text,
    section,
    visual: area !== undefined,
    area,
    get: () => getUiPrefs()[field],
    set: (v) =>
      setUiPref(field, (text.kind.type === "number" ? inRange(text.kind, v) : v) as UiPrefs[K]),
    isDefault: (v) => v === DEFAULT_UI_PREFS[field],
    reset: () => setUiPref(field, DEFAULT_UI_PREFS[field]),
  };
}

type LadderField = Exclude<keyof LadderSettings, "domFields">;

const ladderDefault = <K extends keyof LadderSettings>(k: K): LadderSettings[K] =>
  getPanelDefaults("ladder")[k];

/** An order-book row over the ladder panel settings, compared by JSON text. A numeric choice
 *  (`numericChoice`) is offered as text by its dropdown and stored as a number. */
export function ladderRow(field: LadderField, text: RowText, numericChoice = false): SettingDef {
  const stored = (v: unknown): unknown =>
    numericChoice ? Number(v) : text.kind.type === "number" ? inRange(text.kind, v) : v;
  return {
    ...text,
    section: "orderbook",
    visual: true,
    get: () => {
      const v = getPanelSettings("ladder")[field];
      return numericChoice ? String(v) : v;
    },
    set: (v) => setPanelSettings("ladder", { [field]: stored(v) }),
    isDefault: (v) => JSON.stringify(stored(v)) === JSON.stringify(ladderDefault(field)),
    reset: () => setPanelSettings("ladder", { [field]: ladderDefault(field) }),
  };
}

/** A mouse row: the field written into a copy of all gestures. */
export function gestureRow<K extends keyof MouseGestures>(field: K, text: RowText): SettingDef {
  return {
    ...text,
    section: "hotkeys",
    visual: true,
    get: () => getMouseGestures()[field],
    set: (v) =>
      setMouseGestures({
        ...getMouseGestures(),
        [field]: text.kind.type === "number" ? inRange(text.kind, v) : v,
      }),
    isDefault: (v) => v === DEFAULT_GESTURES[field],
    reset: () => setMouseGestures({ ...getMouseGestures(), [field]: DEFAULT_GESTURES[field] }),
  };
}
