// The settings popover of a computed study. No Apply button: every change hands the whole updated
// instance on at once.

import { Dropdown, NumberField, Tabs, Toggle, tr } from "@halvern/ui";
import { useState } from "react";
import { STUDY_DEFS } from "../registry";
import { SWATCHES, defaultPlotStyle, tokenColor } from "../style";
import type { Dash, InputDef, PlotKind, PlotStyle, StudyInstance } from "../types";
import { HelpToggle } from "./HelpToggle";
import { StudyPopover } from "./Popover";

type Tab = "inputs" | "style" | "levels";

export const NEW_PANE = "__new";

function InputControl(props: {
  def: InputDef;
  value: unknown;
  onChange: (v: number | string | boolean) => void;
}) {
  const { def, value, onChange } = props;
  if (def.type === "bool") {
    return <Toggle checked={value === true} onChange={onChange} label={tr(def.label)} />;
  }
  if (def.type === "select") {
    const options = (def.options ?? []).map((o) => ({ value: o.value, label: tr(o.label) }));
    const v = typeof value === "string" ? value : String(def.def);
    return <Dropdown value={v} options={options} onChange={onChange} label={tr(def.label)} />;
  }
  const n = typeof value === "number" ? value : Number(def.def);
  return (
    <NumberField
      value={n}
      aria-label={tr(def.label)}
      onChange={onChange}
      step={def.type === "int" ? 1 : (def.step ?? 0.1)}
      precision={def.type === "int" ? 0 : 2}
      min={def.min}
      max={def.max}
    />
  );
}

