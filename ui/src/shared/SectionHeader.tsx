// The strip at the top of a full-screen section: a way back, the title, the section's tabs and
// its actions. Sections render it themselves, so it lives apart from the shell that mounts them.

import type { ReactNode } from "react";
import { Button, IconChevronDown, tr } from "@halvern/ui";

export interface SectionHeaderProps {
  title: string;
  onBack?: () => void;
  backLabel?: string;
  tabs?: ReactNode;
  actions?: ReactNode;
}

/** The strip at the top of a full-screen section. */
export function SectionHeader({ title, onBack, backLabel, tabs, actions }: SectionHeaderProps) {
  return (
    <div className="ht-sectionhd">
      {onBack && (
        <Button variant="ghost" size="sm" className="ht-sectionhd__back" onClick={onBack}>
          <IconChevronDown size={14} style={{ transform: "rotate(90deg)" }} />
          {backLabel ?? tr("Terminal")}
        </Button>
      )}
      <span className="ht-sectionhd__title">{title}</span>
      {tabs !== undefined && <div className="ht-sectionhd__tabs">{tabs}</div>}
      {actions !== undefined && <div className="ht-sectionhd__actions">{actions}</div>}
    </div>
  );
}
