// A bot script's declared parameters as setting rows, group after group. The script author's
// labels and descriptions are shown as written, untranslated.

import { tr } from "../i18n/tr";
import { NumberField } from "../kit/Field";
import {
  groupParams,
  isBounded,
  paramError,
  paramPrecision,
  paramStep,
  paramValue,
  type ParamMeta,
  type ParamValues,
} from "./params";
import { SettingRowView, SettingsGroupTitle } from "./SettingsViews";

export interface ParamsFormProps {
  params: readonly ParamMeta[];
  values: ParamValues;
  onChange: (values: Record<string, number>) => void;
  disabled?: boolean;
}

function rangeText(p: ParamMeta, precision: number): string | null {
  if (!isBounded(p)) return null;
  let text = tr("Range {min} – {max}", {
    min: (p.min as number).toFixed(precision),
    max: (p.max as number).toFixed(precision),
  });
  if (typeof p.step === "number" && p.step > 0) {
    text += ` · ${tr("step {s}", { s: String(p.step) })}`;
  }
  return text;
}

function ParamRow({ p, values, onChange, disabled }: { p: ParamMeta } & ParamsFormProps) {
  const v = paramValue(p, values);
  const precision = paramPrecision(p);
  const error = paramError(p, v);
  const range = rangeText(p, precision);
  const description =
    typeof p.description === "string" && p.description !== "" ? p.description : null;
  const hasLabel = typeof p.label === "string" && p.label !== "";
  const bounded = isBounded(p);
  const help =
    description !== null || range !== null || error !== null ? (
      <>
        {description !== null && <div>{description}</div>}
        {range !== null && <div className="num">{range}</div>}
        {error !== null && <div style={{ color: "var(--bear)" }}>{error}</div>}
      </>
    ) : undefined;
  return (
    <SettingRowView
      label={hasLabel ? p.label : p.name}
      labelTip={hasLabel ? p.name : undefined}
      help={help}
      changed={v !== p.default}
      onReset={
        disabled
          ? undefined
          : () => {
              const next = { ...values };
              delete next[p.name];
              onChange(next);
            }
      }
    >
      <NumberField
        value={v}
        step={paramStep(p)}
        min={bounded ? (p.min as number) : undefined}
        max={bounded ? (p.max as number) : undefined}
        precision={precision}
        disabled={disabled}
        aria-label={hasLabel ? (p.label as string) : p.name}
        onChange={(next) => onChange({ ...values, [p.name]: next })}
      />
    </SettingRowView>
  );
}

export function ParamsForm(props: ParamsFormProps) {
  if (props.params.length === 0) {
    return <div className="ht-setrow__help">{tr("This bot has no settings.")}</div>;
  }
  return (
    <div className="ht-params">
      {groupParams(props.params).map((g, i) => (
        <div key={g.group ?? `untitled-${i}`}>
          {g.group !== null && <SettingsGroupTitle>{g.group}</SettingsGroupTitle>}
          {g.items.map((p) => (
            <ParamRow key={p.name} p={p} {...props} />
          ))}
        </div>
      ))}
    </div>
  );
}
