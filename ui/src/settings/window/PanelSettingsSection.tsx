// The gear window of a panel: one section of the settings registry in a modal over the whole
// page, opened by the chart panel's gear with "chart" and the ladder's with "orderbook".

import { useEffect, useReducer, useState } from "react";
import { createPortal } from "react-dom";
import { Button, IconButton, SettingRowView, tr } from "@halvern/ui";
import "../sections";
import "./settings.css";
import { subscribeSettingsStores } from "./changeBus";
import { isFavourite, toggleFavourite } from "./favourites";
import {
  isChanged,
  resetSection,
  sectionDirtyCount,
  sectionGroups,
  sectionLabel,
  sectionSettings,
  type SectionId,
  type SettingDef,
} from "../../prefs/settingsRegistry";
import { PreviewValuesContext, snapshotValues } from "../preview/previewValues";
import type { PreviewShow } from "./favourites";
import { sectionPreview } from "./previews";
import { rowLabel } from "./SettingRows";
import { SettingControl } from "./SettingControl";

const GEAR_SHOW: PreviewShow = { ladder: true, chart: true, pos: true, toast: true };

export interface PanelSettingsSectionProps {
  section: SectionId;
  onClose: () => void;
}

/** A plain row of the gear window: star, label, help, changed mark with reset, and the control.
 *  Holding a visual row's text shows the preview as it was before (`onHold`). */
export function SettingRow({
  def,
  onChanged,
  onHold,
}: {
  def: SettingDef;
  onChanged: () => void;
  onHold?: () => void;
}) {
  const label = rowLabel(def);
  const pinned = isFavourite(def.id);
  return (
    <div data-setting={def.id}>
      <SettingRowView
        label={label}
        help={def.help !== undefined ? tr(def.help) : undefined}
        compact
        changed={isChanged(def)}
        onReset={
          def.reset
            ? () => {
                def.reset?.();
                onChanged();
              }
            : undefined
        }
        wide={def.kind.type === "custom"}
        onHoldStart={def.visual === true ? onHold : undefined}
        favourite={
          <IconButton
            className="ht-setrow__star"
            label={pinned ? tr("Unpin from favourites") : tr("Pin to favourites")}
            aria-pressed={pinned}
            onClick={() => toggleFavourite(def.id)}
          >
            {pinned ? "★" : "☆"}
          </IconButton>
        }
      >
        {def.kind.type !== "custom" && (
          <SettingControl
            kind={def.kind}
            value={def.get()}
            label={label}
            onChange={(v) => {
              def.set(v);
              onChanged();
            }}
          />
        )}
      </SettingRowView>
      {def.kind.type === "custom" && def.render && (
        <div className="ht-grouprow__body">{def.render()}</div>
      )}
    </div>
  );
}

/** The section's rows under small-caps group headings. */
export function SettingsGroups({
  section,
  onChanged,
  onHold,
}: {
  section: SectionId;
  onChanged: () => void;
  onHold?: () => void;
}) {
  const defs = sectionSettings(section);
  const groups = sectionGroups(section);
  if (defs.length === 0)
    return <div className="ht-settings-empty">{tr("Nothing to configure.")}</div>;
  return (
    <>
      {groups.map((g) => (
        <div key={g} className="ht-gear__group">
          <div className="ht-settings__group">{tr(g)}</div>
          {defs
            .filter((d) => d.group === g)
            .map((d) => (
              <SettingRow key={d.id} def={d} onChanged={onChanged} onHold={onHold} />
            ))}
        </div>
      ))}
    </>
  );
}

export function PanelSettingsSection({ section, onClose }: PanelSettingsSectionProps) {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => subscribeSettingsStores(rerender), []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && document.querySelector(".ht-modal") === null) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  // "BEFORE" shows the stores as they were when the window opened; released anywhere, the live
  // values come back.
  const [before] = useState(snapshotValues);
  const [held, setHeld] = useState(false);
  useEffect(() => {
    if (!held) return;
    const release = () => setHeld(false);
    window.addEventListener("pointerup", release);
    window.addEventListener("pointercancel", release);
    window.addEventListener("blur", release);
    return () => {
      window.removeEventListener("pointerup", release);
      window.removeEventListener("pointercancel", release);
      window.removeEventListener("blur", release);
    };
  }, [held]);
  const preview = sectionPreview(section);
  const label = sectionLabel(section, false);
  return createPortal(
    <div
      className="ht-gear-scrim"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        className="ht-gear"
        role="dialog"
        aria-modal="true"
        aria-label={tr("{name} settings", { name: tr(label) })}
      >
        <div className="ht-gear__hd">
          <span className="ht-gear__title">{tr("{name} settings", { name: tr(label) })}</span>
          <span style={{ flex: 1 }} />
          {sectionDirtyCount(section) > 0 && (
            <Button
              size="sm"
              variant="ghost"
              onClick={() => {
                resetSection(section);
                rerender();
              }}
            >
              {tr("Reset")}
            </Button>
          )}
          <Button size="sm" variant="secondary" onClick={onClose}>
            {tr("Done")}
          </Button>
        </div>
        <div className="ht-gear__main">
          <div className="ht-gear__body">
            <SettingsGroups section={section} onChanged={rerender} onHold={() => setHeld(true)} />
          </div>
          {preview && (
            <div className="ht-gear__preview ht-preview" data-held={held || undefined}>
              <div className="ht-preview__hd">
                {tr("Live preview")}
                {held && <span className="ht-gear__before">{tr("BEFORE")}</span>}
              </div>
              <div className="ht-gear__previewbody">
                <PreviewValuesContext.Provider value={held ? before : null}>
                  {preview.render(GEAR_SHOW)}
                </PreviewValuesContext.Provider>
              </div>
            </div>
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}
