import { describe, expect, it } from "vitest";

import table from "./paperEngineCases.json";
import {
  adoptableState,
  applyCommand,
  type EngineContext,
  feedOn,
  freshState,
  readState,
} from "./paperEngine";

type Step = Record<string, unknown>;

// Numbers match to a relative 1e-9 (the engine works in floats); objects match on the fields
// the case names; lists match in full length.
function matches(actual: unknown, expected: unknown, path: string): string | null {
  if (typeof expected === "number") {
    const ok =
      typeof actual === "number" &&
      Math.abs(actual - expected) <= 1e-9 * Math.max(1, Math.abs(expected));
    return ok ? null : `${path}: ${String(actual)} is not ${expected}`;
  }
  if (Array.isArray(expected)) {
    if (!Array.isArray(actual) || actual.length !== expected.length) {
      return `${path}: ${JSON.stringify(actual)} does not have ${expected.length} items`;
    }
    for (let i = 0; i < expected.length; i++) {
      const miss = matches(actual[i], expected[i], `${path}[${i}]`);
      if (miss) return miss;
    }
    return null;
  }
  if (typeof expected === "object" && expected !== null) {
    if (typeof actual !== "object" || actual === null) return `${path}: missing`;
    for (const [k, v] of Object.entries(expected)) {
      const miss = matches((actual as Record<string, unknown>)[k], v, `${path}.${k}`);
      if (miss) return miss;
    }
    return null;
  }
  return actual === expected
    ? null
    : `${path}: ${JSON.stringify(actual)} is not ${JSON.stringify(expected)}`;
}

function run(ctx: EngineContext, steps: Step[], clock: { now: number }) {
  for (const step of steps) {
    if (typeof step.now === "number") clock.now = step.now;
    if (typeof step.price === "number") feedOn(ctx, table.symbol, step.price);
    if (typeof step.repeat === "number") {
      for (let i = 0; i < step.repeat; i++) run(ctx, step.steps as Step[], clock);
    }
    if (typeof step.cmd === "string") {
      const args = { symbol: table.symbol, ...(step.args as Record<string, unknown>) };
      const out = applyCommand(ctx, step.cmd, args);
      if ("error" in step) {
        expect(out).toEqual({ ok: false, error: step.error });
      } else {
        expect(out.ok, `${step.cmd} ${JSON.stringify(out)}`).toBe(true);
        if ("reply" in step && out.ok) expect(matches(out.reply, step.reply, step.cmd)).toBeNull();
      }
    }
    if ("adopt" in step) {
      const adopted = adoptableState(step.adopt);
      expect(adopted !== null).toBe(step.adopted);
      if (adopted) ctx.state = adopted;
    }
    if (step.expect) {
      const e = step.expect as Record<string, unknown>;
      const s = ctx.state;
      if ("balance" in e) expect(matches(s.balance, e.balance, "balance")).toBeNull();
      if ("positions" in e) expect(matches(s.positions, e.positions, "positions")).toBeNull();
      if ("orders" in e) expect(matches(s.orders, e.orders, "orders")).toBeNull();
      if ("closed" in e) {
        const listed = e.closed as unknown[];
        expect(matches(s.closed.slice(0, listed.length), listed, "closed")).toBeNull();
      }
      if ("closedCount" in e) expect(s.closed.length).toBe(e.closedCount);
    }
  }
}

describe("paper fill engine cases", () => {
  it.each(table.cases.map((c) => [c.name, c] as const))("%s", (_name, c) => {
    const clock = { now: table.now };
    let id = 0;
    const ctx: EngineContext = {
      state: freshState(),
      lastPrice: new Map(),
      now: () => clock.now,
      nextOrderId: () => `v${++id}-${clock.now}`,
    };
    run(ctx, c.steps as Step[], clock);
  });
});

describe("stored paper state", () => {
  it.each([
    ["no value", null, { startBalance: 10000, balance: 10000, positions: [] }],
    ["not an object", "junk", { startBalance: 10000, balance: 10000 }],
    ["a start balance only", { startBalance: 500 }, { startBalance: 500, balance: 500 }],
    [
      "lists that are not lists",
      { balance: 7, positions: {}, orders: 3 },
      { balance: 7, positions: [], orders: [] },
    ],
  ])("%s reads leniently", (_n, raw, want) => {
    expect(readState(raw)).toMatchObject(want);
  });
});
