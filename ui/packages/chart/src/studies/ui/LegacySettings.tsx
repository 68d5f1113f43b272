// The settings popover of an overlay row: its chart-settings fields, written at once.

import { Dropdown, NumberField, Toggle, tr } from "@halvern/ui";
import { tokenColor } from "../style";
import type { FlagField, StudyDef } from "../types";
import { HelpToggle } from "./HelpToggle";
import { StudyPopover } from "./Popover";

function FieldControl(props: {
  field: FlagField;
  value: unknown;
  onPatch: (patch: Record<string, unknown>) => void;
}) {
  const { field: f, value, onPatch } = props;
  if (f.type === "multi") {
    const map = {
      ...(f.def as Record<string, boolean>),
      ...((value as Record<string, boolean>) ?? {}),
    };
    return (
      <div className="ht-study-pop__chips">
        {(f.options ?? []).map((o) => (
          <button
            key={o.value}
            type="button"
            aria-pressed={map[o.value] === true}
            className={map[o.value] ? "ht-study-chip ht-study-chip--on" : "ht-study-chip"}
            onClick={() => onPatch({ [f.key]: { ...map, [o.value]: !map[o.value] } })}
          >
            {tr(o.label)}
          </button>
        ))}
      </div>
    );
  }
  if (f.type === "bool") {
    const on = typeof value === "boolean" ? value : f.def === true;
    return <Toggle checked={on} label={tr(f.label)} onChange={(v) => onPatch({ [f.key]: v })} />;
  }
  if (f.type === "select") {
    const v = value === undefined || value === null ? String(f.def) : String(value);
    return (
      <Dropdown
        value={v}
        label={tr(f.label)}
        options={(f.options ?? []).map((o) => ({ value: o.value, label: tr(o.label) }))}
        // Numeric settings stored as numbers stay numbers.
        onChange={(s) => onPatch({ [f.key]: typeof value === "number" ? Number(s) : s })}
      />
    );
  }
  return (
    <NumberField
      value={typeof value === "number" ? value : Number(f.def)}
      aria-label={tr(f.label)}
      step={f.type === "int" ? 1 : (f.step ?? 0.1)}
      precision={f.type === "int" ? 0 : 2}
      min={f.min}
      max={f.max}
      onChange={(n) => onPatch({ [f.key]: n })}
    />
  );
}

export function LegacySettings(props: {
  def: StudyDef;
  flags: Readonly<Record<string, unknown>>;
  onPatch: (patch: Record<string, unknown>) => void;
  onClose: () => void;
  anchor: HTMLElement | null;
}) {
  const { def, flags, onPatch } = props;
  const fields = def.flagFields ?? [];
  return (
    <StudyPopover
      anchor={props.anchor}
      width={280}
      onClose={props.onClose}
      keepAnchor
      className="ht-legacy-settings"
    >
      <div className="ht-study-pop__title">{tr(def.name)}</div>
      <div className="ht-study-pop__body">
        {fields.map((f) => (
          <div key={f.key} className="ht-study-pop__row">
            <span>
              {f.type === "bool" && f.color !== undefined && (
                <span className="ht-study-dot" style={{ background: tokenColor(f.color) }} />
              )}
              {tr(f.label)}
            </span>
            <FieldControl field={f} value={flags[f.key]} onPatch={onPatch} />
          </div>
        ))}
        {fields.length > 0 && (
          <button
            type="button"
            className="ht-study-pop__link"
            onClick={() => onPatch(Object.fromEntries(fields.map((f) => [f.key, f.def])))}
          >
            {tr("Reset to defaults")}
          </button>
        )}
      </div>
      {def.help !== undefined && <HelpToggle text={def.help} />}
    </StudyPopover>
  );
}
