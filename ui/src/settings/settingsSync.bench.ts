// Cloud sync's costs on this machine. Tracking runs inside every local-storage write of the page:
// the goal is at most 5 µs a write, beside the reference of the same write made around tracking.
// Pulling plans over everything another machine sent: the goal is at most 20 ms for 2,000 entries,
// beside the reference of parsing each of their values once, the least any plan must do.

import { bench, describe } from "vitest";
import { stopCloudSync, syncOnSignIn } from "./cloudSync";
import { planPull, type RemoteEntry } from "./cloudSyncPlan";

const untrackedSet = Storage.prototype.setItem;
// Installs tracking; with no service to answer, the pull fails at once and pushes stay off.
await syncOnSignIn("bench", 50);
stopCloudSync();

describe("tracked local-storage write of a synced key", () => {
  let n = 0;
  bench("tracked write", () => {
    localStorage.setItem("ht.bench.tracked", String(n++));
  });
  bench("reference: the same write around tracking", () => {
    untrackedSet.call(localStorage, "ht.bench.tracked", String(n++));
  });
});

// Half lists (favourites, drawings with ids), half plain preferences, most also held here.
const remote: RemoteEntry[] = Array.from({ length: 2000 }, (_, i) => ({
  key: `ht.bench.${i}`,
  value:
    i % 4 === 0
      ? JSON.stringify(Array.from({ length: 8 }, (_, k) => `S${(i + k) % 50}USDT`))
      : i % 4 === 1
        ? JSON.stringify(Array.from({ length: 5 }, (_, k) => ({ id: `d${i}-${k}`, price: k })))
        : i % 4 === 2
          ? JSON.stringify({ a: i, b: "x", c: [1, 2, 3] })
          : String(i),
}));
const local = new Map<string, string>(
  remote
    .filter((_, i) => i % 3 !== 0)
    .map((e, i) => [e.key, i % 2 === 0 ? (e.value ?? "") : JSON.stringify([`L${i}USDT`])]),
);
const localKeys = [...local.keys()];

describe(`planning a pull of ${remote.length} entries`, () => {
  bench("planPull, first sync", () => {
    planPull(remote, (k) => local.get(k) ?? null, localKeys, { first: true, dirty: new Set() });
  });
  bench("reference: parsing every value once", () => {
    for (const e of remote) if (e.value !== null) JSON.parse(e.value);
  });
});
