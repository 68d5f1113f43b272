// The windows the pages open besides the main window: dock windows (a whole terminal dock each,
// registered and reopened after the next sign-in at their stored place) and the ladder-and-chart
// pop-out (never registered). Every window loads index.html and picks its view from the query
// (routing.ts); all of them are created with the main window's browser arguments, since a window
// asking for others never opens.

import { theme } from "@halvern/tokens";
import { tr } from "@halvern/ui";
import { invoke } from "../shared/ipc";
import { sharedWebviewOptions } from "../shared/webviewArgs";

export const SECONDARY_WINDOWS_KEY = "ht.secondaryWindows";
export const SESSION_SHUTDOWN_KEY = "ht.sessionShutdown";

export interface SecondaryWinRec {
  winId: string;
  symbol: string;
  kind?: string;
  template?: string;
}

export interface PhysicalRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const MAX_RESTORED_WINDOWS = 12;
export const PURGE_MARK_KEY = "ht.secondaryWindows.purged-2026-09-20";
const SHUTDOWN_WINDOW_MS = 15_000;
const PER_WINDOW_KEYS = ["dockTree", "lastSymbol", "symbolTabs", "bounds"] as const;

export function secondaryKey(winId: string, name: string): string {
  return `ht.sec.${winId}.${name}`;
}

