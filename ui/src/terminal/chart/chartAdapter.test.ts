// @vitest-environment jsdom
import { chartAdapter } from "@halvern/chart";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { API_ORIGIN } from "../../shared/origins";
import "./chartAdapter";

const current = vi.hoisted(() => ({ rate: null as number | null }));
vi.mock("../../market/funding", () => ({
  fetchFundingOnce: () =>
    Promise.resolve(current.rate === null ? null : { rate: current.rate, markPrice: 1 }),
}));

type Reply = { status: number; body?: unknown };
let replies: Map<string, Reply>;
let asked: { url: string; init?: RequestInit }[];
let expired: number;
const onExpired = () => (expired += 1);

beforeEach(() => {
  replies = new Map();
  asked = [];
  expired = 0;
  current.rate = null;
  window.addEventListener("ht:session-expired", onExpired);
  vi.stubGlobal("fetch", (url: string, init?: RequestInit) => {
    asked.push({ url, init });
    const reply = replies.get(url) ?? { status: 404, body: { error: "not found" } };
    return Promise.resolve(
      new Response(JSON.stringify(reply.body ?? null), { status: reply.status }),
    );
  });
});
afterEach(() => {
  window.removeEventListener("ht:session-expired", onExpired);
  vi.unstubAllGlobals();
});

const oiUrl = `${API_ORIGIN}/market/oi-history/1000PEPEUSDT?period=5m&limit=500`;
const fundingUrl = `${API_ORIGIN}/market/funding-history/1000PEPEUSDT?limit=500`;

describe("the terminal's chart adapter", () => {
  it("reads open interest and funding from our service, points in seconds", async () => {
    replies.set(oiUrl, {
      status: 200,
      body: { points: [{ t: 1_700_000_100_999, oi: 12.5, usd: 1_000 }] },
    });
    replies.set(fundingUrl, {
      status: 200,
      body: { points: [{ t: 1_699_999_200_000, rate: 0.0001 }] },
    });
    current.rate = -0.0002;
    const adapter = chartAdapter();
    await expect(adapter.openInterest?.("1000PEPEUSDT", "5m")).resolves.toEqual([
      { t: 1_700_000_100, a: 12.5, b: 1_000 },
    ]);
    // The unsettled rate follows the last settlement.
    await expect(adapter.funding?.("1000PEPEUSDT")).resolves.toEqual([
      { t: 1_699_999_200, a: 0.0001, b: 0 },
      { t: 1_699_999_201, a: -0.0002, b: 0 },
    ]);
    expect(asked.map((a) => a.url)).toEqual([oiUrl, fundingUrl]);
  });

  it.each([
    ["a refusal without a token", { status: 401, body: { error: "unauthorized" } }],
    ["an unreachable venue", { status: 502, body: { error: "the venue is unreachable" } }],
    ["an answer without points", { status: 200, body: { error: "x" } }],
  ] as const)(
    "answers nothing on %s, never asks the venue and never ends the session",
    async (_name, reply) => {
      replies.set(oiUrl, reply);
      replies.set(fundingUrl, reply);
      current.rate = 0.0003; // no settled point: the current rate alone is no history
      const adapter = chartAdapter();
      await expect(adapter.openInterest?.("1000PEPEUSDT", "5m")).resolves.toEqual([]);
      await expect(adapter.funding?.("1000PEPEUSDT")).resolves.toEqual([]);
      expect(asked.map((a) => a.url)).toEqual([oiUrl, fundingUrl]);
      expect(asked.every((a) => a.init === undefined)).toBe(true); // no token goes along
      expect(expired).toBe(0);
    },
  );

  it("hands the big-print store to the chart package", () => {
    expect(chartAdapter().bigTrades?.("BTCUSDT")).toEqual([]);
  });
});
