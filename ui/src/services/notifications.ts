// Notifications of one page: the local stores of the panels that push cards, the window's global
// store behind its corner lane, and the bell's history. Every window is its own page, so the
// copies other windows show travel as "ht:toast" messages on the shell's event bus.

import { useSyncExternalStore } from "react";
import { emit, invoke, listen } from "../shared/ipc";
import { routeOf } from "../shared/routing";
import { getUiPrefs } from "../prefs/uiPrefs";

export type NotifKind = "fill" | "reject" | "warn";

export interface Notif {
  id: string;
  kind: NotifKind;
  title: string;
  detail: string;
  createdAt: number;
  symbol?: string;
  sticky?: boolean;
  ttlMs?: number;
  // Handlers never leave their window.
  onClick?: () => void;
  onCancel?: () => void;
  action?: { label: string; run: () => void };
}

export type NotifInput = Omit<Notif, "id" | "createdAt" | "ttlMs">;

/** The payload of "ht:toast": the record without its handlers, plus the sender's window label. */
export interface NotifWire {
  id: string;
  kind: NotifKind;
  title: string;
  detail: string;
  createdAt: number;
  symbol?: string;
  sticky?: boolean;
  ttlMs?: number;
  from: string;
}

export const DEFAULT_DISMISS_MS = 3000;
export const HISTORY_CAP = 100;
export const LANE_MAX = 3;
export const GLOBAL_MAX = 4;
export const FADE_MS = 1000;
export const TOAST_EVENT = "ht:toast";
export const TOAST_DISMISS_EVENT = "ht:toast-dismiss";

// The shell gives a page no call that names its own window, so the label follows from the query
// the window was opened with. Windows of other routes take no part in the exchange of copies.
function readWindowLabel(): string {
  if (typeof window === "undefined" || !window.__htIpc) return "";
  const route = routeOf(window.location.search);
  if (route.kind === "main") return "main";
  if (route.kind === "dock") return `dock-${route.windowId}`;
  return "";
}

const windowLabel = readWindowLabel();
let seq = 0;

function nextId(): string {
  seq += 1;
  return `${windowLabel}:${seq}`;
}

/** How long a timed card shows: the trader's setting wins over what its producer asked. */
export function toastDuration(sticky: boolean | undefined, asked?: number): number | undefined {
  if (sticky) return undefined;
  const seconds = getUiPrefs().toastSeconds;
  if (seconds > 0) return seconds * 1000;
  if (asked !== undefined && asked > 0) return asked;
  return DEFAULT_DISMISS_MS;
}

/** The next visible list of a panel lane: rejections and sticky cards hold their places, of the
 * ordinary cards only the newest stays beside the new one, and the lane keeps three. */
export function nextLocalList(current: readonly Notif[], added: Notif): Notif[] {
  const held = current.filter((n) => n.kind === "reject" || n.sticky);
  const ordinary = current.filter((n) => !(n.kind === "reject" || n.sticky));
  const newest = ordinary[ordinary.length - 1];
  const list = [...held, ...(newest ? [newest] : []), added];
  return list.slice(-LANE_MAX);
}

export function wireCopy(n: Notif, from: string = windowLabel): NotifWire {
  const wire: NotifWire = {
    id: n.id,
    kind: n.kind,
    title: n.title,
    detail: n.detail,
    createdAt: n.createdAt,
    from,
  };
  if (n.symbol !== undefined) wire.symbol = n.symbol;
  if (n.sticky !== undefined) wire.sticky = n.sticky;
  if (n.ttlMs !== undefined) wire.ttlMs = n.ttlMs;
  return wire;
}

// ---- global store ----

let globalList: Notif[] = [];
const globalTimers = new Map<string, ReturnType<typeof setTimeout>>();
const globalSubs = new Set<() => void>();

function notifyGlobal(): void {
  for (const l of [...globalSubs]) l();
}

function addGlobal(n: Notif): void {
  const old = globalTimers.get(n.id);
  if (old !== undefined) clearTimeout(old);
  globalTimers.delete(n.id);
  globalList = [...globalList.filter((e) => e.id !== n.id), n].slice(-GLOBAL_MAX);
  if (!n.sticky) {
    const id = n.id;
    globalTimers.set(
      id,
      setTimeout(() => dismissGlobal(id, false), n.ttlMs ?? DEFAULT_DISMISS_MS),
    );
  }
  notifyGlobal();
}

export function dismissGlobal(id: string, broadcast = true): void {
  if (!globalList.some((e) => e.id === id)) return;
  globalList = globalList.filter((e) => e.id !== id);
  const timer = globalTimers.get(id);
  if (timer !== undefined) clearTimeout(timer);
  globalTimers.delete(id);
  notifyGlobal();
  if (broadcast) emit(TOAST_DISMISS_EVENT, { id }).catch(() => {});
}

export function getGlobalToasts(): readonly Notif[] {
  return globalList;
}

export function subscribeGlobalToasts(listener: () => void): () => void {
  globalSubs.add(listener);
  return () => globalSubs.delete(listener);
}

// The cards a mounted panel lane shows. The window's lane leaves them out, so that an order's
// card shows once, in its panel, rather than twice.
let inPanels: ReadonlySet<string> = new Set();
const panelHolds = new Map<symbol, readonly string[]>();
const panelSubs = new Set<() => void>();

/** A panel lane shows these cards until the returned release. */
export function holdInPanel(ids: readonly string[]): () => void {
  const hold = Symbol("panel lane");
  panelHolds.set(hold, ids);
  const changed = () => {
    inPanels = new Set([...panelHolds.values()].flat());
    for (const l of [...panelSubs]) l();
  };
  changed();
  return () => {
    panelHolds.delete(hold);
    changed();
  };
}

