// The coin universe: what a stored value reads as, which coins match, the exclude input, and the
// panel against tickers and detected bots served on loopback.

import { act } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, render } from "@halvern/ui/testing";
import { formatUsd } from "../../shared/format";
import type { Ticker24h } from "../../shared/tickers";
import { startFakeBotService, type FakeBotService } from "../botServiceFake";
import {
  DEFAULT_UNIVERSE,
  UNIVERSE_KEY,
  excludeEntry,
  loadUniverse,
  universeMatches,
  type BotUniverse,
} from "./universe";

const WAIT = { timeout: 5000 };

beforeEach(() => localStorage.clear());

describe("the stored universe", () => {
  it.each<[string, string | null, BotUniverse]>([
    ["nothing stored", null, { ...DEFAULT_UNIVERSE, exclude: [] }],
    ["unreadable JSON", "{", { ...DEFAULT_UNIVERSE, exclude: [] }],
    [
      "field by field",
      JSON.stringify({
        minQuoteVolumeUsd: -1,
        minAbsChangePct: "2",
        minBotInterestUsd: 5,
        exclude: ["A", 3],
      }),
      { minQuoteVolumeUsd: 25_000_000, minAbsChangePct: 0, minBotInterestUsd: 5, exclude: ["A"] },
    ],
  ])("%s", (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(UNIVERSE_KEY, stored);
    expect(loadUniverse()).toEqual(expected);
  });
});

describe("the exclude input", () => {
  it.each<[string, string[], string | null]>([
    ["eth", [], "ETHUSDT"],
    ["ETHUSDT", ["ETHUSDT"], null],
    ["eth", ["ETHUSDT"], null],
    ["1000pepe-usdt", [], "1000PEPEUSDT"],
    [" -/ ", [], null],
  ])("%s with %j listed adds %s", (typed, listed, expected) => {
    expect(excludeEntry(typed, listed)).toBe(expected);
  });
});

const ticker = (symbol: string, quoteVolume: number, changePct: number): Ticker24h => ({
  symbol,
  last: 1,
  changePct,
  quoteVolume,
  high: 1,
  low: 1,
});

describe("coins that match", () => {
  const tickers = new Map(
    [
      ticker("FLATUSDT", 30e6, 0),
      ticker("BIGUSDT", 90e6, -3),
      ticker("THINUSDT", 1e6, 5),
      ticker("ETHUSDT", 80e6, 2),
      // A row the venue sent without a readable volume or change.
      ticker("ODDUSDT", Number.NaN, 1),
      ticker("ODD2USDT", 50e6, Number.NaN),
    ].map((t) => [t.symbol, t]),
  );
  const interest = new Map([["BIGUSDT", 2e6]]);
  it.each<[string, Partial<BotUniverse>, string[]]>([
    ["a change floor of 0 keeps a flat coin", {}, ["BIGUSDT", "ETHUSDT", "FLATUSDT"]],
    ["a change floor drops it, by absolute change", { minAbsChangePct: 2.5 }, ["BIGUSDT"]],
    ["exclusions compare upper-cased", { exclude: ["ethusdt"] }, ["BIGUSDT", "FLATUSDT"]],
    ["the volume floor", { minQuoteVolumeUsd: 85e6 }, ["BIGUSDT"]],
    [
      "no floor keeps thin books",
      { minQuoteVolumeUsd: 0 },
      ["BIGUSDT", "ETHUSDT", "FLATUSDT", "THINUSDT"],
    ],
    ["an interest floor", { minBotInterestUsd: 1e6 }, ["BIGUSDT"]],
  ])("%s", (_name, change, expected) => {
    const u = { ...DEFAULT_UNIVERSE, exclude: [], ...change };
    expect(universeMatches(u, tickers, interest).map((m) => m.symbol)).toEqual(expected);
  });
});

describe("the universe panel", () => {
  let service: FakeBotService;
  let Panel: typeof import("./BotUniversePanel").BotUniversePanel;
  let botsFeed: typeof import("../../terminal/screener/bots");
  let polls = 0;

  beforeAll(async () => {
    service = await startFakeBotService(({ url }) => {
      if (url === "/fapi/v1/ticker/24hr")
        return {
          body: [
            {
              symbol: "ETHUSDT",
              lastPrice: "1",
              priceChangePercent: "2.04",
              quoteVolume: "80000000",
              highPrice: "1",
              lowPrice: "1",
            },
            {
              symbol: "SOLUSDT",
              lastPrice: "1",
              priceChangePercent: "-1.26",
              quoteVolume: "40000000",
              highPrice: "1",
              lowPrice: "1",
            },
          ],
        };
      if (url === "/market/bots") {
        polls += 1;
        return {
          body: {
            bots: [
              {
                symbol: "SOLUSDT",
                side: "buy",
                usd: 1000,
                gapMs: 500,
                count: 300,
                firstSeen: 1,
                lastSeen: 2,
              },
            ],
          },
        };
      }
      return { status: 404, body: { error: "not found" } };
    });
    const { api } = await import("../../services/api");
    (await import("../../shared/serviceRequest")).connectServiceRequest(api);
    Panel = (await import("./BotUniversePanel")).BotUniversePanel;
    botsFeed = await import("../../terminal/screener/bots");
  });
  afterAll(() => service.close());
  afterEach(cleanup);

  const settle = (check: () => void) =>
    vi.waitFor(async () => {
      await act(async () => {});
      check();
    }, WAIT);

  it("lists the matches with the bots' interest, and excludes eth on Enter once", async () => {
    const { container } = render(<Panel />);
    const toggle = container.querySelector("[data-universe-toggle]") as HTMLElement;
    await settle(() => expect(toggle.textContent).toBe("2 / 2 coins match"));
    click(toggle);
    await settle(() =>
      expect(
        [...container.querySelectorAll("[data-match]")].map((r) =>
          [...r.querySelectorAll("td")].map((c) => c.textContent),
        ),
      ).toEqual([
        ["ETH", formatUsd(80e6), "+2.0", "—"],
        ["SOL", formatUsd(40e6), "-1.3", formatUsd(300_000)],
      ]),
    );

    const input = container.querySelector('input[aria-label="Exclude"]') as HTMLInputElement;
    const enter = (text: string) => {
      act(() => {
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
        setter?.call(input, text);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
      act(() => {
        input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      });
    };
    enter("eth");
    enter("ETHUSDT");
    expect([...container.querySelectorAll("[data-excluded]")].map((c) => c.textContent)).toEqual([
      "ETH ×",
    ]);
    expect(JSON.parse(localStorage.getItem(UNIVERSE_KEY) ?? "{}").exclude).toEqual(["ETHUSDT"]);
    expect(toggle.textContent).toBe("1 / 2 coins match");
    // The panel started the detected-bots feed, so it stops it on close: a later start polls again.
    cleanup();
    const before = polls;
    const stop = botsFeed.startServerBotFeed();
    await vi.waitFor(() => expect(polls).toBe(before + 1), WAIT);
    stop();
  }, 15_000);
});
