// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import {
  connectionCue,
  equityText,
  feedCell,
  latencyState,
  NO_RISK_STATE,
  NO_TELEMETRY,
  readCanvasTelemetry,
  riskBadge,
  staleAge,
  type CueState,
} from "./statusModel";

describe("the status bar's feed cell", () => {
  it.each([
    [600, "ok"],
    [601, "slow"],
    [2000, "slow"],
    [2001, "down"],
  ] as const)("a latency of %i ms is %s", (ms, state) => {
    expect(latencyState(ms)).toBe(state);
  });

  it.each([
    [59_999, "60s"],
    [60_000, "1m"],
    [125_000, "2m"],
  ])("a feed age of %i ms reads stale %s", (ms, text) => {
    expect(staleAge(ms)).toBe(text);
    const cell = feedCell({ ...NO_TELEMETRY, feedAgeMs: ms, latencyMs: 40 }, null, 0);
    expect(cell).toMatchObject({ state: "down", label: `FEED stale ${text}` });
    expect(cell.ms).toBeUndefined();
    expect(cell.tip).toBe("no book update — feed is not responding");
  });

  it("shows plain FEED in the ok state without a ladder, and the hop split when known", () => {
    expect(feedCell(NO_TELEMETRY, null, 0)).toEqual({
      state: "ok",
      label: "FEED",
      tip: "live-feed latency (skew-corrected)",
    });
    const cell = feedCell(
      { ...NO_TELEMETRY, latencyMs: 700 },
      { exchangeToCoreMs: 120, coreToPageMs: 4.4 },
      -100,
    );
    expect(cell).toMatchObject({ state: "slow", ms: 700 });
    expect(cell.tip).toBe("live-feed latency (skew-corrected) · 20 ms · 4 ms");
  });
});

describe("the ladder canvas telemetry", () => {
  function canvas(attrs: Record<string, string>): HTMLElement {
    const root = document.createElement("div");
    const c = document.createElement("canvas");
    for (const [k, v] of Object.entries(attrs)) c.setAttribute(k, v);
    root.append(document.createElement("canvas"), c);
    return root;
  }

  it("reads the first canvas with data-fps and corrects the latency by the skew, floored at 0", () => {
    const root = canvas({
      "data-fps": "58",
      "data-seq": "991",
      "data-latency-ms": "40",
      "data-feed-age-ms": "120",
    });
    expect(readCanvasTelemetry(root, -90)).toEqual({
      fps: 58,
      seq: 991,
      latencyMs: 0,
      feedAgeMs: 120,
    });
    expect(readCanvasTelemetry(root, 15).latencyMs).toBe(55);
  });

  it("treats a zero or unreadable figure as none, and no canvas as no telemetry", () => {
    const root = canvas({ "data-fps": "0", "data-seq": "x", "data-latency-ms": "" });
    expect(readCanvasTelemetry(root, 0)).toEqual(NO_TELEMETRY);
    expect(readCanvasTelemetry(document.createElement("div"), 0)).toEqual(NO_TELEMETRY);
  });
});

describe("the title row's figures", () => {
  it.each([
    [999.6, "$1000"],
    [12345, "$12.3k"],
    [1000, "$1.0k"],
    [0, "$0"],
  ])("paper equity %d shows %s", (equity, text) => {
    expect(equityText(equity)).toBe(text);
  });

  it("names a real-mode block by its reason, or Risk blocked when it has none", () => {
    const blocked = { dailyPnlUsd: -50, tradingBlocked: true, blockedReason: "" };
    expect(riskBadge(false, blocked, { blocked: false, reason: null })).toEqual({
      blocked: true,
      text: "Risk blocked",
      tip: "Real account risk gate",
    });
    expect(
      riskBadge(
        false,
        { ...blocked, blockedReason: "daily loss limit" },
        { blocked: false, reason: null },
      ).text,
    ).toBe("daily loss limit");
    expect(riskBadge(false, NO_RISK_STATE, { blocked: false, reason: null }).text).toBe("Risk OK");
  });

  it("reads the paper lock in paper mode, whatever the real gate says", () => {
    const real = { ...NO_RISK_STATE, tradingBlocked: true };
    expect(riskBadge(true, real, { blocked: false, reason: null })).toEqual({
      blocked: false,
      text: "Paper risk OK",
      tip: "Paper account daily-loss lock",
    });
    expect(riskBadge(true, NO_RISK_STATE, { blocked: true, reason: "−5% today" })).toEqual({
      blocked: true,
      text: "Paper loss limit",
      tip: "−5% today",
    });
  });
});

describe("the connection cues", () => {
  function run(readings: boolean[]): (string | null)[] {
    let state: CueState = { armed: false, down: false };
    return readings.map((down) => {
      const { next, cue } = connectionCue(state, down);
      state = next;
      return cue;
    });
  }

  it("stay silent until the feed was once seen up, then sound each change once", () => {
    expect(run([true, true, false, true, true, false, false])).toEqual([
      null,
      null,
      null,
      "disconnected",
      null,
      "connected",
      null,
    ]);
  });
});
