import { describe, expect, it } from "vitest";
import { hitLine, setChartAdapter } from "@halvern/chart";
import type { WallTrack } from "./wallTracks";
import { wallLines } from "./WallsOverlay";

setChartAdapter({ colors: () => ({}), klines: async () => [], dailyBars: async () => [] });

const track = (over: Partial<WallTrack>): WallTrack => ({
  key: "bid|99",
  price: 99,
  side: "bid",
  valueUsd: 2_500_000,
  zscore: 9,
  bornMs: 100_000,
  lastSeenMs: 400_000,
  alive: true,
  ...over,
});

describe("the walls as a level source", () => {
  it.each([
    [
      "a live wall spans birth to now and reaches on",
      track({}),
      "BID wall $2.50M",
      [100, 900],
      undefined,
    ],
    [
      "a vanished wall spans birth to its last sighting and ends there",
      track({ alive: false, side: "ask", key: "ask|99", valueUsd: 40_000 }),
      "ASK wall $40K",
      [100, 400],
      400,
    ],
  ])("%s", (_what, t, label, span, to) => {
    const [line] = wallLines([t], 900_000);
    expect(line).toMatchObject({ price: 99, label, span, from: 100 });
    expect(line!.to).toBe(to);
  });

  it.each([
    ["on a live wall's line past its last sighting", true, 850, true],
    ["on a vanished wall's line after it ended", false, 450, false],
    ["before the wall was born", true, 50, false],
  ])("hovering %s (live %s, at %i s) hits it: %s", (_what, alive, t, hit) => {
    const lines = wallLines([track({ alive })], 900_000);
    expect(hitLine(lines, 10, t, () => 10) !== null).toBe(hit);
  });
});
