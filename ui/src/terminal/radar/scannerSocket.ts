// One websocket to the maker's market scanner ("/ws" on the web site, no token): the radar's
// walls and the screener's impulses both come down it. A window holds one socket however many
// panels listen (the service takes only so many streams at once, and a chart grid has a dozen
// panels); it opens with the first listener, closes with the last, and a lost socket comes back
// 3 s later for as long as anyone listens.

import { systemClock, type Clock, type TimerId } from "../../shared/clock";
import { SITE_ORIGIN, wsOrigin } from "../../shared/origins";

export const SCANNER_STREAM_URL = `${wsOrigin(SITE_ORIGIN)}/ws`;
export const RECONNECT_MS = 3000;

export interface ScannerSocketOptions {
  url?: string;
  clock?: Clock;
}

type Listener = (message: unknown) => void;

interface Shared {
  listeners: Set<Listener>;
  stop: () => void;
}

// The open sockets by clock and address: tests run scripted scanners on clocks of their own.
const shared = new WeakMap<Clock, Map<string, Shared>>();

/** Listens to the window's stream: every parsed JSON message goes to `onMessage`; text that does
 *  not parse is dropped here. Returns the stop function, which closes the socket when it was the
 *  last listener. */
export function openScannerSocket(
  onMessage: (message: unknown) => void,
  { url = SCANNER_STREAM_URL, clock = systemClock }: ScannerSocketOptions = {},
): () => void {
  let byUrl = shared.get(clock);
  if (!byUrl) shared.set(clock, (byUrl = new Map()));
  let socket = byUrl.get(url);
  if (!socket) {
    const listeners = new Set<Listener>();
    const stop = openSocket(
      (message) => {
        for (const listener of [...listeners]) listener(message);
      },
      url,
      clock,
    );
    socket = { listeners, stop };
    byUrl.set(url, socket);
  }
  const held = socket;
  // Wrapped so that one function listening twice counts twice.
  const listener: Listener = (message) => onMessage(message);
  held.listeners.add(listener);
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    held.listeners.delete(listener);
    if (held.listeners.size > 0) return;
    held.stop();
    if (byUrl.get(url) === held) byUrl.delete(url);
  };
}

function openSocket(onMessage: Listener, url: string, clock: Clock): () => void {
  let socket: WebSocket | null = null;
  let retry: TimerId | null = null;
  let stopped = false;

  const scheduleReconnect = () => {
    if (stopped || retry !== null) return;
    retry = clock.setTimeout(() => {
      retry = null;
      open();
    }, RECONNECT_MS);
  };

  const open = () => {
    if (stopped) return;
    let ws: WebSocket;
    try {
      ws = new WebSocket(url);
    } catch {
      scheduleReconnect();
      return;
    }
    socket = ws;
    ws.onmessage = (event: MessageEvent) => {
      if (stopped || typeof event.data !== "string") return;
      let parsed: unknown;
      try {
        parsed = JSON.parse(event.data);
      } catch {
        return;
      }
      onMessage(parsed);
    };
    // An error is followed by a close, which is where the reconnection starts.
    ws.onerror = () => ws.close();
    ws.onclose = () => {
      if (socket === ws) socket = null;
      scheduleReconnect();
    };
  };

  open();
  return () => {
    stopped = true;
    if (retry !== null) clock.clearTimeout(retry);
    retry = null;
    const ws = socket;
    socket = null;
    ws?.close();
  };
}
