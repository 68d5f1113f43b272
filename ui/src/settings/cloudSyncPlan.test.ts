import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { isSyncKey, mergeValues, planPull, type RemoteEntry } from "./cloudSyncPlan";

describe("the keys that follow the user", () => {
  it.each([
    ["a panel setting", "ht.panelSettings.v1", true],
    ["the hotkeys", "halvern-terminal-hotkeys", true],
    ["performance fitted to this machine", "ht.perf.frameRate", false],
    ["a secondary window's tree", "ht.sec.win2.dock", false],
    ["the paper account, synced on its own", "ht.virtual.v1", false],
    ["the signal server with its secret", "ht.signalServer.v1", false],
    ["the sync's own record", "hsync.v1", false],
    ["another program's key", "theme", false],
  ])("%s: %s", (_n, key, synced) => {
    expect(isSyncKey(key)).toBe(synced);
  });

  // Every key name the pages write, read from the source: none that carries a secret, a session
  // or this machine's state goes to the service.
  it("lets out no secret-bearing or per-machine key the program writes", () => {
    const files: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) walk(path);
        else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name)) files.push(path);
      }
    };
    walk(join(__dirname, ".."));
    const keys = new Set<string>();
    for (const f of files) {
      for (const m of readFileSync(f, "utf8").matchAll(/"((?:ht\.|halvern-terminal-)[\w.-]+)"/g)) {
        keys.add(m[1] ?? "");
      }
    }
    expect(keys.size).toBeGreaterThan(40);
    const leaked = [...keys].filter(
      (k) =>
        isSyncKey(k) &&
        /secret|token|password|session|signalServer|perf\.|\.sec\.|lastSymbol|virtual/i.test(k),
    );
    expect(leaked).toEqual([]);
  });
});

describe("merging a first sync", () => {
  it.each([
    ["string lists: remote's first", ["a", "b"], ["b", "c"], ["b", "c", "a"]],
    [
      "lists with ids: remote's, then local's new ids",
      [
        { id: 1, n: "local" },
        { id: 2, n: "mine" },
      ],
      [
        { id: 1, n: "remote" },
        { id: 3, n: "theirs" },
      ],
      [
        { id: 1, n: "remote" },
        { id: 3, n: "theirs" },
        { id: 2, n: "mine" },
      ],
    ],
    [
      "objects key by key",
      { BTCUSDT: [{ id: "a" }], depth: 5 },
      { ETHUSDT: [{ id: "b" }], depth: 7 },
      { BTCUSDT: [{ id: "a" }], ETHUSDT: [{ id: "b" }], depth: 7 },
    ],
    ["a number: remote", 3, 4, 4],
    ["mixed lists: remote", [1, { id: 1 }], [2], [2]],
  ])("%s", (_n, local, remote, merged) => {
    expect(mergeValues(local, remote)).toEqual(merged);
  });
});

describe("planning a pull", () => {
  const store = (entries: Record<string, string>) => ({
    get: (k: string) => entries[k] ?? null,
    keys: Object.keys(entries),
  });
  const plan = (
    remote: RemoteEntry[],
    local: Record<string, string>,
    first: boolean,
    dirty: string[] = [],
  ) => {
    const s = store(local);
    return planPull(remote, s.get, s.keys, { first, dirty: new Set(dirty) });
  };
  const DRAWINGS = "ht.drawings.v1";

  it("merges BTC and ETH drawings on a first sync and pushes the merged value back", () => {
    const p = plan(
      [{ key: DRAWINGS, value: JSON.stringify({ ETHUSDT: [{ id: "e" }] }) }],
      { [DRAWINGS]: JSON.stringify({ BTCUSDT: [{ id: "b" }] }), "ht.only.here": "1" },
      true,
    );
    expect(JSON.parse(p.writes.get(DRAWINGS) ?? "null")).toEqual({
      BTCUSDT: [{ id: "b" }],
      ETHUSDT: [{ id: "e" }],
    });
    expect(p.push).toEqual([DRAWINGS, "ht.only.here"]);
  });

  it.each([
    [
      "a remote removal on a first sync keeps the local value and pushes it",
      [{ key: "ht.tags", value: null }],
      { "ht.tags": '["a"]' },
      true,
      [],
      [],
      ["ht.tags"],
    ],
    [
      "a later sync leaves a dirty key to its local value",
      [{ key: "ht.tags", value: '["x"]' }],
      { "ht.tags": '["a"]' },
      false,
      ["ht.tags"],
      [],
      [],
    ],
    [
      "a later sync removes a key removed elsewhere",
      [{ key: "ht.tags", value: null }],
      { "ht.tags": '["a"]' },
      false,
      [],
      [["ht.tags", null]],
      [],
    ],
    [
      "a string on a first sync: the remote wins",
      [{ key: "ht.mode", value: '"dark"' }],
      { "ht.mode": '"light"' },
      true,
      [],
      [["ht.mode", '"dark"']],
      [],
    ],
    [
      "per-machine keys are neither pulled nor pushed",
      [{ key: "ht.perf.fps", value: "30" }],
      { "ht.perf.fps": "60", "ht.sec.w": "{}" },
      true,
      [],
      [],
      [],
    ],
  ] as const)("%s", (_n, remote, local, first, dirty, writes, push) => {
    const p = plan([...remote], { ...local }, first, [...dirty]);
    expect([...p.writes]).toEqual(writes);
    expect(p.push).toEqual(push);
  });
});
