// The pages' one road to the native core: named commands with one JSON object of arguments, and
// named events pushed by the core or by other windows. No other page code talks to the bridge.
//
// The road itself is a transport object at `window.__htIpc`:
// - in the desktop program, the shell's bootstrap script defines it before any page script runs
//   (it speaks to the window's own channel object);
// - in Vitest, `installFakeIpc` of ./ipcFake sets it;
// - in browser tests of the built pages (no core), a test defines it before the page loads, for
//   example with Playwright's `page.addInitScript({ content: fakeIpcInitScript(...) })` from
//   ./ipcFake, which also leaves `window.__htFakeIpc` for the test to emit events and read calls.
//
// The transport's shape is `IpcTransport` below. It is looked up on every call, so a transport
// installed after this module loaded is used from then on.

export interface IpcTransport {
  // Resolves with the decoded reply; rejects with the core's message string, unchanged.
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // Calls the handler with each payload of the event; returns the unlisten function.
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __htIpc?: IpcTransport;
  }
}

// The message a call gets when the page runs where no transport exists (a plain browser tab).
export const NO_BRIDGE = "the native core is not reachable from this page";

function transport(): IpcTransport | undefined {
  return typeof window === "undefined" ? undefined : window.__htIpc;
}

// The core answers either a value or one message string; anything else a transport might throw
// (a broken channel) is turned into a string too, so callers handle one kind of failure.
function asMessage(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

export function invoke<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const t = transport();
  if (!t) return Promise.reject(NO_BRIDGE);
  let pending: Promise<unknown>;
  try {
    pending = t.invoke(command, args);
  } catch (error) {
    return Promise.reject(asMessage(error));
  }
  return pending.then(
    (value) => value as T,
    (reason: unknown) => Promise.reject(asMessage(reason)),
  );
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  const t = transport();
  if (!t) return () => {};
  const unlisten = t.listen(event, (payload) => handler(payload as T));
  let done = false;
  // Unlistening twice is harmless: components may clean up from more than one path.
  return () => {
    if (done) return;
    done = true;
    unlisten();
  };
}

// Sends an event to every window, this one included (the shell's event operation). Rejects with
// the shell's message when the name breaks the event-name rule or the window may not emit.
export function emit(event: string, payload: unknown = null): Promise<void> {
  return invoke<null>("event:emit", { event, payload }).then(() => undefined);
}