export function getCardsInPanels(): ReadonlySet<string> {
  return inPanels;
}

export function subscribeCardsInPanels(listener: () => void): () => void {
  panelSubs.add(listener);
  return () => panelSubs.delete(listener);
}

export function useGlobalToasts(): readonly Notif[] {
  return useSyncExternalStore(subscribeGlobalToasts, getGlobalToasts);
}

// ---- history ----

let history: Notif[] = [];
let unseen = 0;
const historySubs = new Set<() => void>();

function notifyHistory(): void {
  for (const l of [...historySubs]) l();
}

function addHistory(n: Notif): void {
  history = [n, ...history].slice(0, HISTORY_CAP);
  unseen = Math.min(HISTORY_CAP, unseen + 1);
  notifyHistory();
}

export function getNotifHistory(): readonly Notif[] {
  return history;
}

export function unseenNotifCount(): number {
  return unseen;
}

export function markNotifsSeen(): void {
  if (unseen === 0) return;
  unseen = 0;
  notifyHistory();
}

export function clearNotifHistory(): void {
  history = [];
  unseen = 0;
  notifyHistory();
}

export function subscribeNotifHistory(listener: () => void): () => void {
  historySubs.add(listener);
  return () => historySubs.delete(listener);
}

// ---- pushing ----

export function pushGlobal(input: NotifInput): string {
  const n: Notif = {
    ...input,
    id: nextId(),
    createdAt: Date.now(),
    ttlMs: toastDuration(input.sticky),
  };
  if (n.ttlMs === undefined) delete n.ttlMs;
  addGlobal(n);
  addHistory(n);
  return n.id;
}

/** One panel's own store: its visible cards and their timers. The pushed cards also go to the
 * window's global store, the history and, as copies, to every other window. */
export function createNotifStore() {
  let items: Notif[] = [];
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const subs = new Set<() => void>();
  const changed = () => {
    for (const l of [...subs]) l();
  };

  const dismiss = (id: string): void => {
    items = items.filter((n) => n.id !== id);
    dismissGlobal(id, true);
    const timer = timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.delete(id);
    changed();
  };

  const push = (input: NotifInput, durationMs?: number): string => {
    const n: Notif = {
      ...input,
      id: nextId(),
      createdAt: Date.now(),
      ttlMs: toastDuration(input.sticky, durationMs),
    };
    if (n.ttlMs === undefined) delete n.ttlMs;
    items = nextLocalList(items, n);
    addHistory(n);
    addGlobal(n);
    emit(TOAST_EVENT, wireCopy(n)).catch(() => {});
    if (n.ttlMs !== undefined) {
      const id = n.id;
      timers.set(
        id,
        setTimeout(() => dismiss(id), n.ttlMs),
      );
    }
    changed();
    return n.id;
  };

  return {
    getItems: (): readonly Notif[] => items,
    subscribe: (listener: () => void) => {
      subs.add(listener);
      return () => subs.delete(listener);
    },
    push,
    dismiss,
  };
}

export type NotifStore = ReturnType<typeof createNotifStore>;

// ---- copies from other windows ----

function isWire(p: unknown): p is NotifWire {
  if (typeof p !== "object" || p === null) return false;
  const r = p as Record<string, unknown>;
  return (
    typeof r.id === "string" &&
    (r.kind === "fill" || r.kind === "reject" || r.kind === "warn") &&
    typeof r.title === "string" &&
    typeof r.detail === "string" &&
    typeof r.createdAt === "number" &&
    typeof r.from === "string"
  );
}

/** Takes a copy another window sent; the own window's copies and malformed payloads are ignored. */
export function receiveToast(payload: unknown, ownLabel: string = windowLabel): void {
  if (!isWire(payload) || payload.from === ownLabel) return;
  const from = payload.from;
  const n: Notif = {
    id: payload.id,
    kind: payload.kind,
    title: payload.title,
    detail: payload.detail,
    createdAt: payload.createdAt,
    onClick: () => {
      invoke("window:unminimize", { label: from })
        .then(() => invoke("window:set_focus", { label: from }))
        .catch(() => {});
    },
  };
  if (typeof payload.symbol === "string") n.symbol = payload.symbol;
  if (payload.sticky === true) n.sticky = true;
  if (typeof payload.ttlMs === "number") n.ttlMs = payload.ttlMs;
  addGlobal(n);
  addHistory(n);
}

let listening = false;

/** Installs the two message listeners once per page; outside the window shell there is no bus. */
export function installNotificationListeners(): void {
  if (listening || windowLabel === "") return;
  listening = true;
  listen(TOAST_EVENT, (p) => receiveToast(p));
  listen<{ id?: unknown } | null>(TOAST_DISMISS_EVENT, (p) => {
    if (p && typeof p.id === "string") dismissGlobal(p.id, false);
  });
}

installNotificationListeners();

export function currentWindowLabel(): string {
  return windowLabel;
}

/** The bell's relative time: whole seconds, minutes or hours, never below zero. */
export function relativeAge(createdAt: number, now: number): { unit: "s" | "m" | "h"; n: number } {
  const s = Math.max(0, Math.floor((now - createdAt) / 1000));
  if (s < 60) return { unit: "s", n: s };
  const m = Math.floor(s / 60);
  if (m < 60) return { unit: "m", n: m };
  return { unit: "h", n: Math.floor(m / 60) };
}
