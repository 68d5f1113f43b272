// The main window's side of the local signal server: its settings in local storage, the listener
// started and stopped through the core as they change, the listener's status from the core's
// events, and every posted signal turned into the window event "ht:signal" with the screener cue.

import { tr } from "@halvern/ui";
import { pushGlobal } from "../services/notifications";
import { playEvent } from "../services/soundPlayback";
import { invoke, listen } from "../shared/ipc";

export const SIGNAL_SERVER_KEY = "ht.signalServer.v1";
export const SIGNAL_EVENT = "ht:signal";
export const MIN_SIGNAL_PORT = 1024;
export const MAX_SIGNAL_PORT = 65535;
export const DEFAULT_SIGNAL_PORT = 8788;
/** Any local program can reach a loopback port, so a signal may trade only behind a secret that
 *  cannot be guessed: at least this long. */
export const MIN_ORDER_SECRET_LENGTH = 16;
export const ORDERS_NEED_SECRET =
  "Signals may place orders only with a secret of at least 16 characters: generate one";
/** The length of a generated secret: 24 letters and digits, about 143 bits. */
export const GENERATED_SECRET_LENGTH = 24;
const SECRET_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

/** A new secret of random letters and digits from the system's random source. Bytes of 248 and
 *  above are drawn again, so that every character is equally likely. */
export function generateSignalSecret(): string {
  const usable = 256 - (256 % SECRET_ALPHABET.length);
  let out = "";
  while (out.length < GENERATED_SECRET_LENGTH) {
    for (const byte of crypto.getRandomValues(new Uint8Array(GENERATED_SECRET_LENGTH))) {
      if (byte < usable && out.length < GENERATED_SECRET_LENGTH) {
        out += SECRET_ALPHABET[byte % SECRET_ALPHABET.length];
      }
    }
  }
  return out;
}

export interface SignalServerConfig {
  enabled: boolean;
  port: number;
  /** The value a sender presents in "X-Signal-Secret"; empty means no check. */
  secret: string;
  allowOrders: boolean;
}

export const DEFAULT_SIGNAL_SERVER: SignalServerConfig = Object.freeze({
  enabled: false,
  port: DEFAULT_SIGNAL_PORT,
  secret: "",
  allowOrders: false,
});

export interface SignalServerStatus {
  running: boolean;
  port?: number;
  error?: string;
}

/** The detail of "ht:signal". `allowOrders` is the local setting when the signal arrived. */
export interface SignalDetail {
  symbol: string;
  message: string;
  raw: unknown;
  allowOrders: boolean;
}

export function isSignalPort(value: unknown): value is number {
  return (
    typeof value === "number" &&
    Number.isInteger(value) &&
    value >= MIN_SIGNAL_PORT &&
    value <= MAX_SIGNAL_PORT
  );
}

/** The stored record: anything missing or malformed falls back to its default. */
export function parseSignalServer(text: string | null): SignalServerConfig {
  if (text === null) return { ...DEFAULT_SIGNAL_SERVER };
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return { ...DEFAULT_SIGNAL_SERVER };
  }
  const s = (typeof stored === "object" && stored !== null ? stored : {}) as Record<
    string,
    unknown
  >;
  return {
    enabled: Boolean(s.enabled),
    port: isSignalPort(s.port) ? s.port : DEFAULT_SIGNAL_PORT,
    secret: typeof s.secret === "string" ? s.secret : "",
    allowOrders: Boolean(s.allowOrders),
  };
}

/** Orders are allowed only behind a secret long enough not to be guessed. */
export function ordersAllowed(config: SignalServerConfig): boolean {
  return config.allowOrders && config.secret.length >= MIN_ORDER_SECRET_LENGTH;
}

function member(payload: unknown, names: readonly string[]): string | null {
  if (typeof payload !== "object" || payload === null) return null;
  const record = payload as Record<string, unknown>;
  for (const name of names) {
    const value = record[name];
    if (value !== undefined && value !== null) return String(value);
  }
  return null;
}

/** What a posted value says: its symbol (upper case, may be empty) and its message. */
export function signalDetail(payload: unknown, allowOrders: boolean): SignalDetail {
  const raw =
    payload === null || payload === false || payload === 0 || payload === "" ? {} : payload;
  return {
    symbol: (member(raw, ["symbol", "ticker"]) ?? "").toUpperCase(),
    message: member(raw, ["message", "text", "action"]) ?? "signal",
    raw,
    allowOrders,
  };
}

let config: SignalServerConfig | null = null;
let status: SignalServerStatus = { running: false };
let started = false;
const subscribers = new Set<() => void>();

function current(): SignalServerConfig {
  if (config === null) {
    let text: string | null = null;
    try {
      text = localStorage.getItem(SIGNAL_SERVER_KEY);
    } catch {
      // Storage that cannot be read holds nothing.
    }
    config = parseSignalServer(text);
  }
  return config;
}

function notify(): void {
  for (const fn of [...subscribers]) fn();
}

function setStatus(next: SignalServerStatus): void {
  status = next;
  notify();
}

function announce(detail: string): void {
  pushGlobal({ kind: "warn", title: tr("Signal server"), detail });
}

function apply(next: SignalServerConfig): void {
  if (!next.enabled) {
    invoke("stop_signal_server").catch(() => {});
    return;
  }
  if (next.allowOrders && !ordersAllowed(next)) {
    // A listener already running stops; the status and a notification say why nothing listens.
    setStatus({ running: false, error: ORDERS_NEED_SECRET });
    announce(ORDERS_NEED_SECRET);
    invoke("stop_signal_server").catch(() => {});
    return;
  }
  invoke("start_signal_server", { port: next.port, secret: next.secret }).catch(
    (message: unknown) => {
      setStatus({ running: false, error: String(message) });
      announce(String(message));
    },
  );
}

export function getSignalServer(): SignalServerConfig {
  return current();
}

export function getSignalServerStatus(): SignalServerStatus {
  return status;
}

export function setSignalServer(next: SignalServerConfig): void {
  config = { ...next };
  try {
    localStorage.setItem(SIGNAL_SERVER_KEY, JSON.stringify(config));
  } catch {
    // The record still applies until the page closes.
  }
  apply(config);
  notify();
}

export function subscribeSignalServer(fn: () => void): () => void {
  subscribers.add(fn);
  return () => {
    subscribers.delete(fn);
  };
}

function onSignal(payload: unknown): void {
  const detail = signalDetail(payload, ordersAllowed(current()));
  playEvent("screenerAlert");
  window.dispatchEvent(new CustomEvent<SignalDetail>(SIGNAL_EVENT, { detail }));
}

/** Once per page, in the main window after sign-in: follows the core's events and starts the
 *  listener when the stored settings enable it. */
export function startSignalServer(): void {
  if (started) return;
  started = true;
  listen<unknown>("signalServerStatus", (payload) => {
    if (typeof payload !== "object" || payload === null) return;
    const next = payload as Partial<SignalServerStatus>;
    // A listener that runs has no error left to show; a stop keeps the reason it came after.
    const kept = next.running === true ? { running: true } : status;
    setStatus({ ...kept, ...next } as SignalServerStatus);
  });
  listen<unknown>("signalServerError", (payload) => {
    setStatus({ running: false, error: String(payload) });
    announce(String(payload));
  });
  // Wrong secrets from one sender, in the core's words: someone may be guessing.
  listen<unknown>("signalServerNotice", (payload) => announce(String(payload)));
  listen<unknown>("signal", onSignal);
  if (current().enabled) apply(current());
}
