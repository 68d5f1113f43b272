// The settings screen: a header with the title, a search field, the change count and a done
// button; then the navigation column, the body and an optional preview with a flyout over it.
// Fixed column widths may be dragged by the handles between the blocks.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { tr } from "../i18n/tr";
import { Button } from "../kit/Button";
import { SearchField } from "../kit/Modal";

export interface SettingsWidths {
  nav: number;
  preview?: number;
}

export interface SettingsLayoutProps {
  title: string;
  subtitle?: string;
  query: string;
  onQuery: (query: string) => void;
  changed?: number;
  onDone?: () => void;
  doneLabel?: string;
  nav: ReactNode;
  children?: ReactNode;
  preview?: ReactNode;
  headerExtra?: ReactNode;
  flyout?: ReactNode;
  fit?: boolean;
  widths?: SettingsWidths;
  onWidths?: (widths: SettingsWidths) => void;
  ratio?: boolean;
  /** A template with {n}, translated; default "{n} changed from default". */
  countLabel?: string;
}

export const NAV_MIN = 140;
export const NAV_MAX = 320;
export const PREVIEW_MIN = 240;

/** The navigation width for a drag of the first handle. */
export function dragNavWidth(start: number, travel: number): number {
  return Math.min(NAV_MAX, Math.max(NAV_MIN, start + travel));
}

/** The preview width for a drag of the second handle; at most 70 % of the layout. */
export function dragPreviewWidth(start: number, travel: number, layoutWidth: number): number {
  return Math.min(0.7 * layoutWidth, Math.max(PREVIEW_MIN, start - travel));
}

function columns(p: SettingsLayoutProps, handles: boolean): string {
  const gap = handles ? " var(--sp3) " : " ";
  const hasPreview = p.preview !== undefined;
  if (p.widths) {
    const nav = `${p.widths.nav}px`;
    return hasPreview && p.widths.preview !== undefined
      ? `${nav}${gap}minmax(0, 1fr)${gap}${p.widths.preview}px`
      : `${nav}${gap}minmax(0, 1fr)`;
  }
  if (!hasPreview) return "190px minmax(0, 1fr)";
  if (p.ratio) return "minmax(170px, 15fr) minmax(0, 40fr) minmax(0, 60fr)";
  return "190px minmax(0, 1fr) minmax(45%, 52%)";
}

interface HandleProps {
  which: "nav" | "preview";
  /** The widths when the press began; every move reports from them. */
  start: SettingsWidths;
  onWidths: (widths: SettingsWidths) => void;
}

function Handle({ which, start, onWidths }: HandleProps) {
  const [active, setActive] = useState(false);
  return (
    <div
      className="ht-settings__split"
      role="separator"
      aria-orientation="vertical"
      data-active={active ? "true" : undefined}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        const x0 = e.clientX;
        const layoutWidth = e.currentTarget.parentElement?.getBoundingClientRect().width ?? 0;
        setActive(true);
        const move = (ev: PointerEvent) => {
          const travel = ev.clientX - x0;
          onWidths(
            which === "nav"
              ? { ...start, nav: dragNavWidth(start.nav, travel) }
              : {
                  ...start,
                  preview: dragPreviewWidth(start.preview ?? PREVIEW_MIN, travel, layoutWidth),
                },
          );
        };
        const up = () => {
          setActive(false);
          window.removeEventListener("pointermove", move);
          window.removeEventListener("pointerup", up);
          window.removeEventListener("pointercancel", up);
        };
        window.addEventListener("pointermove", move);
        window.addEventListener("pointerup", up);
        window.addEventListener("pointercancel", up);
      }}
    />
  );
}

export function SettingsLayout(props: SettingsLayoutProps) {
  const { title, subtitle, query, onQuery, changed, onDone, doneLabel, nav, children } = props;
  const { preview, headerExtra, flyout, fit, widths, onWidths, ratio, countLabel } = props;
  const header = useRef<HTMLDivElement>(null);
  const handles = widths !== undefined && onWidths !== undefined;

  // Ctrl+F (Cmd+F) anywhere in the window goes to the search field.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "f") {
        e.preventDefault();
        header.current?.querySelector<HTMLInputElement>("input")?.focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const count =
    changed === undefined
      ? null
      : countLabel !== undefined
        ? tr(countLabel, { n: String(changed) })
        : tr("{n} changed from default", { n: String(changed) });

  return (
    <div
      className="ht-settings"
      data-preview={preview === undefined ? "false" : undefined}
      data-fit={fit ? "true" : undefined}
      data-ratio={ratio && preview !== undefined ? "true" : undefined}
      style={{ gridTemplateColumns: columns(props, handles) }}
    >
      <div className="ht-settings__hd" ref={header}>
        <div className="ht-settings__title">
          {title}
          {subtitle !== undefined && <span> · {subtitle}</span>}
        </div>
        <div className="ht-settings__search">
          <SearchField
            value={query}
            onChange={onQuery}
            placeholder={tr("Search settings…")}
            hotkey="Ctrl F"
          />
        </div>
        {headerExtra}
        <span style={{ flex: 1 }} />
        {count !== null && (
          <span className="ht-settings__count" data-n={changed ? "true" : undefined}>
            {count}
          </span>
        )}
        {onDone && (
          <Button size="sm" variant={doneLabel ? "primary" : "secondary"} onClick={onDone}>
            {doneLabel ?? tr("Done")}
          </Button>
        )}
      </div>
      <nav className="ht-settings__nav" aria-label={title}>
        {nav}
      </nav>
      {handles && <Handle which="nav" start={widths} onWidths={onWidths} />}
      <div className="ht-settings__body">{children}</div>
      {preview !== undefined && handles && (
        <Handle which="preview" start={widths} onWidths={onWidths} />
      )}
      {preview !== undefined && (
        <div className="ht-settings__preview">
          {preview}
          {flyout}
        </div>
      )}
    </div>
  );
}
