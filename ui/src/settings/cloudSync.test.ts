// @vitest-environment jsdom
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { connectServiceRequest } from "../shared/serviceRequest";
import {
  APPLIED_KEY,
  BACKUP_KEY,
  META_KEY,
  push,
  remoteChangeCount,
  stopCloudSync,
  syncOnSignIn,
  type Meta,
} from "./cloudSync";

// The service as the pages see it: the requests made, and the answers given per method.
interface Call {
  path: string;
  method: string;
  body: { deviceId: string; entries: { key: string; value: string | null }[] } | null;
}
let calls: Call[] = [];
let pullAnswer: { now: number; entries: { key: string; value: string | null }[] } = {
  now: 1000,
  entries: [],
};
let putGate: Promise<void> | null = null;
let failPuts = false;

const meta = (): Meta => JSON.parse(localStorage.getItem(META_KEY) ?? "null") as Meta;
const puts = () => calls.filter((c) => c.method === "PUT");
const pushedKeys = () => puts().flatMap((c) => c.body?.entries.map((e) => e.key) ?? []);

beforeAll(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  connectServiceRequest(async (path, init) => {
    const method = init?.method ?? "GET";
    calls.push({ path, method, body: init?.body ? JSON.parse(String(init.body)) : null });
    if (method === "GET") return pullAnswer;
    if (putGate) await putGate;
    if (failPuts) throw new Error("503");
    return { now: 2000 };
  });
});
afterAll(() => connectServiceRequest(null));
beforeEach(() => {
  vi.useFakeTimers();
  calls = [];
  failPuts = false;
  putGate = null;
});

describe("signing in", () => {
  it("merges a first sync, keeps the undo, pushes the merge back and asks for a reload", async () => {
    localStorage.setItem("ht.drawings.v1", JSON.stringify({ BTCUSDT: [{ id: "b" }] }));
    pullAnswer = {
      now: 1000,
      entries: [{ key: "ht.drawings.v1", value: JSON.stringify({ ETHUSDT: [{ id: "e" }] }) }],
    };
    expect(await syncOnSignIn("u1")).toBe(true);
    expect(calls[0]?.path).toMatch(/^\/user-state\?deviceId=[^&]+$/);
    expect(JSON.parse(localStorage.getItem("ht.drawings.v1") ?? "{}")).toEqual({
      BTCUSDT: [{ id: "b" }],
      ETHUSDT: [{ id: "e" }],
    });
    expect(JSON.parse(localStorage.getItem(BACKUP_KEY) ?? "{}").entries).toEqual({
      "ht.drawings.v1": JSON.stringify({ BTCUSDT: [{ id: "b" }] }),
    });
    expect(pushedKeys()).toEqual(["ht.drawings.v1"]);
    expect(localStorage.getItem(APPLIED_KEY)).not.toBeNull();
    expect(meta()).toMatchObject({ userId: "u1", since: 1000, dirty: [] });
  });

  it("pulls from the cursor afterwards, and from scratch for another account", async () => {
    pullAnswer = { now: 1500, entries: [] };
    expect(await syncOnSignIn("u1")).toBe(false);
    expect(calls[0]?.path).toMatch(/&since=1000$/);
    calls = [];
    localStorage.setItem("ht.tags", '["mine"]');
    expect(await syncOnSignIn("u2")).toBe(false);
    expect(calls[0]?.path).not.toContain("since");
    // The other account's first sync pushes what this machine holds.
    expect(meta().dirty).toContain("ht.drawings.v1");
    await vi.advanceTimersByTimeAsync(3000);
    expect(pushedKeys()).toEqual(expect.arrayContaining(["ht.drawings.v1", "ht.tags"]));
    expect(meta().dirty).toEqual([]);
  });
});

describe("other machines' changes", () => {
  it("counts the synced keys another machine changed that differ here, without applying them", async () => {
    pullAnswer = {
      now: 3000,
      entries: [
        { key: "ht.tags", value: '["theirs"]' },
        { key: "ht.drawings.v1", value: localStorage.getItem("ht.drawings.v1") },
        { key: "ht.perf.fps", value: "10" },
      ],
    };
    expect(await remoteChangeCount()).toBe(1);
    expect(localStorage.getItem("ht.tags")).toBe('["mine"]');
    expect(calls.at(-1)?.path).toMatch(/&since=\d+$/);
  });
});

describe("pushing local changes", () => {
  it("sends 200 changed keys as two batches of 150 and 50, 3 s after the writes", async () => {
    for (let i = 0; i < 200; i++) localStorage.setItem(`ht.test.${i}`, String(i));
    // A write of the same value, and this machine's own keys, are no change.
    localStorage.setItem("ht.test.0", "0");
    localStorage.setItem("ht.perf.fps", "30");
    await vi.advanceTimersByTimeAsync(2999);
    expect(puts()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(puts().map((c) => c.body?.entries.length)).toEqual([150, 50]);
    expect(meta().dirty).toEqual([]);
  });

  it("never sends a value over 1,400,000 characters, and forgets it", async () => {
    localStorage.setItem("ht.huge", "x".repeat(1_500_000));
    localStorage.setItem("ht.small", "1");
    await vi.advanceTimersByTimeAsync(3000);
    expect(pushedKeys()).toEqual(["ht.small"]);
    expect(meta().dirty).toEqual([]);
  });

  it("keeps a key written again while its request is out, and sends it next", async () => {
    let open: () => void = () => {};
    putGate = new Promise((r) => (open = r));
    localStorage.setItem("ht.moving", "1");
    await vi.advanceTimersByTimeAsync(3000);
    localStorage.setItem("ht.moving", "2");
    putGate = null;
    open();
    await vi.advanceTimersByTimeAsync(0);
    expect(meta().dirty).toEqual(["ht.moving"]);
    await vi.advanceTimersByTimeAsync(3000);
    expect(puts().at(-1)?.body?.entries).toEqual([{ key: "ht.moving", value: "2" }]);
    expect(meta().dirty).toEqual([]);
  });

  it("retries a failed push after 30 s, and pushes nothing after sign-out", async () => {
    failPuts = true;
    localStorage.setItem("ht.retry", "1");
    await vi.advanceTimersByTimeAsync(3000);
    expect(meta().dirty).toEqual(["ht.retry"]);
    failPuts = false;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(meta().dirty).toEqual([]);
    stopCloudSync();
    calls = [];
    localStorage.setItem("ht.after", "1");
    await vi.advanceTimersByTimeAsync(60_000);
    await push();
    expect(puts()).toEqual([]);
    // Still noted for the next sign-in of this account.
    expect(meta().dirty).toEqual(["ht.after"]);
    expect(await remoteChangeCount()).toBe(0);
  });
});
