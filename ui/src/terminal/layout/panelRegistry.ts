// What the dock knows of a panel without knowing what it shows: title, minimum size, whether its
// header shows the window's symbol. Beside it: the title templates of ladder and chart instances
// (a preference), and the window geometry that tells whether a pointer has left the window.

import { tr } from "@halvern/ui";
import { invoke } from "../../shared/ipc";
import type { PanelMinSize } from "./resize";
import { isBasePanelId, parseInstancePanelId, type BasePanelId, type PanelId } from "./tree";

export interface PanelMeta extends PanelMinSize {
  title: string;
  /** The single-panel header shows the symbol chip. */
  symbolBound: boolean;
  /** The single-panel header shows no title; a tab strip still does. */
  hideHeaderTitle?: boolean;
}

interface Row {
  title: () => string;
  minWidth: number;
  minHeight: number;
  symbolBound: boolean;
  hideHeaderTitle: boolean;
}

// Titles are translated where they are read; a change of language reloads every window.
const REGISTRY: Readonly<Record<BasePanelId, Row>> = {
  ladder: {
    title: () => tr("Ladder"),
    minWidth: 130,
    minHeight: 120,
    symbolBound: true,
    hideHeaderTitle: true,
  },
  tape: {
    title: () => tr("Tape"),
    minWidth: 80,
    minHeight: 90,
    symbolBound: false,
    hideHeaderTitle: false,
  },
  chart: {
    title: () => tr("Chart"),
    minWidth: 160,
    minHeight: 120,
    symbolBound: true,
    hideHeaderTitle: true,
  },
  positions: {
    title: () => tr("Positions"),
    minWidth: 120,
    minHeight: 100,
    symbolBound: false,
    hideHeaderTitle: false,
  },
  orders: {
    title: () => tr("Open orders"),
    minWidth: 120,
    minHeight: 100,
    symbolBound: false,
    hideHeaderTitle: false,
  },
  radar: {
    title: () => tr("Radar"),
    minWidth: 150,
    minHeight: 120,
    symbolBound: false,
    hideHeaderTitle: false,
  },
  watchlist: {
    title: () => tr("Screener"),
    minWidth: 160,
    minHeight: 110,
    symbolBound: false,
    hideHeaderTitle: false,
  },
  onchain: {
    title: () => tr("On-chain"),
    minWidth: 180,
    minHeight: 140,
    symbolBound: true,
    hideHeaderTitle: false,
  },
  "onchain-market": {
    title: () => tr("On-chain (market)"),
    minWidth: 260,
    minHeight: 200,
    symbolBound: false,
    hideHeaderTitle: false,
  },
  grid: {
    title: () => tr("Charts"),
    minWidth: 200,
    minHeight: 160,
    symbolBound: false,
    hideHeaderTitle: false,
  },
};

function rowMeta(kind: BasePanelId): PanelMeta {
  const row = REGISTRY[kind];
  return {
    title: row.title(),
    minWidth: row.minWidth,
    minHeight: row.minHeight,
    symbolBound: row.symbolBound,
    hideHeaderTitle: row.hideHeaderTitle,
  };
}

const withoutUsdt = (symbol: string): string => symbol.replace(/USDT$/, "");

/** Instance panels are never symbol-bound: their title already names the coin. */
export function getPanelMeta(panelId: PanelId): PanelMeta {
  if (isBasePanelId(panelId)) return rowMeta(panelId);
  const inst = parseInstancePanelId(panelId);
  if (inst?.kind === "onchain") {
    const s = withoutUsdt(inst.symbol);
    return {
      title: s === "" ? tr("On-chain") : tr("On-chain · {s}", { s }),
      minWidth: 180,
      minHeight: 140,
      symbolBound: false,
    };
  }
  if (inst?.kind === "ladder" || inst?.kind === "chart") {
    return {
      title: resolveTitle(inst.kind, inst.symbol),
      minWidth: inst.kind === "ladder" ? 130 : 160,
      minHeight: 120,
      symbolBound: false,
    };
  }
  if (inst) return { ...rowMeta(inst.kind), symbolBound: false };
  // The label of an arrangement being placed stands where a panel title would.
  return { title: panelId, minWidth: 150, minHeight: 140, symbolBound: false };
}

