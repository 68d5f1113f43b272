// Runs the real core as `halvern-core` (one JSON object per line each way) and relays it to a
// page of the built pages: the page's bridge transport sends each command to the core and gets
// its answer back, and every event line of the core reaches the page's listeners in the order
// the core wrote them. The pages cannot tell it from the desktop shell's bridge.

import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { createInterface } from "node:readline";
import type { Page } from "playwright-core";

type Answer = { ok: unknown } | { err: string };

export interface CoreProcess {
  invoke(cmd: string, args: Record<string, unknown>): Promise<Answer>;
  onEvent(handler: (event: string, payload: unknown) => void): void;
  /** Everything the core wrote on standard error. */
  log(): string;
  close(): Promise<void>;
}

/** `args` are handed to `exe`: a wrapper such as scripts/keyring-session takes the core's path
 *  there. */
export function startCore(
  exe: string,
  env: NodeJS.ProcessEnv,
  args: readonly string[] = [],
): CoreProcess {
  const child: ChildProcessWithoutNullStreams = spawn(exe, args, { env, stdio: "pipe" });
  let stderr = "";
  child.stderr.on("data", (d: Buffer) => (stderr += d.toString()));
  const pending = new Map<number, (a: Answer) => void>();
  const handlers: ((event: string, payload: unknown) => void)[] = [];
  let nextId = 1;
  let closing = false;
  const exited = new Promise<void>((resolve) =>
    child.once("exit", (code, signal) => {
      // A core that ends before its test closes it says why only on its standard error.
      if (!closing) {
        console.error(
          `the core exited (${signal ?? `code ${code}`}); its standard error:\n${stderr}`,
        );
      }
      resolve();
    }),
  );
  exited.then(() => {
    for (const settle of pending.values()) settle({ err: "the core has exited" });
    pending.clear();
  });
  createInterface({ input: child.stdout }).on("line", (line) => {
    let msg: Record<string, unknown>;
    try {
      msg = JSON.parse(line) as Record<string, unknown>;
    } catch {
      return;
    }
    if (typeof msg.event === "string") {
      for (const h of handlers) h(msg.event, msg.payload);
      return;
    }
    const settle = pending.get(Number(msg.id));
    if (!settle) return;
    pending.delete(Number(msg.id));
    settle("err" in msg ? { err: String(msg.err) } : { ok: msg.ok });
  });
  return {
    invoke(cmd, args) {
      const id = nextId++;
      return new Promise<Answer>((resolve) => {
        pending.set(id, resolve);
        child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      });
    },
    onEvent(handler) {
      handlers.push(handler);
    },
    log: () => stderr,
    async close() {
      closing = true;
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

export interface SentCommand {
  cmd: string;
  args: Record<string, unknown>;
}

/** `core` noting in `calls` every command sent through it, for a test to read what a page sent. */
export function noteCommands(core: CoreProcess, calls: SentCommand[]): CoreProcess {
  return {
    ...core,
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      return core.invoke(cmd, args);
    },
  };
}

// The page's transport: commands go out through the exposed binding; events come in through
// __htRelayDeliver, which also notes the seq of the newest book event for tests to read.
const TRANSPORT = `(() => {
  const listeners = new Map();
  window.__htRelayDeliver = (event, payload) => {
    if ((event === "bookSnapshot" || event === "bookDelta") && payload && typeof payload.seq === "number") {
      window.__htLastBookSeq = payload.seq;
    }
    for (const handler of [...(listeners.get(event) || [])]) handler(payload);
  };
  window.__htIpc = {
    invoke: (command, args) =>
      window.__htRelayInvoke(command, args ?? {}).then((a) =>
        "err" in a ? Promise.reject(a.err) : a.ok),
    listen: (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = (p) => handler(p);
      listeners.get(event).add(entry);
      return () => listeners.get(event).delete(entry);
    },
  };
})();`;

/** A page connected to the core. */
export interface RelayedPage {
  /** Settles once every event the core wrote before the call has been handed to the page. On a
   *  loaded machine a running market keeps the page seconds behind the core, and every account
   *  event waits its turn behind the market's: a test waits for this before it asks the page
   *  for what such an event shows. */
  caughtUp(): Promise<void>;
}

/** Connects a page (before it loads) to the core. Events are handed over one at a time, in
 *  order, each book event followed by a painted frame, so that the page shows every state of
 *  the book the core emitted. `answered` names the
 *  commands the test answers itself instead of the core (the session and the lock, which need
 *  the maker's service and the OS keyring, neither of which is what such a test is about). */
export async function relayToPage(
  page: Page,
  core: CoreProcess,
  answered: Readonly<Record<string, unknown>> = {},
): Promise<RelayedPage> {
  await page.exposeBinding(
    "__htRelayInvoke",
    (_source, cmd: string, args: Record<string, unknown>): Promise<Answer> =>
      Object.prototype.hasOwnProperty.call(answered, cmd)
        ? Promise.resolve({ ok: answered[cmd] })
        : core.invoke(cmd, args),
  );
  await page.addInitScript({ content: TRANSPORT });
  let chain = Promise.resolve();
  core.onEvent((event, payload) => {
    const book = event === "bookSnapshot" || event === "bookDelta";
    chain = chain
      .then(() =>
        page.evaluate(
          ([e, p, waitPaint]) => {
            window.__htRelayDeliver?.(e as string, p);
            // A book event is followed by the next painted frame before the one after it is
            // handed over, so that every state the core emitted can be seen on the ladder even
            // on a loaded machine.
            if (!waitPaint) return undefined;
            return new Promise<void>((resolve) =>
              requestAnimationFrame(() => requestAnimationFrame(() => resolve())),
            );
          },
          [event, payload, book] as const,
        ),
      )
      .catch(() => {});
  });
  return { caughtUp: () => chain };
}

declare global {
  interface Window {
    __htRelayDeliver?: (event: string, payload: unknown) => void;
    __htLastBookSeq?: number;
  }
}
