// The live channel of the bot service: one socket per window page to "/bots-ws", open while a
// session token is set and reconnecting with back-off after every close. Frames go to the
// handlers the page's components registered; an entry-halt frame also raises a notification in
// every window, whatever screen is open, because it says a running bot stopped opening trades.

import { useEffect, useLayoutEffect, useRef } from "react";
import { tr } from "@halvern/ui";
import { API_ORIGIN } from "../services/api";
import { pushGlobal, type NotifInput } from "../services/notifications";
import type { BotHaltMsg, BotsWsMsg } from "./botsTypes";

export const BACKOFF_BASE_MS = 2000;
export const BACKOFF_CAP_MS = 30_000;

/** The socket's address: the service origin with its scheme swapped, built as a string because
 *  the page's engine parses custom-scheme URLs unlike Node and newer browsers do. */
export function botsWsUrl(origin: string, token: string): string {
  const m = /^([A-Za-z][A-Za-z0-9+.-]*):\/\/(.*)$/.exec(origin);
  const scheme = m?.[1]?.toLowerCase() === "https" ? "wss" : "ws";
  const rest = (m?.[2] ?? origin).replace(/\/+$/, "");
  return `${scheme}://${rest}/bots-ws?token=${encodeURIComponent(token)}`;
}

const HALT_KIND_TEXTS: Readonly<Record<string, string>> = {
  data: "data feed failure",
  volatility: "extreme volatility",
  exchange: "exchange unavailable",
  server: "paused by Halvern",
  wind_down: "finishing the previous version's position",
};

/** The notification for a halt frame. The service's own reasons stay out of it: the kinds say
 *  what the trader needs, and the reasons are free text. */
export function haltToast(msg: Pick<BotHaltMsg, "instanceId" | "halts">): NotifInput {
  if (msg.halts.length === 0) {
    return { kind: "fill", title: tr("Bot: new entries allowed again"), detail: msg.instanceId };
  }
  const kinds = msg.halts.map((h) => {
    const text = HALT_KIND_TEXTS[h.kind];
    return text === undefined ? String(h.kind) : tr(text);
  });
  return {
    kind: "warn",
    title: tr("Bot: new entries paused — {kinds}", { kinds: kinds.join(", ") }),
    detail: tr("Open positions stay protected by their stops on the exchange."),
  };
}

type AnyHandler = (msg: BotsWsMsg) => void;

const handlers = new Map<string, Set<AnyHandler>>();
let socket: WebSocket | null = null;
let socketToken: string | null = null;
let token: string | null = null;
let attempts = 0;
let retry: ReturnType<typeof setTimeout> | null = null;

function dispatch(frame: unknown): void {
  if (typeof frame !== "object" || frame === null) return;
  const msg = frame as BotsWsMsg;
  if (typeof msg.type !== "string") return;
  if (msg.type === "bot_halt" && Array.isArray(msg.halts)) pushGlobal(haltToast(msg));
  for (const handler of [...(handlers.get(msg.type) ?? [])]) {
    try {
      handler(msg);
    } catch (error) {
      console.warn("[bots-ws] a frame handler failed", error);
    }
  }
}

function cancelRetry(): void {
  if (retry !== null) clearTimeout(retry);
  retry = null;
}

function dropSocket(): void {
  const ws = socket;
  socket = null;
  socketToken = null;
  if (!ws) return;
  ws.onopen = null;
  ws.onmessage = null;
  ws.onclose = null;
  ws.onerror = null;
  ws.close();
}

function connect(withToken: string): void {
  // The address carries the token: it is never logged.
  const ws = new WebSocket(botsWsUrl(API_ORIGIN, withToken));
  socket = ws;
  socketToken = withToken;
  ws.onopen = () => {
    attempts = 0;
  };
  ws.onmessage = (event: MessageEvent) => {
    if (typeof event.data !== "string") return;
    let frame: unknown;
    try {
      frame = JSON.parse(event.data);
    } catch {
      return;
    }
    dispatch(frame);
  };
  ws.onerror = () => {
    console.warn("[bots-ws] socket error");
  };
  ws.onclose = () => {
    if (socket !== ws) return;
    socket = null;
    socketToken = null;
    if (token === null) return;
    const delay = Math.min(BACKOFF_CAP_MS, BACKOFF_BASE_MS * 2 ** attempts);
    attempts += 1;
    retry = setTimeout(() => {
      retry = null;
      if (token !== null && socket === null) connect(token);
    }, delay);
  };
}

/** Connects with a session token, or with null closes the socket and stops reconnecting. */
export function setBotsWsToken(next: string | null): void {
  if (next === null) {
    token = null;
    attempts = 0;
    cancelRetry();
    dropSocket();
    return;
  }
  const live =
    socket !== null &&
    (socket.readyState === WebSocket.CONNECTING || socket.readyState === WebSocket.OPEN);
  if (live && socketToken === next) return;
  dropSocket();
  cancelRetry();
  token = next;
  connect(next);
}

/** Registers a handler for one frame type; the returned function removes it. */
export function subscribeBotsWs<T extends BotsWsMsg["type"]>(
  type: T,
  handler: (msg: Extract<BotsWsMsg, { type: T }>) => void,
): () => void {
  const set = handlers.get(type) ?? new Set<AnyHandler>();
  handlers.set(type, set);
  const entry = handler as AnyHandler;
  set.add(entry);
  return () => {
    set.delete(entry);
  };
}

/** Calls the newest handler for a frame type while the component is mounted. */
export function useBotsWs<T extends BotsWsMsg["type"]>(
  type: T,
  handler: (msg: Extract<BotsWsMsg, { type: T }>) => void,
): void {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  useEffect(() => subscribeBotsWs(type, (msg) => latest.current(msg)), [type]);
}
