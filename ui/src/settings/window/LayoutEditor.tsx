// Editing the trader's arrangement of a section: the group list (drag to reorder, rename, add,
// delete an empty group) and one group's rows (drag to reorder, move or copy to another group,
// remove a copy). Every edit hands the new group list up, which saves it at once.

import { useState, type DragEvent } from "react";
import { Dropdown, IconButton, Input, tr } from "@halvern/ui";
import { isChanged, type SettingDef } from "../../prefs/settingsRegistry";
import { GroupRow, type RowContext } from "./SettingRows";
import {
  addGroup,
  deleteGroup,
  duplicateRow,
  moveRow,
  removeRow,
  renameGroup,
  reorderGroups,
  type LGroup,
} from "./settingsLayout";

const DRAG_TYPE = "text/x-ht-settings";

function dragStart(e: DragEvent, payload: string) {
  e.dataTransfer.setData(DRAG_TYPE, payload);
  e.dataTransfer.effectAllowed = "move";
}

function dropped(e: DragEvent): string | null {
  const text = e.dataTransfer.getData(DRAG_TYPE);
  return text === "" ? null : text;
}

export interface GroupListProps {
  groups: readonly LGroup[];
  defsOf: (g: LGroup) => SettingDef[];
  onChange: (groups: LGroup[]) => void;
  onOpen: (id: string) => void;
}

export function SettingsGroupList({ groups, defsOf, onChange, onOpen }: GroupListProps) {
  const [renaming, setRenaming] = useState<string | null>(null);
  return (
    <div className="ht-grouplist">
      {groups.map((g, index) => {
        const defs = defsOf(g);
        return (
          <div
            key={g.id}
            className="ht-grouplist__line"
            data-group={g.id}
            draggable={renaming !== g.id}
            onDragStart={(e) => dragStart(e, `group:${g.id}`)}
            onDragOver={(e) => e.preventDefault()}
            onDrop={(e) => {
              const what = dropped(e);
              if (what?.startsWith("group:")) onChange(reorderGroups(groups, what.slice(6), index));
            }}
          >
            <span className="ht-grouplist__grip" aria-hidden="true">
              ⠿
            </span>
            {renaming === g.id ? (
              <Input
                autoFocus
                aria-label={tr("Rename")}
                defaultValue={tr(g.title)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    onChange(renameGroup(groups, g.id, e.currentTarget.value));
                    setRenaming(null);
                  } else if (e.key === "Escape") {
                    e.stopPropagation();
                    setRenaming(null);
                  }
                }}
                onBlur={(e) => {
                  if (renaming === g.id) onChange(renameGroup(groups, g.id, e.currentTarget.value));
                  setRenaming(null);
                }}
              />
            ) : (
              <button type="button" className="ht-grouplist__title" onClick={() => onOpen(g.id)}>
                {tr(g.title)}
              </button>
            )}
            {defs.some(isChanged) && (
              <span className="ht-settings__dot" aria-label={tr("changed from default")} />
            )}
            <span className="ht-grouplist__count">{defs.length}</span>
            <IconButton label={tr("Rename")} onClick={() => setRenaming(g.id)}>
              ✎
            </IconButton>
            {g.rows.length === 0 && (
              <IconButton
                label={tr("Delete group")}
                onClick={() => onChange(deleteGroup(groups, g.id))}
              >
                ×
              </IconButton>
            )}
          </div>
        );
      })}
      <button
        type="button"
        className="ht-grouplist__line ht-grouplist__add"
        onClick={() => onChange(addGroup(groups, tr("New group")))}
      >
        + {tr("New group")}
      </button>
    </div>
  );
}

export interface GroupEditRowsProps {
  group: LGroup;
  groups: readonly LGroup[];
  defsOf: (g: LGroup) => SettingDef[];
  onChange: (groups: LGroup[]) => void;
  ctx: RowContext;
}

/** One group's rows, each with a drag grip and its "Move / copy…" choices. */
export function GroupEditRows({ group, groups, defsOf, onChange, ctx }: GroupEditRowsProps) {
  const others = groups.filter((g) => g.id !== group.id);
  return (
    <div className="ht-grouprows">
      {defsOf(group).map((def, index) => {
        const copies = groups.filter((g) => g.rows.includes(def.id)).length;
        const options = [
          { value: "", label: tr("Move / copy…") },
          ...others.map((g) => ({
            value: `move:${g.id}`,
            label: `${tr("Move to")} ${tr(g.title)}`,
          })),
          ...others.map((g) => ({
            value: `copy:${g.id}`,
            label: `${tr("Copy to")} ${tr(g.title)}`,
          })),
          ...(copies > 1 ? [{ value: "remove", label: tr("Remove this copy") }] : []),
        ];
        return (
          <div
            key={def.id}
            className="ht-editrow"
            draggable
            onDragStart={(e) => dragStart(e, `row:${def.id}`)}
            onDragOver={(e) => e.preventDefault()}
            onDrop={(e) => {
              const what = dropped(e);
              if (what?.startsWith("row:")) {
                onChange(moveRow(groups, what.slice(4), group.id, group.id, index));
              }
            }}
          >
            <span className="ht-grouplist__grip" aria-hidden="true">
              ⠿
            </span>
            <div className="ht-editrow__row">
              <GroupRow def={def} ctx={ctx} />
            </div>
            <Dropdown
              width={150}
              value=""
              label={tr("Move / copy…")}
              options={options}
              onChange={(choice) => {
                if (choice === "remove") onChange(removeRow(groups, def.id, group.id));
                else if (choice.startsWith("move:")) {
                  onChange(moveRow(groups, def.id, group.id, choice.slice(5)));
                } else if (choice.startsWith("copy:")) {
                  onChange(duplicateRow(groups, def.id, choice.slice(5)));
                }
              }}
            />
          </div>
        );
      })}
    </div>
  );
}