export function StudySettings(props: {
  instance: StudyInstance;
  onChange: (next: StudyInstance) => void;
  onClose: () => void;
  panes: readonly string[];
  anchor: HTMLElement | null;
}) {
  const { instance, onChange } = props;
  const def = STUDY_DEFS[instance.type];
  const [tab, setTab] = useState<Tab>("inputs");
  if (def === undefined) return null;
  const tabs = [
    { value: "inputs" as const, label: tr("Inputs") },
    { value: "style" as const, label: tr("Style") },
    ...(def.levels !== undefined ? [{ value: "levels" as const, label: tr("Levels") }] : []),
  ];
  const setInput = (key: string, v: number | string | boolean) =>
    onChange({ ...instance, inputs: { ...instance.inputs, [key]: v } });
  const styleOf = (id: string): PlotStyle =>
    instance.style[id] ?? defaultPlotStyle(def.plots.find((p) => p.id === id)!);
  const setStyle = (id: string, patch: Partial<PlotStyle>) =>
    onChange({ ...instance, style: { ...instance.style, [id]: { ...styleOf(id), ...patch } } });
  const setLevels = (levels: StudyInstance["levels"]) => onChange({ ...instance, levels });

  return (
    <StudyPopover
      anchor={props.anchor}
      width={260}
      onClose={props.onClose}
      keepAnchor
      className="ht-study-settings"
    >
      <div className="ht-study-pop__title">{tr(def.name)}</div>
      <Tabs value={tab} tabs={tabs} onChange={setTab} />
      {tab === "inputs" && (
        <div className="ht-study-pop__body">
          {def.inputs.map((i) => (
            <label key={i.key} className="ht-study-pop__row">
              <span>{tr(i.label)}</span>
              <InputControl
                def={i}
                value={instance.inputs[i.key]}
                onChange={(v) => setInput(i.key, v)}
              />
            </label>
          ))}
          {def.placement === "pane" && (
            <label className="ht-study-pop__row">
              <span>{tr("Pane")}</span>
              <Dropdown
                value={instance.pane}
                label={tr("Pane")}
                options={[
                  ...props.panes.map((p, k) => ({ value: p, label: `${tr("Pane")} ${k + 1}` })),
                  { value: NEW_PANE, label: tr("New pane") },
                ]}
                onChange={(p) =>
                  onChange({
                    ...instance,
                    pane: p === NEW_PANE ? `p-${instance.id}-${Date.now().toString(36)}` : p,
                  })
                }
              />
            </label>
          )}
          <button
            type="button"
            className="ht-study-pop__link"
            onClick={() =>
              onChange({
                ...instance,
                inputs: Object.fromEntries(def.inputs.map((i) => [i.key, i.def])),
              })
            }
          >
            {tr("Reset to defaults")}
          </button>
          {def.signals !== undefined && (
            <>
              <hr className="ht-study-pop__divider" />
              <div
                className="ht-study-pop__caption"
                title={tr(
                  "On = a dot on the chart at each signal plus a toast and sound when a bar closes with one.",
                )}
              >
                {tr("Signals")}
              </div>
              {def.signals.map((s) => (
                <label key={s.id} className="ht-study-pop__row">
                  <span>{tr(s.label)}</span>
                  <Toggle
                    checked={instance.alerts[s.id] === true}
                    label={tr(s.label)}
                    onChange={(on) =>
                      onChange({ ...instance, alerts: { ...instance.alerts, [s.id]: on } })
                    }
                  />
                </label>
              ))}
            </>
          )}
        </div>
      )}
      {tab === "style" && (
        <div className="ht-study-pop__body">
          {def.plots.map((p) => {
            const st = styleOf(p.id);
            const can = (c: "color" | "width" | "dash" | "kind") =>
              p.controls === undefined || p.controls.includes(c);
            return (
              <div key={p.id} className="ht-study-pop__plot" data-plot={p.id}>
                <div className="ht-study-pop__row">
                  <span>{tr(p.label)}</span>
                  <Toggle
                    checked={st.visible}
                    label={tr("Visible")}
                    onChange={(visible) => setStyle(p.id, { visible })}
                  />
                </div>
                {can("color") && (
                  <div className="ht-study-pop__swatches">
                    {p.autoColor && (
                      <button
                        type="button"
                        className={
                          st.color === "auto"
                            ? "ht-study-swatch ht-study-swatch--on"
                            : "ht-study-swatch"
                        }
                        onClick={() => setStyle(p.id, { color: "auto" })}
                      >
                        {tr("Auto")}
                      </button>
                    )}
                    {SWATCHES.map((c) => (
                      <button
                        key={c}
                        type="button"
                        aria-label={c}
                        className={
                          st.color === c ? "ht-study-swatch ht-study-swatch--on" : "ht-study-swatch"
                        }
                        style={{ background: tokenColor(c) }}
                        onClick={() => setStyle(p.id, { color: c })}
                      />
                    ))}
                  </div>
                )}
                {can("width") && (
                  <div className="ht-study-pop__row">
                    {[1, 1.5, 2].map((w) => (
                      <button
                        key={w}
                        type="button"
                        className={
                          st.width === w ? "ht-study-chip ht-study-chip--on" : "ht-study-chip"
                        }
                        onClick={() => setStyle(p.id, { width: w })}
                      >
                        {w}
                      </button>
                    ))}
                  </div>
                )}
                {can("dash") && (
                  <Dropdown
                    value={st.dash}
                    label={tr("Line style")}
                    options={[
                      { value: "solid", label: tr("Solid") },
                      { value: "dashed", label: tr("Dashed") },
                      { value: "dotted", label: tr("Dotted") },
                    ]}
                    onChange={(dash) => setStyle(p.id, { dash: dash as Dash })}
                  />
                )}
                {can("kind") && (
                  <Dropdown
                    value={st.kind}
                    label={tr("Plot type")}
                    options={[
                      { value: "line", label: tr("Line") },
                      { value: "columns", label: tr("Columns") },
                      { value: "area", label: tr("Area") },
                      { value: "steps", label: tr("Steps") },
                      { value: "dots", label: tr("Dots") },
                    ]}
                    onChange={(kind) => setStyle(p.id, { kind: kind as PlotKind })}
                  />
                )}
              </div>
            );
          })}
        </div>
      )}
      {tab === "levels" && (
        <div className="ht-study-pop__body">
          {instance.levels.map((l, k) => (
            <div key={k} className="ht-study-pop__row">
              <NumberField
                value={l.value}
                step={1}
                precision={2}
                onChange={(value) =>
                  setLevels(instance.levels.map((x, j) => (j === k ? { ...x, value } : x)))
                }
              />
              <Toggle
                checked={l.visible}
                label={tr("Visible")}
                onChange={(visible) =>
                  setLevels(instance.levels.map((x, j) => (j === k ? { ...x, visible } : x)))
                }
              />
              <button
                type="button"
                className="ht-study-chip"
                aria-label={tr("Remove")}
                onClick={() => setLevels(instance.levels.filter((_, j) => j !== k))}
              >
                ✕
              </button>
            </div>
          ))}
          <button
            type="button"
            className="ht-study-pop__link"
            onClick={() => setLevels([...instance.levels, { value: 0, visible: true }])}
          >
            + {tr("Add level")}
          </button>
        </div>
      )}
      {def.help !== undefined && <HelpToggle text={def.help} />}
    </StudyPopover>
  );
}
