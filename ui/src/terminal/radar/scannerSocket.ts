// One websocket to the maker's market scanner ("/ws" on the web site, no token): the radar's
// walls and the screener's impulses both come down it. Each user opens its own socket; a lost
// socket comes back 3 s later for as long as its user wants it.

import { systemClock, type Clock, type TimerId } from "../../shared/clock";
import { SITE_ORIGIN, wsOrigin } from "../../shared/origins";

export const SCANNER_STREAM_URL = `${wsOrigin(SITE_ORIGIN)}/ws`;
export const RECONNECT_MS = 3000;

export interface ScannerSocketOptions {
  url?: string;
  clock?: Clock;
}

/** Opens the stream and hands every parsed JSON message to `onMessage`; text that does not parse
 *  is dropped here. Returns the stop function. */
export function openScannerSocket(
  onMessage: (message: unknown) => void,
  { url = SCANNER_STREAM_URL, clock = systemClock }: ScannerSocketOptions = {},
): () => void {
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
