// The control of one settings row, by its kind. Values pass through as they are; the entry's own
// setter decides what is stored.

import { useState, type KeyboardEvent } from "react";
import { Dropdown, Input, Segmented, Toggle, tr } from "@halvern/ui";
import { ColorControl } from "../ColorControl";
import type { ControlKind } from "../../prefs/settingsRegistry";

export interface SettingControlProps {
  kind: ControlKind;
  value: unknown;
  onChange: (value: unknown) => void;
  label: string;
}

export interface CommitNumberProps {
  value: number;
  onCommit: (value: number) => void;
  label: string;
  min?: number;
  max?: number;
  step?: number;
  width?: number;
  disabled?: boolean;
}

/** A number field that commits on Enter or when it loses focus; a text that is not a finite
 *  number, or Escape, puts the shown value back. The committed number is raised to min and
 *  lowered to max when they are given. */
export function CommitNumber({
  value,
  onCommit,
  label,
  min,
  max,
  step,
  width = 72,
  disabled,
}: CommitNumberProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft === null) return;
    const n = Number(draft.trim().replace(",", "."));
    setDraft(null);
    if (draft.trim() === "" || !Number.isFinite(n)) return;
    let out = n;
    if (min !== undefined && out < min) out = min;
    if (max !== undefined && out > max) out = max;
    onCommit(out);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") commit();
    else if (e.key === "Escape") {
      e.stopPropagation();
      setDraft(null);
    }
  };
  return (
    <Input
      type="text"
      inputMode="decimal"
      mono
      aria-label={label}
      disabled={disabled}
      style={{ width }}
      data-step={step}
      value={draft ?? String(value)}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={commit}
      onKeyDown={onKeyDown}
    />
  );
}

export function SettingControl({ kind, value, onChange, label }: SettingControlProps) {
  switch (kind.type) {
    case "toggle":
      return <Toggle checked={value === true} onChange={onChange} label={label} />;
    case "number":
      return (
        <span className="ht-setctl-num">
          <CommitNumber
            value={typeof value === "number" ? value : Number(value)}
            onCommit={onChange}
            label={label}
            min={kind.min ?? 0}
            max={kind.max}
            step={kind.step ?? 1}
            width={kind.width ?? 72}
          />
          {kind.unit !== undefined && <span className="ht-setctl-unit">{kind.unit}</span>}
        </span>
      );
    case "select":
      return (
        <Dropdown
          value={String(value)}
          options={kind.options.map((o) => ({ value: o.value, label: tr(o.label) }))}
          onChange={onChange}
          label={label}
          width={160}
        />
      );
    case "segmented":
      return (
        <Segmented
          value={String(value)}
          options={kind.options.map((o) => ({ value: o.value, label: tr(o.label) }))}
          onChange={onChange}
          label={label}
        />
      );
    case "color":
      return (
        <ColorControl
          value={typeof value === "string" ? value : ""}
          onChange={onChange}
          label={label}
        />
      );
    case "text":
      return (
        <Input
          type={kind.password ? "password" : "text"}
          aria-label={label}
          style={{ width: 200 }}
          placeholder={kind.placeholder}
          value={typeof value === "string" ? value : ""}
          onChange={(e) => onChange(e.target.value)}
        />
      );
    case "custom":
      return null;
  }
}
