// The live previews of the settings window's third column, registered per section by the
// modules that draw them. A preview marks each region a setting changes with `data-area`, so
// that the window can light it and draw its leader line to it.

import type { ReactNode } from "react";
import type { PreviewShow } from "./favourites";
import type { PreviewArea, SectionId } from "../../prefs/settingsRegistry";

export interface SectionPreview {
  /** The regions this preview shows. */
  areas: readonly PreviewArea[];
  render: (show: PreviewShow) => ReactNode;
}

const previews = new Map<SectionId, SectionPreview>();

export function registerSectionPreview(section: SectionId, preview: SectionPreview): void {
  previews.set(section, preview);
}

export function sectionPreview(section: SectionId): SectionPreview | undefined {
  return previews.get(section);
}

export interface Point {
  x: number;
  y: number;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  height: number;
}

/** The leader line from the middle of a row's right edge to a preview region's left edge, at the
 *  region's top plus half its height but at most 36 px down: across to a middle x (the row's
 *  right edge plus the larger of 12 and half the gap), down or up, then across. */
export function leaderPath(row: Box, region: Box): string {
  const x1 = row.right;
  const y1 = row.top + row.height / 2;
  const x2 = region.left;
  const y2 = region.top + Math.min(region.height / 2, 36);
  const mx = x1 + Math.max(12, (x2 - x1) / 2);
  return `M${x1} ${y1}H${mx}V${y2}H${x2}`;
}
