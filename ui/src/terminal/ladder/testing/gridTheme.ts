// The dark theme's resolved colours, as the ladder's painters get them, for tests and benches.

import type { GridTheme } from "../ladderGrid";

export const DARK: GridTheme = {
  bg: "#05070E",
  hi: "#E6EAF2",
  mid: "#8C96AC",
  low: "#566079",
  bull: "#2CF5A7",
  bear: "#FF5C87",
  warn: "#FFB84D",
  zebra: "rgba(255,255,255,.025)",
  s4: "#262D35",
  acc: "#2CF5A7",
  numBull: "#57DEA4",
  numBear: "#F17590",
};
