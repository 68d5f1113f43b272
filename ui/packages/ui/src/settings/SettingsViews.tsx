// The pieces every settings screen is drawn from: a navigation item, a group heading and one
// setting row. They lay out what they are given and report presses, holds and spotlight changes.

import type { ReactNode } from "react";
import { tr } from "../i18n/tr";
import { IconButton } from "../kit/Button";

export interface SettingsNavItemProps {
  icon?: ReactNode;
  label: string;
  active?: boolean;
  changed?: boolean;
  onClick: () => void;
}

function ChangedDot({ className }: { className: string }) {
  const label = tr("changed from default");
  return <span className={className} role="img" aria-label={label} data-tip={label} />;
}

export function SettingsNavItem({ icon, label, active, changed, onClick }: SettingsNavItemProps) {
  return (
    <button
      type="button"
      className="ht-settings__navitem"
      aria-current={active ? "true" : undefined}
      onClick={onClick}
    >
      {icon}
      <span>{label}</span>
      {changed && <ChangedDot className="ht-settings__dot" />}
    </button>
  );
}

export function SettingsGroupTitle({ children }: { children?: ReactNode }) {
  return <div className="ht-settings__group">{children}</div>;
}

export interface SettingRowViewProps {
  label: ReactNode;
  /** The label's own tooltip. */
  labelTip?: string;
  help?: ReactNode;
  changed?: boolean;
  onReset?: () => void;
  children?: ReactNode;
  favourite?: ReactNode;
  onHoldStart?: () => void;
  onHoldEnd?: () => void;
  onSpot?: () => void;
  onSpotEnd?: () => void;
  wide?: boolean;
  compact?: boolean;
}

export function SettingRowView(props: SettingRowViewProps) {
  const { label, labelTip, help, changed, onReset, children, favourite, wide, compact } = props;
  const { onHoldStart, onHoldEnd, onSpot, onSpotEnd } = props;
  // A compact row moves a plain-text help into its tooltip; any other help is not shown there.
  const inlineHelp = compact ? null : help;
  const rowTip = compact && typeof help === "string" ? help : undefined;
  return (
    <div
      className="ht-setrow"
      data-wide={wide ? "true" : undefined}
      data-compact={compact ? "true" : undefined}
      data-tip={rowTip}
      onPointerEnter={onSpot}
      onPointerLeave={onSpotEnd}
      onFocus={onSpot}
      onBlur={onSpotEnd}
    >
      <div
        className="ht-setrow__text"
        data-tip={onHoldStart ? tr("Hold to compare with the value before you started") : undefined}
        onPointerDown={(e) => {
          if (e.button === 0) onHoldStart?.();
        }}
        onPointerUp={onHoldEnd}
        onPointerCancel={onHoldEnd}
      >
        <div className="ht-setrow__label">
          {favourite}
          <span data-tip={labelTip}>{label}</span>
          {changed && <ChangedDot className="ht-setrow__changed" />}
        </div>
        {inlineHelp !== undefined && inlineHelp !== null && (
          <div className="ht-setrow__help">{inlineHelp}</div>
        )}
      </div>
      <div className="ht-setrow__ctl">
        {children}
        {changed && onReset && (
          <IconButton label={tr("Reset to default")} onClick={onReset}>
            ↺
          </IconButton>
        )}
      </div>
    </div>
  );
}