export function dockLabel(winId: string): string {
  return `dock-${winId}`;
}

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): boolean {
  try {
    localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

function remove(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // A key that cannot be removed stays; nothing else depends on it.
  }
}

export function nextSecondaryWinId(now: number = Date.now()): string {
  return now.toString(36);
}

export function listSecondaryWindows(): SecondaryWinRec[] {
  let list: unknown;
  try {
    list = JSON.parse(read(SECONDARY_WINDOWS_KEY) ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list.filter(
    (r): r is SecondaryWinRec =>
      typeof r === "object" && r !== null && typeof (r as { winId?: unknown }).winId === "string",
  );
}

function writeRegistry(list: SecondaryWinRec[]): void {
  write(SECONDARY_WINDOWS_KEY, JSON.stringify(list));
}

export function registerSecondaryWindow(
  winId: string,
  symbol: string,
  kind?: string,
  template?: string,
): void {
  const rec: SecondaryWinRec = { winId, symbol };
  if (kind !== undefined) rec.kind = kind;
  if (template !== undefined) rec.template = template;
  writeRegistry([...listSecondaryWindows().filter((r) => r.winId !== winId), rec]);
}

export function unregisterSecondaryWindow(winId: string): void {
  writeRegistry(listSecondaryWindows().filter((r) => r.winId !== winId));
  for (const name of PER_WINDOW_KEYS) remove(secondaryKey(winId, name));
}

/** Stored bounds count only with four numbers, a width above 200 and a height above 150. */
export function readStoredBounds(winId: string): PhysicalRect | null {
  let b: unknown;
  try {
    b = JSON.parse(read(secondaryKey(winId, "bounds")) ?? "null");
  } catch {
    return null;
  }
  if (typeof b !== "object" || b === null) return null;
  const { x, y, width, height } = b as Record<string, unknown>;
  const nums = [x, y, width, height].every((v) => typeof v === "number" && Number.isFinite(v));
  if (!nums || (width as number) <= 200 || (height as number) <= 150) return null;
  return { x: x as number, y: y as number, width: width as number, height: height as number };
}

export function storeBounds(winId: string, rect: PhysicalRect): void {
  write(secondaryKey(winId, "bounds"), JSON.stringify(rect));
}

export function isSessionShutdown(now: number = Date.now()): boolean {
  const at = Number(read(SESSION_SHUTDOWN_KEY));
  return (
    read(SESSION_SHUTDOWN_KEY) !== null && Number.isFinite(at) && now - at < SHUTDOWN_WINDOW_MS
  );
}

export function dockQuery(
  winId: string,
  rec: { kind?: string; symbol: string; template?: string },
) {
  const q = `dock=${encodeURIComponent(winId)}`;
  if (rec.template !== undefined) return `${q}&seedTemplate=${encodeURIComponent(rec.template)}`;
  return (
    `${q}&seedKind=${encodeURIComponent(rec.kind ?? "chart")}` +
    `&seedSymbol=${encodeURIComponent(rec.symbol)}`
  );
}

interface CreateSpec {
  label: string;
  query: string;
  title: string;
  width: number;
  height: number;
}

function createWindow(spec: CreateSpec): Promise<unknown> {
  return invoke("webview:create_webview_window", {
    label: spec.label,
    url: `index.html?${spec.query}`,
    title: spec.title,
    width: spec.width,
    height: spec.height,
    // The page's theme from the first frame: nothing of another colour shows before it paints.
    backgroundColor: theme.bg,
    ...sharedWebviewOptions,
  });
}

/** Physical pixels, set once the window exists: the creation size is logical and would misplace
 *  a window on a monitor with another scale factor. */
async function placeWindow(label: string, rect: PhysicalRect): Promise<void> {
  await invoke("window:set_position", { label, x: rect.x, y: rect.y });
  await invoke("window:set_size", { label, width: rect.width, height: rect.height });
}

function dockSpec(winId: string, rec: SecondaryWinRec, size?: "small"): CreateSpec {
  const template = rec.template !== undefined;
  return {
    label: dockLabel(winId),
    query: dockQuery(winId, rec),
    title: tr(template ? "Template terminal" : "Secondary terminal"),
    width: size === "small" ? 480 : template ? 1280 : 960,
    height: size === "small" ? 420 : template ? 860 : 700,
  };
}

function logged(tag: string) {
  return (error: unknown) => console.error(tag, error);
}

export function openSecondaryWindow({ kind, symbol }: { kind: string; symbol: string }): string {
  const winId = nextSecondaryWinId();
  registerSecondaryWindow(winId, symbol, kind);
  createWindow(dockSpec(winId, { winId, symbol, kind })).catch(logged("[dock-window]"));
  return winId;
}

export function openSecondaryWindowAt(kind: string, symbol: string, rect: PhysicalRect): string {
  const winId = nextSecondaryWinId();
  registerSecondaryWindow(winId, symbol, kind);
  const spec = dockSpec(winId, { winId, symbol, kind }, "small");
  createWindow(spec)
    .then(() => placeWindow(spec.label, rect))
    .catch(logged("[dock-window]"));
  return winId;
}

export function openTemplateWindow(template: string): string {
  const winId = nextSecondaryWinId();
  registerSecondaryWindow(winId, "", undefined, template);
  createWindow(dockSpec(winId, { winId, symbol: "", template })).catch(logged("[dock-window]"));
  return winId;
}

export function openTreeWindowAt(
  seed: { kind: "full" } | { template: string },
  rect: PhysicalRect,
): string {
  const winId = nextSecondaryWinId();
  const rec: SecondaryWinRec =
    "template" in seed
      ? { winId, symbol: "", template: seed.template }
      : { winId, symbol: "", kind: "full" };
  registerSecondaryWindow(winId, rec.symbol, rec.kind, rec.template);
  const spec = dockSpec(winId, rec);
  createWindow(spec)
    .then(() => placeWindow(spec.label, rect))
    .catch(logged("[dock-window]"));
  return winId;
}

export function popoutQuery(symbol: string, focusPrice?: number, focusLayout?: boolean): string {
  let q = `popoutSymbol=${encodeURIComponent(symbol)}`;
  if (focusPrice !== undefined && Number.isFinite(focusPrice) && focusPrice > 0) {
    q += `&focusPrice=${encodeURIComponent(String(focusPrice))}`;
  }
  if (focusLayout) q += "&layout=focus";
  return q;
}

/** The ladder-and-chart pop-out; the symbol travels only in the encoded query, never in the
 *  label, which allows only a few characters. */
export function openSymbolPairWindow(
  symbol: string,
  focusPrice?: number,
  focusLayout = false,
  now: number = Date.now(),
): Promise<void> {
  return createWindow({
    label: `symbolpair-${now}`,
    query: popoutQuery(symbol, focusPrice, focusLayout),
    title: symbol,
    width: focusLayout ? 1280 : 720,
    height: 640,
  }).then(() => undefined, logged("[popout]"));
}

let restored = false;

/** Reopens the registered dock windows once per page, at most 12; the rest are forgotten with
 *  their keys rather than kept for a later launch. */
export async function restoreSecondaryWindows(): Promise<void> {
  if (restored) return;
  restored = true;
  remove(SESSION_SHUTDOWN_KEY);
  if (read(PURGE_MARK_KEY) === null) {
    for (const r of listSecondaryWindows()) unregisterSecondaryWindow(r.winId);
    write(PURGE_MARK_KEY, "1");
  }
  const list = listSecondaryWindows();
  for (const r of list.slice(MAX_RESTORED_WINDOWS)) unregisterSecondaryWindow(r.winId);
  await Promise.all(
    list.slice(0, MAX_RESTORED_WINDOWS).map(async (r) => {
      const spec = dockSpec(r.winId, r);
      const bounds = readStoredBounds(r.winId);
      try {
        await createWindow(spec);
        if (bounds) await placeWindow(spec.label, bounds);
      } catch {
        // Open already, or closed at once: nothing to restore.
      }
    }),
  );
}

/** The participating window topmost at a CSS screen point of this window, other than `except`;
 *  null over anything else and on any failure. */
export async function windowLabelAt(
  screenX: number,
  screenY: number,
  except: string,
  scaleFactor?: number,
): Promise<string | null> {
  try {
    const sf = scaleFactor ?? (await invoke<number>("window:scale_factor"));
    const label = await invoke<string | null>("window_label_at", {
      x: Math.round(screenX * sf),
      y: Math.round(screenY * sf),
    });
    if (typeof label !== "string" || label === except) return null;
    return label === "main" || label.startsWith("dock-") ? label : null;
  } catch {
    return null;
  }
}
