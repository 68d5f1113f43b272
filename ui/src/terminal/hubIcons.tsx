// The 16 px line icons of the settings hub's categories, drawn like the kit's icons: 20-unit
// strokes of 1.5 in the current text colour.

import type { ReactNode } from "react";

export type HubIconName =
  "clusters" | "ticks" | "cells" | "presets" | "heatmap" | "walls" | "tape" | "filters" | "display";

const PATHS: Readonly<Record<HubIconName, ReactNode>> = {
  clusters: <path d="M3 4h6v5H3z M11 4h6v5h-6z M3 11h6v5H3z M11 11h6v5h-6z" />,
  ticks: (
    <>
      <path d="M3 14l4-4 4 2 6-6" />
      <circle cx="7" cy="10" r="1.6" />
      <circle cx="11" cy="12" r="1.6" />
      <circle cx="17" cy="6" r="1.6" />
    </>
  ),
  cells: <path d="M3 4h14 M3 8h9 M3 12h12 M3 16h6" />,
  presets: <path d="M5 3h10v14l-5-4-5 4z" />,
  heatmap: <path d="M3 3h14v14H3z M3 8h14 M3 13h14 M8 3v14 M13 3v14" />,
  walls: <path d="M3 5h14 M3 10h6 M3 15h10 M11 8v4h6V8z" />,
  tape: <path d="M4 4h12 M4 8h12 M4 12h12 M4 16h8" />,
  filters: <path d="M3 4h14l-5.5 6.5V16l-3 1.5v-7z" />,
  display: <path d="M3 4h14v9H3z M7 17h6 M10 13v4" />,
};

export function HubIcon({ name, size = 16 }: { name: HubIconName; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 20 20"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      style={{ display: "block", flexShrink: 0 }}
    >
      {PATHS[name]}
    </svg>
  );
}
