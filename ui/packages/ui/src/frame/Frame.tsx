// The presentational pieces of a window's frame: the title row, the trade-mode pill, the status
// strip with its items, and the section transition. They lay out what they are given and report
// presses; every state and handler belongs to the application.

import type { ReactNode } from "react";
import { tr } from "../i18n/tr";

export interface TitleRowProps {
  left?: ReactNode;
  center?: ReactNode;
  right?: ReactNode;
  /** The row is the window's drag region unless this is false. */
  drag?: boolean;
  onDoubleClick?: () => void;
}

// The shell reads this attribute as "pressing here moves the window"; the stylesheet exempts the
// controls inside, so callers never mark them.
const DRAG_ATTR = "data-drag-region";

export function TitleRow({ left, center, right, drag = true, onDoubleClick }: TitleRowProps) {
  const dragAttr = drag ? { [DRAG_ATTR]: "" } : {};
  return (
    <div className="ht-titlerow" {...dragAttr} onDoubleClick={onDoubleClick}>
      {left}
      <div className="ht-titlerow__center" {...dragAttr}>
        {center}
      </div>
      {right}
    </div>
  );
}

export type TradeMode = "real" | "paper";

export function ModePill({ mode, onClick }: { mode: TradeMode; onClick?: () => void }) {
  return (
    <button type="button" className="ht-mode" data-mode={mode} onClick={onClick}>
      <span className="ht-mode__dot" aria-hidden="true" />
      {mode === "real" ? tr("REAL") : tr("PAPER")}
    </button>
  );
}

export function StatusBar({ children }: { children?: ReactNode }) {
  return <footer className="ht-statusbar">{children}</footer>;
}

export type ConnState = "ok" | "slow" | "down";

export interface StatusItemProps {
  state: ConnState;
  label: string;
  ms?: number;
  tip?: string;
}

export function StatusItem({ state, label, ms, tip }: StatusItemProps) {
  return (
    <span className="ht-statusitem" data-tip={tip}>
      <span className="ht-conn" data-state={state === "ok" ? undefined : state} />
      {label}
      {ms !== undefined && ` ${Math.round(ms)}ms`}
    </span>
  );
}

/** Replays the section entrance whenever `id` changes: a new key is a new wrapper. */
export function SectionTransition({ id, children }: { id: string; children?: ReactNode }) {
  return (
    <div key={id} className="ht-section">
      {children}
    </div>
  );
}