// ---- Title templates ----

export interface TitleTemplates {
  ladder: string;
  chart: string;
}

export const TITLE_TEMPLATES_KEY = "ht.windowTitles.v1";

export const DEFAULT_TITLE_TEMPLATES: Readonly<TitleTemplates> = Object.freeze({
  ladder: "{K} · {S}",
  chart: "{K} · {S}",
});

/** Each field is the stored text when it is a text that is not blank, else its default. */
export function parseTitleTemplates(text: string | null): TitleTemplates {
  const out = { ...DEFAULT_TITLE_TEMPLATES };
  if (text === null) return out;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return out;
  }
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return out;
  for (const kind of ["ladder", "chart"] as const) {
    const v = (raw as Record<string, unknown>)[kind];
    if (typeof v === "string" && v.trim() !== "") out[kind] = v;
  }
  return out;
}

function loadTitleTemplates(): TitleTemplates {
  try {
    return parseTitleTemplates(localStorage.getItem(TITLE_TEMPLATES_KEY));
  } catch {
    return { ...DEFAULT_TITLE_TEMPLATES };
  }
}

let templates: TitleTemplates = loadTitleTemplates();
const templateListeners = new Set<() => void>();

/** The same object until the templates change. */
export function getTitleTemplates(): TitleTemplates {
  return templates;
}

export function setTitleTemplate(kind: "ladder" | "chart", template: string): void {
  templates = { ...templates, [kind]: template };
  try {
    localStorage.setItem(TITLE_TEMPLATES_KEY, JSON.stringify(templates));
  } catch {
    // Storage refused: the change holds for this page.
  }
  for (const l of [...templateListeners]) l();
}

export function subscribeTitleTemplates(listener: () => void): () => void {
  templateListeners.add(listener);
  return () => {
    templateListeners.delete(listener);
  };
}

const EDGE_SEPARATOR = "\\s*[·\\-–—|:]\\s*";
const LEADING = new RegExp(`^${EDGE_SEPARATOR}`);
const TRAILING = new RegExp(`${EDGE_SEPARATOR}$`);

/** A ladder or chart instance's title; an empty coin slot reads "Ladder", not "Ladder · ". */
export function resolveTitle(kind: "ladder" | "chart", symbol: string): string {
  const k = kind === "ladder" ? tr("Ladder") : tr("Chart");
  const s = withoutUsdt(symbol);
  let text = templates[kind].split("{K}").join(k).split("{S}").join(s);
  if (s === "") text = text.replace(TRAILING, "").replace(LEADING, "").trim();
  const out = text.trim();
  return out === "" ? k : out;
}

// ---- Window geometry ----

/** The window's outer frame in page pixels, desktop-absolute. */
export interface WindowBoundsCss {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A point on the frame's edge is inside. */
export function isOutsideWindowBounds(
  screenX: number,
  screenY: number,
  bounds: WindowBoundsCss,
): boolean {
  return (
    screenX < bounds.x ||
    screenY < bounds.y ||
    screenX > bounds.x + bounds.width ||
    screenY > bounds.y + bounds.height
  );
}

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The current window's outer frame, from the shell's physical pixels over its scale factor; null
 *  when the shell cannot say. */
export async function fetchWindowBoundsCss(): Promise<WindowBoundsCss | null> {
  try {
    const [pos, size, scale] = await Promise.all([
      invoke<{ x?: unknown; y?: unknown } | null>("window:outer_position"),
      invoke<{ width?: unknown; height?: unknown } | null>("window:outer_size"),
      invoke<unknown>("window:scale_factor"),
    ]);
    if (!pos || !size || !isNum(scale) || scale <= 0) return null;
    const { x, y } = pos;
    const { width, height } = size;
    if (!isNum(x) || !isNum(y) || !isNum(width) || !isNum(height)) return null;
    return { x: x / scale, y: y / scale, width: width / scale, height: height / scale };
  } catch {
    return null;
  }
}
