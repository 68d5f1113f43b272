// The section rail: a navigation landmark of icon buttons in labelled groups. The application owns
// which item is current and what a selection does; the rail only lays the items out.

import type { ReactNode } from "react";
import { tr } from "../i18n/tr";

export interface RailItem {
  id: string;
  label: string;
  icon: ReactNode;
  badge?: number;
}

export interface RailGroup {
  id: string;
  label: string;
  items: readonly RailItem[];
}

export interface RailProps {
  groups: readonly RailGroup[];
  current: string | null;
  onSelect: (id: string) => void;
  logo?: ReactNode;
  orientation?: "vertical" | "horizontal";
}

/** The badge text: none for 0 or less, "99+" above 99. */
export function railBadgeText(badge: number | undefined): string | null {
  if (badge === undefined || !(badge > 0)) return null;
  return badge > 99 ? "99+" : String(Math.floor(badge));
}

export function Rail({ groups, current, onSelect, logo, orientation = "vertical" }: RailProps) {
  const vertical = orientation === "vertical";
  return (
    <nav
      className="ht-rail"
      aria-label={tr("Sections")}
      data-orientation={vertical ? undefined : "horizontal"}
    >
      {vertical && logo !== undefined && <div className="ht-rail__logo">{logo}</div>}
      {groups.map((group) => (
        <div key={group.id} className="ht-rail__group">
          {vertical && <div className="ht-rail__glabel">{group.label}</div>}
          {group.items.map((item) => {
            const badge = railBadgeText(item.badge);
            return (
              <button
                key={item.id}
                type="button"
                className="ht-rail__btn"
                aria-label={item.label}
                aria-current={item.id === current ? "true" : undefined}
                data-tip={item.label}
                data-tip-pos="right"
                data-rail-id={item.id}
                onClick={() => onSelect(item.id)}
              >
                {item.icon}
                {badge !== null && <span className="ht-rail__badge">{badge}</span>}
              </button>
            );
          })}
        </div>
      ))}
    </nav>
  );
}
