// A scripted stand-in for the native core, for tests of the pages.
//
// Vitest (jsdom):
//   const fake = installFakeIpc({ get_session: () => null, lock_verify: ({ password }) => ... });
//   ... fake.emit("bookDelta", {...}); expect(fake.calls).toEqual([...]); fake.uninstall();
//
// Browser tests of the built pages (Playwright, no core): define the transport before any page
// script runs, with the handlers written as a JavaScript expression evaluated in the page:
//   await page.addInitScript({
//     content: fakeIpcInitScript(`{ installer_language: () => "ru", get_session: () => null }`),
//   });
//   await page.evaluate(() => window.__htFakeIpc.emit("deep-link", ["halvern://symbol/BTCUSDT"]));
//   const calls = await page.evaluate(() => window.__htFakeIpc.calls);
//
// It behaves like the core where the pages can tell: arguments and replies travel as JSON (so
// undefined members vanish and replies are fresh objects), a command without a handler rejects
// with "Command {name} not found", a handler's failure rejects with a plain message string, and
// the shell's "event:emit" reaches this window's own listeners unless a test gives its own handler.

import type { IpcTransport } from "./ipc";

export type FakeHandler = (args: Record<string, unknown>) => unknown;
export type FakeHandlers = Record<string, FakeHandler>;

export interface FakeIpc {
  transport: IpcTransport;
  // Delivers an event to this window's listeners, as the core's emission does.
  emit(event: string, payload: unknown): void;
  // Every call in order, with its arguments as they crossed the bridge.
  calls: Array<{ command: string; args: Record<string, unknown> }>;
}

export interface InstalledFakeIpc extends FakeIpc {
  uninstall(): void;
}

// Self-contained on purpose: fakeIpcInitScript sends its source text into the page, so it may use
// nothing from this module's scope.
export function createFakeIpc(handlers: FakeHandlers): FakeIpc {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const calls: Array<{ command: string; args: Record<string, unknown> }> = [];
  const overJson = (value: unknown): unknown =>
    value === undefined ? null : JSON.parse(JSON.stringify(value));
  const messageOf = (reason: unknown): string =>
    typeof reason === "string" ? reason : reason instanceof Error ? reason.message : String(reason);
  const deliver = (event: string, payload: unknown) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of [...set]) handler(overJson(payload));
  };
  const builtins: FakeHandlers = {
    "event:emit": (args) => {
      const event = typeof args.event === "string" ? args.event : "";
      if (!/^[\p{Alphabetic}\p{N}\-/:_]*$/u.test(event)) {
        throw "only alphanumeric, '-', '/', ':', '_' permitted for event names: " + event;
      }
      deliver(event, args.payload);
      return null;
    },
  };
  const transport: IpcTransport = {
    invoke(command, args) {
      const sent = (overJson(args ?? {}) ?? {}) as Record<string, unknown>;
      calls.push({ command, args: sent });
      const handler = Object.prototype.hasOwnProperty.call(handlers, command)
        ? handlers[command]
        : Object.prototype.hasOwnProperty.call(builtins, command)
          ? builtins[command]
          : undefined;
      if (!handler) return Promise.reject("Command " + command + " not found");
      return new Promise<unknown>((resolve) => resolve(handler(sent))).then(
        (value) => overJson(value),
        (reason: unknown) => Promise.reject(messageOf(reason)),
      );
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      // Each registration is its own, like the shell's listener ids: the same function listening
      // twice is called twice.
      const entry = (payload: unknown) => handler(payload);
      set.add(entry);
      return () => {
        set.delete(entry);
      };
    },
  };
  return { transport, emit: deliver, calls };
}

// Installs the fake as this page's transport until uninstall() puts the previous one back.
export function installFakeIpc(handlers: FakeHandlers): InstalledFakeIpc {
  const previous = window.__htIpc;
  const fake = createFakeIpc(handlers);
  window.__htIpc = fake.transport;
  return {
    ...fake,
    uninstall() {
      if (window.__htIpc === fake.transport) window.__htIpc = previous;
    },
  };
}

declare global {
  interface Window {
    __htFakeIpc?: FakeIpc;
  }
}

// Script text for Playwright's addInitScript: installs the fake with the handlers given as a
// JavaScript expression (an object literal of functions) and leaves it at window.__htFakeIpc.
export function fakeIpcInitScript(handlersExpression: string): string {
  return (
    `window.__htFakeIpc = (${createFakeIpc.toString()})(${handlersExpression});\n` +
    `window.__htIpc = window.__htFakeIpc.transport;\n`
  );
}
