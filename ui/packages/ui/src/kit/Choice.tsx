import { useLayoutEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { tr } from "../i18n/tr";

export interface ToggleProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: string;
  disabled?: boolean;
}

export function Toggle({ checked, onChange, label, disabled }: ToggleProps) {
  return (
    <button
      type="button"
      role="switch"
      className="ht-toggle"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    />
  );
}

// The pill under the chosen button: measured after every change, moved by transform and width
// only so the stylesheet can animate it without layout work.
function placePill(pill: HTMLElement | null, container: HTMLElement | null, selector: string) {
  if (!pill) return;
  const chosen = container?.querySelector<HTMLElement>(selector);
  pill.style.opacity = chosen ? "" : "0";
  pill.style.width = chosen ? `${chosen.offsetWidth}px` : "";
  pill.style.transform = chosen ? `translateX(${chosen.offsetLeft}px)` : "";
}

export interface SegmentedProps<T extends string> {
  value: T;
  options: readonly { value: T; label: ReactNode }[];
  onChange: (value: T) => void;
  label: string;
}

export function Segmented<T extends string>({
  value,
  options,
  onChange,
  label,
}: SegmentedProps<T>) {
  const group = useRef<HTMLDivElement>(null);
  const pill = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => placePill(pill.current, group.current, '[aria-pressed="true"]'), [value]);
  return (
    <div ref={group} className="ht-seg" role="group" aria-label={label}>
      <span ref={pill} className="ht-slide" aria-hidden="true" />
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          aria-pressed={o.value === value}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export interface TabItem<T extends string> {
  value: T;
  label: string;
  icon?: ReactNode;
  badge?: ReactNode;
  stale?: boolean;
  closable?: boolean;
}

export interface TabsProps<T extends string> {
  value: T;
  tabs: readonly TabItem<T>[];
  onChange: (value: T) => void;
  onClose?: (value: T) => void;
}

export function Tabs<T extends string>({ value, tabs, onChange, onClose }: TabsProps<T>) {
  const bar = useRef<HTMLDivElement>(null);
  const pill = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => placePill(pill.current, bar.current, '[aria-selected="true"]'), [value]);
  const at = tabs.findIndex((t) => t.value === value);

  const select = (i: number) => {
    const at = (i + tabs.length) % tabs.length;
    const tab = tabs[at];
    if (!tab) return;
    onChange(tab.value);
    const elements = bar.current?.querySelectorAll<HTMLElement>('[role="tab"]');
    elements?.[at]?.focus();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const moves: Record<string, number> = {
      ArrowRight: at + 1,
      ArrowLeft: at - 1,
      Home: 0,
      End: tabs.length - 1,
    };
    const to = moves[e.key];
    if (to === undefined) return;
    e.preventDefault();
    select(to);
  };

  return (
    <div ref={bar} className="ht-tabs" role="tablist" onKeyDown={onKeyDown}>
      <span ref={pill} className="ht-slide" aria-hidden="true" />
      {tabs.map((t) => {
        const selected = t.value === value;
        const closable = t.closable === true && onClose !== undefined;
        return (
          <div
            key={t.value}
            role="tab"
            className="ht-tab"
            aria-selected={selected}
            tabIndex={selected ? 0 : -1}
            onClick={() => onChange(t.value)}
            onAuxClick={(e) => {
              if (e.button === 1 && closable) onClose(t.value);
            }}
          >
            {t.icon !== undefined && <span className="ht-tab__icon">{t.icon}</span>}
            <span>{t.label}</span>
            {t.badge}
            {t.stale === true && (
              <span className="ht-tab__stale" role="img" aria-label={tr("Data is stale")} />
            )}
            {closable && (
              <span
                className="ht-tab__close"
                role="button"
                aria-label={tr("Close {name}", { name: t.label })}
                onClick={(e) => {
                  e.stopPropagation();
                  onClose(t.value);
                }}
              >
                ×
              </span>
            )}
          </div>
        );
      })}
    </div>
  );
}

export type BadgeTone = "bull" | "bear" | "warn" | "info" | "violet" | "neutral";

export interface BadgeProps {
  tone?: BadgeTone;
  dot?: boolean;
  caps?: boolean;
  children?: ReactNode;
}

export function Badge({ tone = "neutral", dot = false, caps = false, children }: BadgeProps) {
  return (
    <span className={`ht-badge ht-badge--${tone}${caps ? " ht-badge--caps" : ""}`}>
      {dot && <span className="ht-badge__dot" />}
      {children}
    </span>
  );
}

export function Spinner({ size = 14 }: { size?: number }) {
  return (
    <span
      className="ht-spinner"
      role="status"
      aria-label={tr("Loading")}
      style={{ width: size, height: size }}
    />
  );
}
