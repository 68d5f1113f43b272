// The radar's stream client: the scanner sends one wall frame per venue ("global_update" for
// Binance USD-M, "global_update_<venue>" for the others) several times a second; the radar wants
// one list. Each frame type's latest rows are kept with the time they came, a type silent for
// more than 20 s is left out until it speaks again, and one wall seen in two frame types is
// listed once.

import { systemClock, type Clock } from "../../shared/clock";
import { openScannerSocket, type ScannerSocketOptions } from "./scannerSocket";
import {
  readWall,
  venueOfFrameType,
  WALL_FRAME_TYPE,
  type GlobalUpdateFrame,
  type WallRecord,
} from "./walls";

export const STALE_AFTER_MS = 20_000;
export const SWEEP_MS = 4000;

interface TypeRows {
  rows: WallRecord[];
  /** Each row's identity (symbol, side, price, notional) as a small number, worked out once when
   *  the frame comes: the merge runs on every frame over every type's rows, and looking walls up
   *  by their text was most of its cost. */
  ids: number[];
  seenAt: number;
}

/** Identities are handed out for as long as the page runs; past this many the table starts over
 *  from the rows held, so that prices long gone do not pile up. */
const MAX_IDS = 200_000;

const identity = (w: WallRecord) => `${w.symbol}|${w.side}|${w.price}|${w.value_usd}`;

export class WallMerger {
  private byType = new Map<string, TypeRows>();
  private ids = new Map<string, number>();
  // Per identity, for the merge in progress: the merge's number when it was last seen there, and
  // where its wall stands in the merged list.
  private seenIn: number[] = [];
  private slot: number[] = [];
  private merges = 0;

  get empty(): boolean {
    return this.byType.size === 0;
  }

  private idOf(key: string): number {
    let id = this.ids.get(key);
    if (id === undefined) {
      id = this.ids.size;
      this.ids.set(key, id);
    }
    return id;
  }

  /** Reads one scanner message; false when it is not a wall frame (pings, impulses, anything
   *  else), which leaves the stored rows untouched. */
  accept(message: unknown, now: number): boolean {
    if (typeof message !== "object" || message === null) return false;
    const type = (message as { type?: unknown }).type;
    const venue = venueOfFrameType(type);
    if (venue === null) return false;
    const data = (message as { data?: unknown }).data;
    const rows: WallRecord[] = [];
    if (Array.isArray(data)) {
      for (const raw of data) {
        const wall = readWall(raw, venue);
        if (wall) rows.push(wall);
      }
    }
    if (this.ids.size + rows.length > MAX_IDS) this.restartIds();
    this.byType.set(type as string, {
      rows,
      ids: rows.map((w) => this.idOf(identity(w))),
      seenAt: now,
    });
    return true;
  }

  private restartIds(): void {
    this.ids.clear();
    this.seenIn = [];
    this.slot = [];
    for (const held of this.byType.values())
      held.ids = held.rows.map((w) => this.idOf(identity(w)));
  }

  /** The walls of every frame type heard from within the last 20 s; a wall reported by several
   *  types (same symbol, side, price and notional) once, with the longest lifetime, where it was
   *  first listed. */
  merged(ts: number, now: number): GlobalUpdateFrame {
    const merge = ++this.merges;
    const { seenIn, slot } = this;
    const data: WallRecord[] = [];
    for (const { rows, ids, seenAt } of this.byType.values()) {
      if (now - seenAt > STALE_AFTER_MS) continue;
      for (let i = 0; i < rows.length; i++) {
        const wall = rows[i]!;
        const id = ids[i]!;
        if (seenIn[id] !== merge) {
          seenIn[id] = merge;
          slot[id] = data.length;
          data.push(wall);
        } else if (wall.lifetime_sec > data[slot[id]!]!.lifetime_sec) {
          data[slot[id]!] = wall;
        }
      }
    }
    return { type: WALL_FRAME_TYPE, ts, count: data.length, data };
  }
}

export interface RadarOptions extends ScannerSocketOptions {
  clock?: Clock;
}

type FrameListener = (frame: GlobalUpdateFrame) => void;

interface SharedRadar {
  listeners: Set<FrameListener>;
  last: GlobalUpdateFrame | null;
  stop: () => void;
}

// The window's merged radars by clock and address (tests run scripted scanners on clocks of
// their own).
const radars = new WeakMap<Clock, Map<string, SharedRadar>>();

function openRadar(url: string | undefined, clock: Clock): SharedRadar {
  const merger = new WallMerger();
  const radar: SharedRadar = { listeners: new Set(), last: null, stop: () => {} };
  const send = (frame: GlobalUpdateFrame) => {
    radar.last = frame;
    for (const listener of [...radar.listeners]) listener(frame);
  };
  const stopSocket = openScannerSocket(
    (message) => {
      const now = clock.now();
      if (!merger.accept(message, now)) return;
      const ts = (message as { ts?: unknown }).ts;
      send(merger.merged(typeof ts === "number" && Number.isFinite(ts) ? ts : now, now));
    },
    { url, clock },
  );
  // The sweep lets a venue that went quiet lose its walls although no other frame arrives.
  const sweep = clock.setInterval(() => {
    if (merger.empty) return;
    const now = clock.now();
    send(merger.merged(now, now));
  }, SWEEP_MS);
  radar.stop = () => {
    clock.clearInterval(sweep);
    stopSocket();
  };
  return radar;
}

/** Calls `onFrame` with the merged walls after every accepted frame and every 4 s sweep, and at
 *  once with the latest merged frame when the window's radar already has one. Every panel of a
 *  window shares one stream and one merge; returns the stop function. */
export function connectRadar(onFrame: FrameListener, options: RadarOptions = {}): () => void {
  const clock = options.clock ?? systemClock;
  const key = options.url ?? "";
  let byUrl = radars.get(clock);
  if (!byUrl) radars.set(clock, (byUrl = new Map()));
  let radar = byUrl.get(key);
  if (!radar) {
    radar = openRadar(options.url, clock);
    byUrl.set(key, radar);
  }
  const held = radar;
  // Wrapped so that one function connected twice counts twice.
  const listener: FrameListener = (frame) => onFrame(frame);
  held.listeners.add(listener);
  if (held.last) onFrame(held.last);
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    held.listeners.delete(listener);
    if (held.listeners.size > 0) return;
    held.stop();
    if (byUrl.get(key) === held) byUrl.delete(key);
  };
}
