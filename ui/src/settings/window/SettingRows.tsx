// One settings row, and a group's rows with the toggles first, two per line.

import { useRef } from "react";
import { IconButton, SettingRowView, getLang, tr } from "@halvern/ui";
import { isFavourite, toggleFavourite } from "./favourites";
import { sameValue, snapshotText, type Snapshot } from "./draft";
import { areaOf, isChanged, type PreviewArea, type SettingDef } from "../../prefs/settingsRegistry";
import { SettingControl } from "./SettingControl";

export interface RowContext {
  snapshot: Snapshot;
  /** The row under the pointer or focus (its element for the leader line), or null on leaving. */
  onSpot: (area: PreviewArea | null, row: HTMLElement | null) => void;
  /** Called after every change the row makes, with the entry changed. */
  onChanged: (def: SettingDef) => void;
}

export function rowLabel(def: SettingDef): string {
  return getLang() === "ru" && def.labelRu !== undefined ? def.labelRu : tr(def.label);
}

export function GroupRow({ def, ctx }: { def: SettingDef; ctx: RowContext }) {
  const root = useRef<HTMLDivElement>(null);
  const label = rowLabel(def);
  const pinned = isFavourite(def.id);
  const value = def.get();
  const changed = isChanged(def);
  const set = (v: unknown) => {
    def.set(v);
    ctx.onChanged(def);
  };
  const before = ctx.snapshot.get(def.id);
  const differs =
    def.kind.type !== "custom" && ctx.snapshot.has(def.id) && !sameValue(before, value);
  const star = (
    <IconButton
      className="ht-setrow__star"
      label={pinned ? tr("Unpin from favourites") : tr("Pin to favourites")}
      aria-pressed={pinned}
      onClick={() => toggleFavourite(def.id)}
    >
      {pinned ? "★" : "☆"}
    </IconButton>
  );
  const area = areaOf(def);
  return (
    <div ref={root} className="ht-grouprow" data-setting={def.id} data-kind={def.kind.type}>
      <SettingRowView
        label={label}
        labelTip={def.help !== undefined ? tr(def.help) : undefined}
        favourite={star}
        changed={changed}
        onReset={
          def.reset
            ? () => {
                def.reset?.();
                ctx.onChanged(def);
              }
            : undefined
        }
        wide={def.kind.type === "custom"}
        onSpot={() => ctx.onSpot(area, root.current)}
        onSpotEnd={() => ctx.onSpot(null, null)}
      >
        {def.kind.type !== "custom" && differs && (
          <IconButton
            className="ht-setrow__back"
            label={`${tr("Back to")} ${snapshotText(before)}`}
            onClick={() => set(before)}
          >
            ↩
          </IconButton>
        )}
        {def.kind.type !== "custom" && (
          <SettingControl kind={def.kind} value={value} onChange={set} label={label} />
        )}
      </SettingRowView>
      {def.kind.type === "custom" && def.render && (
        <div className="ht-grouprow__body">{def.render()}</div>
      )}
    </div>
  );
}

export function GroupRows({ defs, ctx }: { defs: readonly SettingDef[]; ctx: RowContext }) {
  const toggles = defs.filter((d) => d.kind.type === "toggle");
  const others = defs.filter((d) => d.kind.type !== "toggle");
  return (
    <div className="ht-grouprows">
      {toggles.length > 0 && (
        <div className="ht-grouprows__toggles">
          {toggles.map((d) => (
            <GroupRow key={d.id} def={d} ctx={ctx} />
          ))}
        </div>
      )}
      {others.map((d) => (
        <GroupRow key={d.id} def={d} ctx={ctx} />
      ))}
    </div>
  );
}
