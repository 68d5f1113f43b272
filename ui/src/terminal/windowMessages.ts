// The messages the windows exchange over the shell's event bus. Every message reaches every
// window, the sender included; an addressed one names its window in `to` and only that window
// acts. Each message has one parser here: a payload of the wrong shape is dropped, never half
// used. Nothing is queued or repeated.

import { emit, listen } from "../shared/ipc";
import { startGlobalCursorWatch, stopGlobalCursorWatch } from "./globalCursor";

export interface SymbolPlacement {
  symbol: string;
  price?: number;
}
export type PlaceItem =
  { panelId: string } | { label: string; seed: { kind: "full" } | { template: string } };
export interface ScreenPointMessage {
  to: string;
  screenX: number;
  screenY: number;
  /** The sender's scale factor: its CSS screen point times this is the desktop point. */
  sf?: number;
}
export interface MoveTo {
  to: string;
  kind: string;
  symbol: string;
  reqId?: string;
}
export interface LinkSweep {
  dragger: string;
  from: string;
  symbol: string;
  shift: boolean;
}
export interface LinkDrop extends ScreenPointMessage {
  from: string;
  symbol: string;
}
export interface LinkSetSymbol {
  to: string;
  symbol: string;
}

/** What a parser answers for a payload it drops. */
export const DROPPED = Symbol("dropped");
type Parsed<T> = T | typeof DROPPED;

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const isStr = (v: unknown): v is string => typeof v === "string";
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
// Any window may send, and a coin ends up in titles, storage keys and subscriptions: an empty
// name or one carrying control characters is nobody's coin.
const isSymbol = (v: unknown): v is string =>
  isStr(v) && v !== "" && ![...v].some((c) => c < " " || c === "\u007f");

export function parseSymbolPlacement(p: unknown): Parsed<SymbolPlacement | null> {
  if (p === null) return null;
  if (!isObj(p) || !isSymbol(p.symbol)) return DROPPED;
  if (p.price === undefined || p.price === null) return { symbol: p.symbol };
  return isNum(p.price) ? { symbol: p.symbol, price: p.price } : DROPPED;
}

export function parsePanelPlacement(p: unknown): Parsed<PlaceItem | null> {
  if (p === null) return null;
  if (!isObj(p)) return DROPPED;
  if (isStr(p.panelId)) return { panelId: p.panelId };
  if (!isStr(p.label) || !isObj(p.seed)) return DROPPED;
  if (p.seed.kind === "full") return { label: p.label, seed: { kind: "full" } };
  if (isStr(p.seed.template)) return { label: p.label, seed: { template: p.seed.template } };
  return DROPPED;
}

export function parseScreenPoint(p: unknown): Parsed<ScreenPointMessage> {
  if (!isObj(p) || !isStr(p.to) || !isNum(p.screenX) || !isNum(p.screenY)) return DROPPED;
  if (p.sf !== undefined && p.sf !== null && !(isNum(p.sf) && p.sf > 0)) return DROPPED;
  const point: ScreenPointMessage = { to: p.to, screenX: p.screenX, screenY: p.screenY };
  if (isNum(p.sf)) point.sf = p.sf;
  return point;
}

export function parseMoveTo(p: unknown): Parsed<MoveTo> {
  if (!isObj(p) || !isStr(p.to) || !isStr(p.kind) || !isStr(p.symbol)) return DROPPED;
  if (p.reqId !== undefined && p.reqId !== null && !isStr(p.reqId)) return DROPPED;
  const m: MoveTo = { to: p.to, kind: p.kind, symbol: p.symbol };
  if (isStr(p.reqId)) m.reqId = p.reqId;
  return m;
}

export function parseMoveToAck(p: unknown): Parsed<{ reqId: string }> {
  return isObj(p) && isStr(p.reqId) ? { reqId: p.reqId } : DROPPED;
}

/** A window's own label counts as no dragger. */
export function parseWindowLinkDrag(p: unknown, ownLabel: string): Parsed<string | null> {
  if (p === null) return null;
  if (!isStr(p)) return DROPPED;
  return p === ownLabel ? null : p;
}

export function parseLinkSweep(p: unknown): Parsed<LinkSweep> {
  if (!isObj(p) || !isStr(p.dragger) || !isStr(p.from) || !isStr(p.symbol)) return DROPPED;
  if (typeof p.shift !== "boolean") return DROPPED;
  return { dragger: p.dragger, from: p.from, symbol: p.symbol, shift: p.shift };
}

export function parseLinkDrop(p: unknown): Parsed<LinkDrop> {
  const point = parseScreenPoint(p);
  if (point === DROPPED || !isObj(p) || !isStr(p.from) || !isStr(p.symbol)) return DROPPED;
  return { ...point, from: p.from, symbol: p.symbol };
}

export function parseLinkSetSymbol(p: unknown): Parsed<LinkSetSymbol> {
  return isObj(p) && isStr(p.to) && isStr(p.symbol) ? { to: p.to, symbol: p.symbol } : DROPPED;
}

/** The window part of a link endpoint: everything before the last "|". */
export function endpointWindow(endpoint: string): string {
  const bar = endpoint.lastIndexOf("|");
  return bar < 0 ? endpoint : endpoint.slice(0, bar);
}

/** Listens for one message, handing on only payloads its parser keeps. */
export function onMessage<T>(
  name: string,
  parse: (p: unknown) => Parsed<T>,
  handler: (message: T) => void,
): () => void {
  return listen<unknown>(name, (payload) => {
    const parsed = parse(payload);
    if (parsed !== DROPPED) handler(parsed);
  });
}

// The messages whose loss the trader may notice: a failed emit is logged under their name.
const LOGGED = new Set([
  "dock:moveTo",
  "dock:moveToAck",
  "link:drop",
  "link:setSymbol",
  "panelPlacementCommit",
]);

export function sendMessage(name: string, payload: unknown): Promise<void> {
  return emit(name, payload).catch((error: unknown) => {
    if (LOGGED.has(name)) console.error(`[${name}]`, error);
  });
}

export type Gesture = "coinPlacement" | "placementDrag" | "linkDrag";

/** The one place a window decides on the process-wide cursor watch: on while any of its own
 *  gestures runs, off when none does, decided at start and on every change of its gestures (a
 *  start of a running watch does nothing, and another window's stop is undone by the next
 *  change here). */
export class CursorWatchRule {
  private readonly active = new Set<Gesture>();

  constructor(
    private readonly start: () => unknown = startGlobalCursorWatch,
    private readonly stop: () => unknown = stopGlobalCursorWatch,
  ) {
    this.decide();
  }

  set(gesture: Gesture, running: boolean): void {
    if (running) this.active.add(gesture);
    else this.active.delete(gesture);
    this.decide();
  }

  private decide(): void {
    if (this.active.size > 0) this.start();
    else this.stop();
  }
}

let windowRule: CursorWatchRule | null = null;

/** This window's one rule, shared by all its gestures. */
export function windowCursorWatch(): CursorWatchRule {
  windowRule ??= new CursorWatchRule();
  return windowRule;
}
