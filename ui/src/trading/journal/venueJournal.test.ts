import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../services/api";
import { SERVICE_NOT_CONNECTED } from "../../shared/serviceRequest";
import { RETRY_MAX_MS, VenueJournalPoster } from "./venueJournal";

type Answer = "ok" | "offline" | "not connected" | number;

/** A service answering the scripted answers in turn (the last one for ever), recording when and
 *  what it was asked. */
function scriptedService(answers: readonly Answer[]) {
  const asked: { at: number; path: string; body: unknown }[] = [];
  const send = (path: string, init?: RequestInit) => {
    asked.push({ at: Date.now(), path, body: JSON.parse(String(init?.body)) });
    const a = answers[Math.min(asked.length, answers.length) - 1]!;
    if (a === "ok") return Promise.resolve({});
    if (a === "offline") return Promise.reject(new TypeError("Failed to fetch"));
    if (a === "not connected") return Promise.reject(new Error(SERVICE_NOT_CONNECTED));
    return Promise.reject(new ApiError(a, a === 409 ? "the journal is full" : "refused"));
  };
  return { asked, send };
}

/** A stand-in for the window's session events: `start` is a new sign-in. */
function fakeSessions() {
  const listeners = new Set<() => void>();
  return {
    listeners,
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start: () => {
      for (const listener of [...listeners]) listener();
    },
  };
}

const row = { extId: "bybit_BTCUSDT_1000", symbol: "BTCUSDT", pnlUsd: 20, tags: "bybit" };

let poster: VenueJournalPoster;
beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});
afterEach(() => {
  poster.stop();
  vi.useRealTimers();
});

describe("the window's poster of polled closed trades", () => {
  // Every case hands the same trade over on each 3 s poll for 20 minutes.
  it.each<{ name: string; answers: Answer[]; askedAt: number[]; warnings: number }>([
    { name: "stored at once", answers: ["ok"], askedAt: [0], warnings: 0 },
    { name: "a 503, then stored", answers: [503, "ok"], askedAt: [0, 3_000], warnings: 0 },
    {
      name: "offline twice, then stored",
      answers: ["offline", "offline", "ok"],
      askedAt: [0, 3_000, 9_000],
      warnings: 0,
    },
    {
      name: "a client not yet connected, then stored",
      answers: ["not connected", "ok"],
      askedAt: [0, 3_000],
      warnings: 0,
    },
    {
      // 3, 6, 12, ... seconds between tries, never more than 5 minutes.
      name: "never an answer",
      answers: [502],
      askedAt: [0, 3, 9, 21, 45, 93, 189, 381, 681, 981].map((s) => s * 1000),
      warnings: 0,
    },
    { name: "a 400", answers: [400], askedAt: [0], warnings: 1 },
    { name: "a full journal (409)", answers: [409], askedAt: [0], warnings: 1 },
    { name: "a 401", answers: [401], askedAt: [0], warnings: 1 },
    { name: "a 503, then a 422", answers: [503, 422], askedAt: [0, 3_000], warnings: 1 },
  ])("$name", async ({ answers, askedAt, warnings }) => {
    const service = scriptedService(answers);
    const warn = vi.fn();
    poster = new VenueJournalPoster(service.send, warn);
    for (let t = 0; t <= 20 * 60_000; t += 3_000) {
      poster.post({ ...row });
      await vi.advanceTimersByTimeAsync(3_000);
    }
    expect(service.asked.map((a) => a.at)).toEqual(askedAt.filter((t) => t <= 20 * 60_000));
    expect(service.asked.every((a) => a.path === "/trades")).toBe(true);
    expect(service.asked.every((a) => JSON.stringify(a.body) === JSON.stringify(row))).toBe(true);
    expect(warn).toHaveBeenCalledTimes(warnings);
    if (warnings > 0) expect(warn.mock.calls[0]![0]).toContain("bybit_BTCUSDT_1000");
  });

  it("waits at most five minutes between tries", async () => {
    const service = scriptedService([500]);
    poster = new VenueJournalPoster(service.send, () => {});
    poster.post(row);
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    const gaps = service.asked.slice(1).map((a, i) => a.at - service.asked[i]!.at);
    expect(Math.max(...gaps)).toBe(RETRY_MAX_MS);
    expect(gaps.slice(-3)).toEqual([RETRY_MAX_MS, RETRY_MAX_MS, RETRY_MAX_MS]);
  });

  it("holds a trade refused with 401 until the next session starts, then posts it", async () => {
    const service = scriptedService([401, 401, "ok"]);
    const sessions = fakeSessions();
    const startSession = sessions.start;
    poster = new VenueJournalPoster(service.send, () => {}, sessions.subscribe);
    poster.post(row);
    // Polls and time alone do not post it again while the session is gone.
    for (let i = 0; i < 100; i++) {
      poster.post({ ...row });
      await vi.advanceTimersByTimeAsync(3_000);
    }
    expect(service.asked).toHaveLength(1);
    // A session that is refused again puts it back to wait for the one after.
    startSession();
    await vi.advanceTimersByTimeAsync(0);
    expect(service.asked).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(service.asked).toHaveLength(2);
    startSession();
    await vi.advanceTimersByTimeAsync(0);
    expect(service.asked.map((a) => JSON.stringify(a.body))).toEqual(
      Array(3).fill(JSON.stringify(row)),
    );
    // Stored: a later session sends nothing more, and the poster no longer listens.
    expect(sessions.listeners.size).toBe(0);
    startSession();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(service.asked).toHaveLength(3);
  });

  it("leaves a trade refused with another 4xx alone when a session starts", async () => {
    const service = scriptedService([422]);
    const sessions = fakeSessions();
    poster = new VenueJournalPoster(service.send, () => {}, sessions.subscribe);
    poster.post(row);
    await vi.advanceTimersByTimeAsync(0);
    expect(sessions.listeners.size).toBe(0);
    expect(service.asked).toHaveLength(1);
  });

  it("posts each trade on its own and ignores a row without an extId", async () => {
    const service = scriptedService(["ok"]);
    poster = new VenueJournalPoster(service.send, () => {});
    for (const extId of ["a", "b", "a", "", "b", "c"]) poster.post({ ...row, extId });
    await vi.advanceTimersByTimeAsync(0);
    expect(service.asked.map((a) => (a.body as { extId: string }).extId)).toEqual(["a", "b", "c"]);
  });
});
