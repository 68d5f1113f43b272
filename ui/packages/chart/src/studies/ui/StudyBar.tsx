// The chart's indicator button, catalogue and quick bar: the one place to add or enable any
// study or overlay the chart can show.

import { IndicatorCatalog, IndicatorQuickBar, tr, type IndicatorItem } from "@halvern/ui";
import { useState } from "react";
import { makeStudyInstance } from "../compute";
import { STUDY_DEFS, STUDY_GROUP_ORDER, isToggleBacked, studyItem } from "../registry";
import { isContextToggle } from "../toggleDefs";
import type { StudyDef, StudyInstance } from "../types";
import { useLegacyToggles } from "./contexts";

export interface StudyBarProps {
  studies: readonly StudyInstance[];
  flags: Readonly<Record<string, unknown>>;
  quick: readonly string[];
  onStudies: (next: StudyInstance[]) => void;
  onToggleFlag: (key: string) => void;
  onQuick: (next: string[]) => void;
  onSettings: (type: string) => void;
  /** Overlay types the chart draws; the others are not offered. */
  hosted: (type: string) => boolean;
  vertical?: boolean;
}

/** The catalogue rows in group order, with their on and configurable states. */
export function studyItems(
  studies: readonly StudyInstance[],
  isOn: (key: string) => boolean,
  hosted: (type: string) => boolean,
): IndicatorItem[] {
  const out: IndicatorItem[] = [];
  for (const { group } of STUDY_GROUP_ORDER) {
    for (const def of Object.values(STUDY_DEFS)) {
      if (def.group !== group) continue;
      if (isToggleBacked(def) && !hosted(def.type)) continue;
      const on = isToggleBacked(def)
        ? isOn(def.toggleKey!)
        : studies.some((s) => s.type === def.type);
      const configurable =
        on &&
        (isToggleBacked(def)
          ? (def.flagFields?.length ?? 0) > 0 || def.help !== undefined
          : def.inputs.length > 0 || def.plots.length > 0);
      out.push(studyItem(def, on, configurable));
    }
  }
  return out;
}

/** An engine study is removed when present, else added once with default inputs. */
export function toggleStudy(studies: readonly StudyInstance[], def: StudyDef): StudyInstance[] {
  if (studies.some((s) => s.type === def.type)) return studies.filter((s) => s.type !== def.type);
  return [...studies, makeStudyInstance(def, 0)];
}

export function pinStudy(quick: readonly string[], type: string, pinned: boolean): string[] {
  const rest = quick.filter((t) => t !== type);
  return pinned ? [...rest, type] : rest;
}

export function StudyBar(props: StudyBarProps) {
  const toggles = useLegacyToggles();
  const [open, setOpen] = useState(false);
  const isOn = (key: string) =>
    isContextToggle(key) ? toggles.get(key) : Boolean(props.flags[key]);
  const items = studyItems(props.studies, isOn, props.hosted);
  const toggle = (type: string) => {
    const def = STUDY_DEFS[type];
    if (def === undefined) return;
    if (!isToggleBacked(def)) props.onStudies(toggleStudy(props.studies, def));
    else if (isContextToggle(def.toggleKey!)) toggles.toggle(def.toggleKey!);
    else props.onToggleFlag(def.toggleKey!);
  };
  const settings = (type: string) => {
    setOpen(false);
    props.onSettings(type);
  };
  return (
    <div className={props.vertical ? "ht-studybar ht-studybar--vertical" : "ht-studybar"}>
      <div className="ht-studybar__anchor">
        <button
          type="button"
          className={open ? "ht-chart__tool ht-chart__tool--on" : "ht-chart__tool"}
          title={tr("Add or enable any indicator/overlay — this is the one place to do it.")}
          aria-expanded={open}
          data-tool="studies"
          onClick={() => setOpen(!open)}
        >
          ƒx {tr("Indicators")}
        </button>
        {open && (
          <IndicatorCatalog
            items={items}
            quick={props.quick}
            onToggle={toggle}
            onPin={(type, pinned) => props.onQuick(pinStudy(props.quick, type, pinned))}
            onSettings={settings}
            onClose={() => setOpen(false)}
          />
        )}
      </div>
      <IndicatorQuickBar
        items={items}
        quick={props.quick}
        onToggle={toggle}
        onSettings={settings}
        onOpenCatalog={() => setOpen(true)}
      />
    </div>
  );
}
